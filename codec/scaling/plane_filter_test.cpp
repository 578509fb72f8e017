/*
 * Checks the line smoothers against worked values and the plane fillers against small planes. Each
 * plane test sets its samples through Planes, runs a filler on the view or on a part of it, and
 * reads the samples back through the same addressing, so the expected values are in display order
 * whichever way the rows are stored. Smooth recomputes the expected margins on its own in 64-bit
 * arithmetic.
 */
#include "scaling/plane_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagemodel/sample_buffer.h"

namespace vx {
namespace {

// A W x H plane set of the given depth with a top-down view over it.
struct Planes {
  // Rect takes top, left, bottom, right, hence h before w. The bottom-up form keeps the same
  // buffer and changes only the fields of the view.
  Planes(u16 planes, i16 bits, int w, int h, u32 bottom_up = 0)
      : buffer(planes, bits, static_cast<u32>(w * h)), width(w), height(h) {
    EXPECT_EQ(buffer.Allocate().code(), 0u);
    view.InitFromBuffer(Rect(0, 0, h, w), &buffer);
    if (bottom_up) {
      view.bottom_up = 1;
      view.plane_height = static_cast<u32>(h);
    }
  }
  // One-byte samples are read as unsigned and wider ones as signed, as the line smoothers take
  // them, so the results compare directly with Smooth. The memcpy avoids reading through a wrongly
  // typed or misaligned pointer.
  i64 Get(u16 c, int x, int y) const {
    const u8* p = view.SampleAddress(c, x, y);
    switch (buffer.bytes_per_sample()) {
      case 1:
        return *p;
      case 2: {
        i16 v;
        std::memcpy(&v, p, 2);
        return v;
      }
      default: {
        i32 v;
        std::memcpy(&v, p, 4);
        return v;
      }
    }
  }
  // Narrows v to the sample width, so a value outside the range of the samples would not come back
  // from Get unchanged.
  void Set(u16 c, int x, int y, i64 v) {
    u8* p = view.SampleAddress(c, x, y);
    switch (buffer.bytes_per_sample()) {
      case 1:
        *p = static_cast<u8>(v);
        break;
      case 2: {
        const i16 s = static_cast<i16>(v);
        std::memcpy(p, &s, 2);
        break;
      }
      default: {
        const i32 s = static_cast<i32>(v);
        std::memcpy(p, &s, 4);
        break;
      }
    }
  }
  void FillAll(i64 v) {
    for (u16 c = 0; c < buffer.plane_count(); ++c)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) Set(c, x, y, v);
  }
  std::vector<i64> Column(u16 c, int x) const {
    std::vector<i64> out;
    for (int y = 0; y < height; ++y) out.push_back(Get(c, x, y));
    return out;
  }
  std::vector<i64> Row(u16 c, int y) const {
    std::vector<i64> out;
    for (int x = 0; x < width; ++x) out.push_back(Get(c, x, y));
    return out;
  }

  CPlanarBuffer buffer;
  ImageView view;
  int width;
  int height;
};

// The [1 2 1]/4 smoothing with zeros outside, as a reference.
std::vector<i64> Smooth(const std::vector<i64>& in) {
  std::vector<i64> out(in.size());
  const i64 n = static_cast<i64>(in.size());
  // The + 2 rounds to nearest before the shift. For {100, 100} each sample gives (200 + 100 + 2)
  // >> 2 = 75, since the missing neighbour adds nothing.
  for (i64 i = 0; i < n; ++i) {
    const i64 a = i > 0 ? in[i - 1] : 0;
    const i64 b = i + 1 < n ? in[i + 1] : 0;
    out[i] = (a + 2 * in[i] + b + 2) >> 2;
  }
  return out;
}

// In {0, 255, 0} the ends give (255 + 2) >> 2 = 64 and the middle (510 + 2) >> 2 = 128. In {1, 2,
// 3} the last gives (2 + 6 + 2) >> 2 = 2. The output starts as 0xEE, which no expected value
// equals, so an unwritten sample fails.
TEST(LineSmootherTest, SmoothsWithZerosBeyondBothEnds) {
  const struct {
    std::vector<u8> in;
    std::vector<u8> out;
  } cases[] = {
      {{100}, {50}},
      {{100, 100, 100, 100}, {75, 100, 100, 75}},
      {{0, 255, 0}, {64, 128, 64}},
      {{255, 255}, {191, 191}},
      {{1, 2, 3}, {1, 2, 2}},
  };
  for (const auto& c : cases) {
    std::vector<u8> out(c.in.size(), 0xEE);
    GetLineSmoother(1)->SmoothLine(c.in.data(), out.data(), static_cast<u32>(c.in.size()), 1);
    EXPECT_EQ(out, c.out);
  }
}

TEST(LineSmootherTest, WiderSamplesAreSignedAndStrided) {
  // 2-byte samples at and above 32768 are negative; stride of two samples.
  const u16 in16[] = {0x8000, 0xAAAA, 0xFFFF, 0xBBBB, 100, 0xCCCC};
  u16 out16[6] = {};
  // The stride counts bytes, so 4 steps over two 2-byte samples: the line is elements 0, 2 and 4,
  // that is -32768, -1 and 100.
  GetLineSmoother(2)->SmoothLine(reinterpret_cast<const u8*>(in16), reinterpret_cast<u8*>(out16), 3,
                                 4);
  // This is -65535 >> 2 = -16384: the shift rounds down, where a division by 4 would give -16383.
  EXPECT_EQ(static_cast<i16>(out16[0]), (2 * -32768 - 1 + 2) >> 2);
  EXPECT_EQ(static_cast<i16>(out16[2]), (-32768 - 2 + 100 + 2) >> 2);
  EXPECT_EQ(static_cast<i16>(out16[4]), (-1 + 200 + 2) >> 2);
  EXPECT_EQ(out16[1], 0u);  // between the strided samples: untouched
  // 4-byte extremes: the sum needs more than 32 bits.
  const i32 in32[] = {INT32_MAX, INT32_MAX, INT32_MAX};
  i32 out32[3] = {};
  GetLineSmoother(4)->SmoothLine(reinterpret_cast<const u8*>(in32), reinterpret_cast<u8*>(out32), 3,
                                 4);
  // The sum is 4 * INT32_MAX + 2, and the shift brings it back to exactly INT32_MAX; a 32-bit sum
  // would overflow.
  EXPECT_EQ(out32[1], INT32_MAX);
  EXPECT_EQ(out32[0], static_cast<i32>((3 * static_cast<i64>(INT32_MAX) + 2) >> 2));
  const i32 neg[] = {INT32_MIN, INT32_MIN};
  GetLineSmoother(4)->SmoothLine(reinterpret_cast<const u8*>(neg), reinterpret_cast<u8*>(out32), 2,
                                 4);
  EXPECT_EQ(out32[0], static_cast<i32>((3 * static_cast<i64>(INT32_MIN) + 2) >> 2));
  // Other widths do nothing.
  u8 none[2] = {7, 7};
  // Smoothing a lone 7 would give (14 + 2) >> 2 = 4, so a 7 left in the target shows that nothing
  // was written.
  GetLineSmoother(3)->SmoothLine(none, none + 1, 1, 1);
  EXPECT_EQ(none[1], 7);
}

TEST(PlaneFilterTest, SmoothedPaddingOfConstantPlane) {
  Planes p(1, 8, 4, 5);
  p.FillAll(100);
  p.Set(0, 2, 0, 1);  // margin samples are overwritten
  ASSERT_EQ(GetPlaneFilter(kPlaneFilterSmoothed)->Fill(2, 5, p.view).code(), 0u);
  EXPECT_EQ(p.Column(0, 1), (std::vector<i64>{100, 100, 100, 100, 100}));
  // Column 2 is smoothed from the constant column 1, so only its two ends lose a quarter. Column 3
  // then starts from column 2, not from column 1, and gives 63, 94, 100, 94, 63.
  EXPECT_EQ(p.Column(0, 2), (std::vector<i64>{75, 100, 100, 100, 75}));
  EXPECT_EQ(p.Column(0, 3), Smooth(p.Column(0, 2)));
}

// The valid values run up to 30 + 2 + 40 = 72, so the 99 in the margins cannot be mistaken for one
// of them. The channel offset of 40 makes a mix-up of channels visible.
TEST(PlaneFilterTest, SmoothedPaddingColumnsThenRowsInEveryChannel) {
  for (i16 bits : {8, 16, -9}) {
    for (u32 bottom_up : {0u, 1u}) {
      Planes p(2, bits, 7, 6, bottom_up);
      for (u16 c = 0; c < 2; ++c)
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < 7; ++x) p.Set(c, x, y, (x < 4 && y < 3) ? 10 * x + y + 40 * c : 99);
      // The copy is top-down even when p is bottom-up; going through Get and Set matches the
      // samples by display position.
      Planes before(2, bits, 7, 6);
      for (u16 c = 0; c < 2; ++c)
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < 7; ++x) before.Set(c, x, y, p.Get(c, x, y));
      ASSERT_EQ(PadPlaneSmoothed(4, 3, p.view).code(), 0u);
      for (u16 c = 0; c < 2; ++c) {
        // Valid region untouched.
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 4; ++x) EXPECT_EQ(p.Get(c, x, y), before.Get(c, x, y));
        // Each margin column from the one to its left over the valid rows.
        for (int x = 4; x < 7; ++x) {
          std::vector<i64> left, col;
          for (int y = 0; y < 3; ++y) {
            left.push_back(p.Get(c, x - 1, y));
            col.push_back(p.Get(c, x, y));
          }
          EXPECT_EQ(col, Smooth(left)) << "bits " << bits << " column " << x;
        }
        // Each margin row from the row above it over the whole width.
        for (int y = 3; y < 6; ++y)
          EXPECT_EQ(p.Row(c, y), Smooth(p.Row(c, y - 1))) << "bits " << bits << " row " << y;
      }
    }
  }
}

// The valid region is 3 wide and 2 high; the corner below and to the right of it must be cleared
// as well.
TEST(PlaneFilterTest, ZeroFillerClearsRightThenBelow) {
  Planes p(3, 16, 5, 4);
  p.FillAll(7);
  ASSERT_EQ(GetPlaneFilter(kPlaneFilterZero)->Fill(3, 2, p.view).code(), 0u);
  for (u16 c = 0; c < 3; ++c)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(p.Get(c, x, y), (x < 3 && y < 2) ? 7 : 0);
}

// The samples are 1 to 24, all different and none of them 0, so both clearing and moving a sample
// would show.
TEST(PlaneFilterTest, ValidRegionCoveringTheViewWritesNothing) {
  for (u32 code : {kPlaneFilterZero, kPlaneFilterSmoothed}) {
    for (auto [w, h] : {std::pair<u32, u32>{6, 4}, {100, 4}, {6, 100}, {100, 100}}) {
      Planes p(1, 8, 6, 4);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) p.Set(0, x, y, x * 4 + y + 1);
      ASSERT_EQ(GetPlaneFilter(code)->Fill(w, h, p.view).code(), 0u);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(p.Get(0, x, y), x * 4 + y + 1);
    }
  }
}

TEST(PlaneFilterTest, ValidLargerThanTheViewInOneAxisStaysInside) {
  // The sub-view sits inside a larger plane: nothing outside it may change.
  for (u32 code : {kPlaneFilterZero, kPlaneFilterSmoothed}) {
    Planes p(1, 8, 8, 8);
    p.FillAll(50);
    // Top 2, left 2, bottom 5, right 6. The first Fill treats height 9 as 3 and fills two columns;
    // the second treats width 9 as 4 and fills two rows.
    const ImageView inner = p.view.SubView(Rect(2, 2, 5, 6));  // 4 x 3
    ASSERT_EQ(GetPlaneFilter(code)->Fill(2, 9, inner).code(), 0u);
    ASSERT_EQ(GetPlaneFilter(code)->Fill(9, 1, inner).code(), 0u);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (y < 2 || y >= 5 || x < 2 || x >= 6) {
          EXPECT_EQ(p.Get(0, x, y), 50) << code;
        }
      }
    }
  }
}

// One zero dimension is enough to leave nothing valid, even with a 3 beside it. The smoothing
// filler must then not start from the samples around the sub-view, since their 50 would give
// nonzero results.
TEST(PlaneFilterTest, NothingValidZeroFillsTheWholeView) {
  for (u32 code : {kPlaneFilterZero, kPlaneFilterSmoothed}) {
    for (auto [w, h] : {std::pair<u32, u32>{0, 3}, {3, 0}, {0, 0}}) {
      Planes p(1, 8, 8, 8);
      p.FillAll(50);
      const ImageView inner = p.view.SubView(Rect(2, 2, 5, 6));
      ASSERT_EQ(GetPlaneFilter(code)->Fill(w, h, inner).code(), 0u);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const bool in = y >= 2 && y < 5 && x >= 2 && x < 6;
          EXPECT_EQ(p.Get(0, x, y), in ? 0 : 50);
        }
    }
  }
}

TEST(PlaneFilterTest, ViewWithoutBufferAndUnknownCodesAreLeftAlone) {
  ImageView none;
  // The rectangle and channel count describe real work, so the missing buffer is the only reason
  // to do nothing.
  none.rect = Rect(0, 0, 4, 4);
  none.channel_count = 1;
  EXPECT_EQ(GetPlaneFilter(kPlaneFilterSmoothed)->Fill(1, 1, none).code(), 0u);
  EXPECT_EQ(GetPlaneFilter(kPlaneFilterZero)->Fill(1, 1, none).code(), 0u);
  Planes p(1, 8, 4, 4);
  p.FillAll(9);
  EXPECT_EQ(GetPlaneFilter(2)->Fill(1, 1, p.view).code(), 0u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(p.Get(0, x, y), 9);
}

}  // namespace
}  // namespace vx
