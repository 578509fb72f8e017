/*
 * Checks the view operations, the strided kernels and the oriented copies against small numbered
 * images. Image pairs a buffer with a view and reads or writes samples by picture position, so
 * expectations hold for both row directions. CountingOp shows what ProcessImages passes on, and
 * SourceOf states the orientation rules pixel by pixel, apart from the stride arithmetic under
 * test. Several tests fill the target first, so that a write outside the expected region shows up.
 */
#include "imagemodel/image_op.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "imagemodel/sample_buffer.h"

namespace vx {
namespace {

// A planar image of `planes` planes with samples of `bytes` bytes, and its
// top-down or bottom-up view.
struct Image {
  // Rows are packed, width * bytes apart, and channel c shows plane c. EXPECT is used on the
  // allocation because the ASSERT macros return from the function, which a constructor does not
  // permit.
  Image(u16 planes, u16 bytes, u32 width, u32 height, bool bottom_up = false)
      : width(width), height(height), buffer(planes, static_cast<i16>(bytes * 8), width * height) {
    EXPECT_TRUE(buffer.Allocate().ok());
    u16 map[kMaxChannels];
    for (u16 c = 0; c < kMaxChannels; ++c) map[c] = c;
    view.Init(Rect(0, 0, static_cast<i32>(height), static_cast<i32>(width)), &buffer,
              static_cast<i32>(width * bytes), height, planes, map, bottom_up ? 1 : 0);
  }
  // Value at image column x, row y of channel c.
  u32 At(u16 c, u32 x, u32 y) const {
    const u8* p = view.SampleAddress(c, static_cast<i32>(x), static_cast<i32>(y));
    // Zeroed first, as the copy may fill only 1 or 2 bytes of v. Those are the low bytes on a
    // little-endian host, which both At and Set rely on.
    u32 v = 0;
    std::memcpy(&v, p, buffer.bytes_per_sample());
    return v;
  }
  void Set(u16 c, u32 x, u32 y, u32 v) {
    std::memcpy(view.SampleAddress(c, static_cast<i32>(x), static_cast<i32>(y)), &v,
                buffer.bytes_per_sample());
  }
  // Fills channel c with 1 + x + width * y + 100 * c (cut to the sample width).
  void Number() {
    // In a 5 wide image, column 2 of row 1 in channel 1 gets 1 + 2 + 5 + 100 = 108. One-byte
    // samples repeat after 256 values, so large images do not have a distinct number at each
    // pixel.
    for (u16 c = 0; c < view.channel_count; ++c)
      for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) Set(c, x, y, 1 + x + width * y + 100 * c);
  }
  std::vector<std::vector<u32>> Rows(u16 c) const {
    std::vector<std::vector<u32>> rows(height, std::vector<u32>(width));
    for (u32 y = 0; y < height; ++y)
      for (u32 x = 0; x < width; ++x) rows[y][x] = At(c, x, y);
    return rows;
  }
  u32 width, height;
  CPlanarBuffer buffer;
  ImageView view;
};

using Rows = std::vector<std::vector<u32>>;

// Keeps the views it was handed and returns 7, a value that shows whether the status of Process
// comes back through ProcessImages unchanged.
class CountingOp : public CImageOp {
 public:
  Status Process(const ImageView& s, const ImageView& t) override {
    ++calls;
    source = s;
    target = t;
    return 7;
  }
  int calls = 0;
  ImageView source, target;
};

TEST(ImageOp, ProcessImagesClipsToTheCommonTopLeftRegion) {
  Image a(3, 1, 10, 10), b(4, 1, 20, 6);
  CountingOp op;
  EXPECT_EQ(op.ProcessImages(a.view, b.view).code(), 7u);
  // Rect takes top, left, bottom, right, so this is 6 rows of 10 columns: the width of a and the
  // height of b.
  EXPECT_EQ(op.source.rect, Rect(0, 0, 6, 10));
  EXPECT_EQ(op.target.rect, Rect(0, 0, 6, 10));
  EXPECT_EQ(op.source.channel_count, 3);
  EXPECT_EQ(op.target.channel_count, 3);
  EXPECT_EQ(op.NeedsPrepare(), 0u);
  EXPECT_EQ(op.IsTransient(), 0u);
  EXPECT_TRUE(op.Prepare(Rect(), Rect()).ok());

  // The copy itself leaves the surplus of the target alone.
  a.Number();
  b.view.Fill(9);
  EXPECT_TRUE(b.view.CopyFrom(a.view).ok());
  for (u32 y = 0; y < 6; ++y)
    for (u32 x = 0; x < 20; ++x) {
      for (u16 c = 0; c < 3; ++c) EXPECT_EQ(b.At(c, x, y), x < 10 ? a.At(c, x, y) : 9u);
      EXPECT_EQ(b.At(3, x, y), 9u);
    }
}

TEST(ImageOp, EmptyViewsAreNeverProcessed) {
  Image a(2, 2, 4, 4);
  ImageView empty;  // no buffer, no channels
  ImageView flat = a.view;
  // Top equals bottom, so the view has no rows while it still has a buffer, channels and 4
  // columns; the size test has to stop it, not the channel count.
  flat.rect = Rect(2, 0, 2, 4);
  CountingOp op;
  EXPECT_TRUE(op.ProcessImages(empty, a.view).ok());
  EXPECT_TRUE(op.ProcessImages(a.view, empty).ok());
  EXPECT_TRUE(op.ProcessImages(flat, a.view).ok());
  EXPECT_TRUE(op.ProcessImages(a.view, flat).ok());
  // Process would have returned 7, so the successes above come from the early return.
  EXPECT_EQ(op.calls, 0);
  // The real copy, into and out of a view over nothing.
  EXPECT_TRUE(a.view.CopyFrom(empty).ok());
  EXPECT_TRUE(empty.CopyFrom(a.view).ok());
  empty.Fill(3);
  CNullImageOp null_op;
  EXPECT_TRUE(null_op.ProcessImages(a.view, a.view).ok());
}

TEST(ImageOp, CopyBetweenTopDownAndBottomUpKeepsThePicture) {
  for (u16 bytes : {1, 2, 4}) {
    // The 3 rows make the reversal visible in storage: the first byte of up's plane must equal the
    // byte at 2 * 5 * bytes in src, where its last row starts.
    Image src(2, bytes, 5, 3), up(2, bytes, 5, 3, true), down(2, bytes, 5, 3);
    src.Number();
    EXPECT_TRUE(up.view.CopyFrom(src.view).ok());
    EXPECT_EQ(up.Rows(1), src.Rows(1)) << bytes;
    // Stored upside down.
    EXPECT_EQ(up.buffer.PlaneData(0)[0], src.buffer.PlaneData(0)[2 * 5 * bytes]);
    EXPECT_TRUE(down.view.CopyFrom(up.view).ok());
    EXPECT_EQ(down.Rows(0), src.Rows(0));
  }
}

// A copy between views of different sample widths would read one width at
// the other's strides: it is refused with 4 and writes nothing.
TEST(ImageOp, CopiesBetweenDifferentSampleWidthsAreRefused) {
  const std::pair<u16, u16> pairs[] = {{1, 2}, {2, 1}, {1, 4}, {4, 2}};
  for (auto [sb, tb] : pairs) {
    SCOPED_TRACE(testing::Message() << sb << " into " << tb);
    Image source(2, sb, 6, 4), target(2, tb, 6, 4);
    source.Number();
    target.buffer.Fill(0);
    EXPECT_EQ(target.view.CopyFrom(source.view).code(), 4u);
    // Whichever width the object is chosen for, one of the two views does not have it, so the
    // check is exercised on the source side and on the target side.
    for (u16 w : {sb, tb}) {
      EXPECT_EQ(GetViewCopyOp(w)->ProcessImages(source.view, target.view).code(), 4u);
      for (u32 code = 0; code < 8; ++code) {
        Image turned(2, tb, code >= 4 ? 4 : 6, code >= 4 ? 6 : 4);
        turned.buffer.Fill(0);
        EXPECT_EQ(GetOrientedCopy(w)->ProcessImages(source.view, code, turned.view).code(), 4u)
            << code;
        EXPECT_EQ(turned.Rows(0), Rows(turned.height, std::vector<u32>(turned.width, 0)));
      }
    }
    EXPECT_EQ(target.Rows(0), Rows(4, std::vector<u32>(6, 0)));
    EXPECT_EQ(target.Rows(1), Rows(4, std::vector<u32>(6, 0)));
  }
}

TEST(ImageOp, FillsTruncateToTheSampleWidth) {
  u8 b8[4] = {};
  // 300 - 256 = 44 lands in bytes 0 and 2; byte 1 stays 0 because the step is 2.
  GetStridedFill(1)->Fill(300, b8, 2, 2);
  EXPECT_EQ(b8[0], 44);
  EXPECT_EQ(b8[1], 0);
  EXPECT_EQ(b8[2], 44);
  u16 b16[2] = {};
  GetStridedFill(2)->Fill(300, b16, 2, 2);
  EXPECT_EQ(b16[1], 300);
  u32 b32[2] = {};
  GetStridedFill(4)->Fill(0x12345678, b32, 4, 2);
  EXPECT_EQ(b32[1], 0x12345678u);

  u8 src[6] = {1, 2, 3, 4, 5, 6}, dst[3] = {};
  // Takes the values 1, 3 and 5. The unequal steps lead through the sample loop and not the block
  // move.
  GetStridedCopy(1)->Copy(src, 2, dst, 1, 3);
  EXPECT_EQ(dst[2], 5);

  Image img(2, 2, 3, 2);
  img.view.Fill(70000);
  EXPECT_EQ(img.At(1, 2, 1), 70000u & 0xFFFF);
}

TEST(ImageOp, OtherWidthsSelectDoNothingObjects) {
  u8 data[8] = {1, 1, 1, 1, 1, 1, 1, 1}, src[8] = {};
  for (u16 bytes : {0, 3, 5, 8}) {
    GetStridedFill(bytes)->Fill(9, data, 3, 2);
    GetStridedCopy(bytes)->Copy(src, 3, data, 3, 2);
    EXPECT_EQ(GetViewCopyOp(bytes)->IsTransient(), 0u);
  }
  for (u8 v : data) EXPECT_EQ(v, 1);

  // A 3-byte view (24-bit samples): the view operations leave it untouched.
  CPlaneBuffer plane(24, 4, data);
  ImageView v;
  v.InitFromBuffer(Rect(0, 0, 2, 2), &plane);
  Image other(1, 1, 2, 2);
  v.Fill(0);
  EXPECT_TRUE(v.CopyFrom(other.view).ok());
  // The objects for width 3 do not compare sample widths, so this succeeds although the other view
  // has one-byte samples, where a real kernel would return 4.
  EXPECT_TRUE(GetViewCopyOp(3)->ProcessImages(other.view, v).ok());
  EXPECT_TRUE(GetOrientedCopy(3)->ProcessImages(other.view, 1, v).ok());
  for (u8 b : data) EXPECT_EQ(b, 1);
}

// The orientation table: target (x, y) from source (sx, sy).
void SourceOf(u32 code, u32 w, u32 h, u32 x, u32 y, u32* sx, u32* sy) {
  // w and h are the source's size; for codes 4 to 7, x runs up to h - 1 and y up to w - 1. Code 5
  // on a 4 x 2 source takes target (0, 0) from (0, 1), the lower left sample.
  switch (code) {
    case 0: *sx = x; *sy = y; break;
    case 1: *sx = w - 1 - x; *sy = y; break;
    case 2: *sx = x; *sy = h - 1 - y; break;
    case 3: *sx = w - 1 - x; *sy = h - 1 - y; break;
    case 4: *sx = y; *sy = x; break;
    case 5: *sx = y; *sy = h - 1 - x; break;
    case 6: *sx = w - 1 - y; *sy = x; break;
    default: *sx = w - 1 - y; *sy = h - 1 - x; break;
  }
}

TEST(OrientedCopy, SmallExamples) {
  Image src(1, 1, 4, 2);
  src.Number();  // rows 1 2 3 4 and 5 6 7 8
  Image t1(1, 1, 4, 2), t5(1, 1, 2, 4), t6(1, 1, 2, 4);
  const COrientedCopy* copy = GetOrientedCopy(1);
  EXPECT_TRUE(copy->Copy(src.view, 1, t1.view).ok());
  EXPECT_EQ(t1.Rows(0), (Rows{{4, 3, 2, 1}, {8, 7, 6, 5}}));
  EXPECT_TRUE(copy->Copy(src.view, 5, t5.view).ok());
  EXPECT_EQ(t5.Rows(0), (Rows{{5, 1}, {6, 2}, {7, 3}, {8, 4}}));
  EXPECT_TRUE(copy->Copy(src.view, 6, t6.view).ok());
  EXPECT_EQ(t6.Rows(0), (Rows{{4, 8}, {3, 7}, {2, 6}, {1, 5}}));
}

// Checks every code, sample width and row direction on a w x h source.
void CheckEveryCode(u32 w, u32 h) {
  for (u16 bytes : {1, 2, 4}) {
    for (bool src_up : {false, true}) {
      for (bool dst_up : {false, true}) {
        Image src(2, bytes, w, h, src_up);
        src.Number();
        for (u32 code = 0; code < 8; ++code) {
          const bool turn = code >= 4;
          // Copy is called without clipping, so the target gets the full transformed size. Its
          // third channel has no source and must keep the 0 of the fill.
          Image dst(3, bytes, turn ? h : w, turn ? w : h, dst_up);
          dst.view.Fill(0);
          EXPECT_TRUE(GetOrientedCopy(bytes)->Copy(src.view, code, dst.view).ok());
          for (u16 c = 0; c < 2; ++c)
            for (u32 y = 0; y < dst.height; ++y)
              for (u32 x = 0; x < dst.width; ++x) {
                u32 sx = 0, sy = 0;
                SourceOf(code, w, h, x, y, &sx, &sy);
                // A mismatch ends this helper at once, so a broken kernel gives one message
                // instead of one per pixel; the calling test still goes on.
                ASSERT_EQ(dst.At(c, x, y), src.At(c, sx, sy))
                    << w << "x" << h << " bytes " << bytes << " code " << code << " src_up "
                    << src_up << " dst_up " << dst_up << " at " << x << "," << y;
              }
          // The target's extra channel is untouched.
          EXPECT_EQ(dst.At(2, 0, 0), 0u);
        }
      }
    }
  }
}

TEST(OrientedCopy, EveryCodeMatchesTheTableOnNonSquareViews) {
  CheckEveryCode(5, 3);
  CheckEveryCode(37, 21);  // several bands of the column scans
}

TEST(OrientedCopy, ProcessImagesClipsToTheTargetsTopLeft) {
  // Code 1 from a 10-wide source into a 6-wide target: the 6 rightmost
  // columns, mirrored.
  Image src(1, 1, 10, 2), dst(1, 1, 6, 2);
  src.Number();
  EXPECT_TRUE(GetOrientedCopy(1)->ProcessImages(src.view, 1, dst.view).ok());
  EXPECT_EQ(dst.Rows(0), (Rows{{10, 9, 8, 7, 6, 5}, {20, 19, 18, 17, 16, 15}}));

  // Every code into a smaller target equals the full copy's top-left corner.
  const u32 w = 7, h = 4;
  Image big(1, 2, w, h);
  big.Number();
  for (u32 code = 0; code < 8; ++code) {
    const bool turn = code >= 4;
    Image full(1, 2, turn ? h : w, turn ? w : h);
    EXPECT_TRUE(GetOrientedCopy(2)->Copy(big.view, code, full.view).ok());
    // 3 x 2 is smaller than both 7 x 4 and 4 x 7, so every code is clipped in width and in height.
    Image part(1, 2, 3, 2);
    EXPECT_TRUE(GetOrientedCopy(2)->ProcessImages(big.view, code, part.view).ok());
    for (u32 y = 0; y < 2; ++y)
      for (u32 x = 0; x < 3; ++x) EXPECT_EQ(part.At(0, x, y), full.At(0, x, y)) << code;
  }
}

}  // namespace
}  // namespace vx
