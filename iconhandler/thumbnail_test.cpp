/*
 * Tests the size, fit, placement and canvas functions on pictures made in memory, without the
 * codec. The first three are held against literal values. The canvases are compared pixel by pixel
 * with a model that relies on PlaceInIcon, so an error in that function shows in its own test and
 * not in the canvas comparison.
 */
#include "thumbnail.h"

#include <gtest/gtest.h>

namespace vx::icon {
namespace {

// 655369 and 655370 sit on either side of the point where a tenth of the file overtakes the 64 KiB
// minimum.
TEST(Thumbnail, KeptByteCount) {
  const struct {
    uint64_t length, kept;
  } cases[] = {
      {0, 0},
      {1, 1},
      {65535, 65535},
      {65536, 65536},
      {655369, 65536},
      {655370, 65537},
      {1000000, 100000},
      {5000000000ull, 500000000ull},  // lengths beyond 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(KeptByteCount(c.length), c.kept) << c.length;
}

// The near-square case 33 x 32 scales to 31.03 and so loses one row, while a true square keeps
// both sides.
TEST(Thumbnail, FitToAspect) {
  const struct {
    uint32_t w, h;
    int n, cx, cy;
  } cases[] = {
      {300, 100, 32, 32, 11}, {100, 300, 32, 11, 32}, {300, 100, 16, 16, 5}, {64, 64, 32, 32, 32},
      {100000, 1, 32, 32, 1},  // never a side of 0
      {1, 100000, 16, 1, 16},  {0, 100, 32, 32, 32},  // an empty image keeps the box
      {100, 0, 16, 16, 16},    {33, 32, 32, 32, 31},
  };
  for (const auto& c : cases) {
    int cx = c.n, cy = c.n;
    FitToAspect(c.w, c.h, cx, cy);
    EXPECT_EQ(cx, c.cx) << c.w << " x " << c.h << " in " << c.n;
    EXPECT_EQ(cy, c.cy) << c.w << " x " << c.h << " in " << c.n;
  }
}

// The margin of 21 is odd, so the placement starts at 10 and leaves 11 on the far side.
TEST(Thumbnail, PlaceInIcon) {
  const IconPlacement wide = PlaceInIcon(32, 11, 32);
  EXPECT_EQ(wide.x0, 0);
  EXPECT_EQ(wide.y0, 10);
  EXPECT_EQ(wide.x1, 32);
  EXPECT_EQ(wide.y1, 21);
  const IconPlacement tall = PlaceInIcon(11, 32, 32);
  EXPECT_EQ(tall.x0, 10);
  EXPECT_EQ(tall.y0, 0);
  EXPECT_EQ(tall.x1, 21);
  EXPECT_EQ(tall.y1, 32);
  const IconPlacement square = PlaceInIcon(16, 16, 16);
  EXPECT_EQ(square.x0, 0);
  EXPECT_EQ(square.y0, 0);
  EXPECT_EQ(square.x1, 16);
  EXPECT_EQ(square.y1, 16);
}

// The bytes run from 1 to 251 and are never 0, so a copied pixel cannot pass for the black
// background. The period of 251 is no multiple of 3, which makes swapped channels show up.
Thumbnail Picture(int cx, int cy) {
  Thumbnail t;
  t.cx = cx;
  t.cy = cy;
  t.bgr.resize(static_cast<size_t>(cx) * cy * 3);
  for (size_t i = 0; i < t.bgr.size(); ++i) t.bgr[i] = static_cast<uint8_t>(1 + i % 251);
  return t;
}

// Checks both canvases pixel by pixel against the placement.
void CheckCanvases(const Thumbnail& t, int n) {
  const int stride = DibStride24(n);
  std::vector<uint8_t> colour, mask;
  BuildIconCanvases(t, n, stride, colour, mask);
  ASSERT_EQ(colour.size(), static_cast<size_t>(stride) * n);
  ASSERT_EQ(mask.size(), colour.size());
  const IconPlacement d = PlaceInIcon(t.cx, t.cy, n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const bool inside = x >= d.x0 && x < d.x1 && y >= d.y0 && y < d.y1;
      for (int c = 0; c < 3; ++c) {
        const size_t at = static_cast<size_t>(y) * stride + x * 3 + c;
        // The picture's rows are packed at cx * 3 bytes while canvas rows use the stride, so the
        // two indexes are worked out separately.
        const uint8_t want = inside ? t.bgr[(static_cast<size_t>(y - d.y0) * t.cx + (x - d.x0)) * 3 + c] : 0;
        ASSERT_EQ(colour[at], want) << x << "," << y;
        ASSERT_EQ(mask[at], inside ? 0 : 0xFF) << x << "," << y;
      }
    }
  }
}

TEST(Thumbnail, Canvases) {
  CheckCanvases(Picture(32, 11), 32);
  CheckCanvases(Picture(11, 32), 32);
  CheckCanvases(Picture(32, 32), 32);
  CheckCanvases(Picture(16, 5), 16);
  CheckCanvases(Picture(1, 16), 16);
  // Seven pixels take 21 bytes and the stride is 24, so a copy that ignored the three padding
  // bytes would drift from row to row.
  CheckCanvases(Picture(5, 5), 7);  // a stride with padding
}

TEST(Thumbnail, CanvasesOfAShortBufferStayEmpty) {
  Thumbnail t = Picture(32, 11);
  // 32 x 11 needs 1056 bytes; with 10 the copy must be refused as a whole.
  t.bgr.resize(10);
  std::vector<uint8_t> colour, mask;
  BuildIconCanvases(t, 32, DibStride24(32), colour, mask);
  for (uint8_t v : colour) ASSERT_EQ(v, 0);
}

}  // namespace
}  // namespace vx::icon
