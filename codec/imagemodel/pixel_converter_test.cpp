/*
 * Checks the rules that hold for pixel converters whatever their colour formula: how views of
 * different size, channel count, sample width and row order are met. The converters come from
 * GetPixelConverter and run over small images whose sample values encode their position, so a
 * misplaced pixel shows up. Target images are filled with a marker beforehand, which lets a test
 * prove both what was written and what was left alone.
 */
#include "imagemodel/pixel_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "imagemodel/conversion_rules.h"
#include "imagemodel/converter_factory.h"
#include "imagemodel/converter_fixture_testonly.h"

namespace vx {
namespace {

using pixtest::TestImage;

TEST(PixelConverter, ConvertImagesTakesTheCommonTopLeftSize) {
  // The common size is 6 by 8, so target rows 8 to 11 must keep the marker. Sample values reach 79
  // at most and fit in eight bits.
  TestImage src(1, 8, 10, 8), dst(1, 8, 6, 12);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) src.Set(0, x, y, 10 * y + x);
  dst.Fill(0xEE);
  ASSERT_EQ(GetPixelConverter(0, 0)->ConvertImages(src.view, dst.view).code(), 0u);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.Get(0, x, y), y < 8 ? 10 * y + x : 0xEE);
  // Convert itself walks the common size too: no overrun of the narrow target.
  dst.Fill(0);
  ASSERT_EQ(GetPixelConverter(0, 0)->Convert(src.view, dst.view).code(), 0u);
  EXPECT_EQ(dst.Get(0, 5, 7), 75);
}

// Convert on views of unequal size converts the common top-left region in
// each view's own row order, bottom-up views included.
TEST(PixelConverter, ConvertOfUnequalBottomUpViewsTakesTheCommonTopLeftSize) {
  const u16 map[3] = {0, 1, 2};
  auto view_of = [&](TestImage& im, bool bottom_up) {
    ImageView v = im.view;
    // Lays a second view over the same buffer. With the last argument 1 the view's row 0 is the
    // last stored row, so writing through SampleAddress keeps the test independent of the storage
    // order.
    v.Init(im.view.rect, im.buffer.get(), im.view.row_stride, im.view.plane_height,
           im.view.channel_count, map, bottom_up ? 1 : 0);
    return v;
  };
  // One pair for each way of using channels: channel by channel, three into three, and one into
  // three. The last number is the channel count of the source.
  for (const auto& [sm, tm, channels] : {std::tuple{0u, 0u, 1}, {16u, 10u, 3}, {6u, 16u, 1}}) {
    for (int bu = 0; bu < 4; ++bu) {
      SCOPED_TRACE(testing::Message() << sm << " -> " << tm << " bottom-up " << bu);
      const bool sbu = bu & 1, tbu = bu & 2;
      // The target is smaller in both directions, then the source is, then the source is narrower
      // while the target is lower.
      for (auto [sw, sh, tw, th] : {std::tuple{10, 8, 6, 5}, {5, 4, 9, 7}, {7, 9, 8, 3}}) {
        TestImage src(static_cast<u16>(channels), 8, sw, sh);
        TestImage dst(tm == 16 || tm == 10 ? 3 : 1, BitsOfColorMode(tm), tw, th);
        const ImageView s = view_of(src, sbu), t = view_of(dst, tbu);
        for (u16 c = 0; c < channels; ++c)
          for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
              *s.SampleAddress(c, x, y) = static_cast<u8>(10 * y + x + 40 * c);
        TestImage want(dst.view.channel_count, BitsOfColorMode(tm), tw, th);
        dst.Fill(0x55);
        // Both images start with the same marker, so the comparison over the whole target also
        // catches writes outside the common region.
        want.Fill(0x55);
        const int w = std::min(sw, tw), h = std::min(sh, th);
        // The expected region: the same pixels converted one by one.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // A view of one pixel has no row order or stride to get wrong, which makes it a fit
            // reference for the large conversion.
            TestImage a(static_cast<u16>(channels), 8, 1, 1), b(want.view.channel_count, want.bits, 1, 1);
            for (u16 c = 0; c < channels; ++c) a.Set(c, 0, 0, 10 * y + x + 40 * c);
            ASSERT_EQ(GetPixelConverter(sm, tm)->Convert(a.view, b.view).code(), 0u);
            for (u16 c = 0; c < want.view.channel_count; ++c) want.Set(c, x, y, b.Get(c, 0, 0));
          }
        ASSERT_EQ(GetPixelConverter(sm, tm)->Convert(s, t).code(), 0u);
        for (u16 c = 0; c < want.view.channel_count; ++c)
          for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
              // Starts at zero because the copy fills only the low one or two bytes.
              i32 got = 0;
              std::memcpy(&got, t.SampleAddress(c, x, y), dst.buffer->bytes_per_sample());
              // Mode 10 differences can be negative. Here green - blue is -40, stored as 0xFFD8,
              // which would read as 65496 without the sign.
              if (dst.buffer->bytes_per_sample() == 2) got = static_cast<i16>(got);
              ASSERT_EQ(got, want.Get(c, x, y)) << sw << "x" << sh << " -> " << tw << "x" << th
                                                << " at " << x << "," << y << " channel " << c;
            }
      }
    }
  }
}

TEST(PixelConverter, ShapesReadAndWriteTheirChannels) {
  // Per channel, 4 into 2 channels: channels 0 and 1 only.
  TestImage s4(4, 8, 2, 2), t2(2, -9, 2, 2);
  s4.Fill(200);
  ASSERT_EQ(GetPixelConverter(0, 2)->ConvertImages(s4.view, t2.view).code(), 0u);
  EXPECT_EQ(t2.Get(1, 1, 1), 200);

  // Channel 0 between 3-channel views writes channel 0 only.
  TestImage s3(3, 16, 2, 2), t3(3, 8, 2, 2);
  s3.Fill(0x4000);
  t3.Fill(9);
  ASSERT_EQ(GetPixelConverter(8, 6)->ConvertImages(s3.view, t3.view).code(), 0u);
  EXPECT_EQ(t3.Get(0, 1, 1), 0x40);
  EXPECT_EQ(t3.Get(1, 1, 1), 9);
  EXPECT_EQ(t3.Get(2, 0, 0), 9);

  // Fixed: (16, 6) reads three source channels into a one-channel target.
  TestImage rgb(3, 8, 1, 1), grey(1, 8, 1, 1);
  rgb.Set(0, 0, 0, 10);
  rgb.Set(1, 0, 0, 20);
  rgb.Set(2, 0, 0, 30);
  ASSERT_EQ(GetPixelConverter(16, 6)->ConvertImages(rgb.view, grey.view).code(), 0u);
  // (10 + 2 * 20 + 30 + 3) >> 2 = 83 >> 2 = 20.
  EXPECT_EQ(grey.Get(0, 0, 0), 20);
}

TEST(PixelConverter, ViewsWithoutTheChannelsOrWidthAreRefused) {
  TestImage one(1, 8, 4, 4), three(3, 8, 4, 4), three16(3, -9, 4, 4), one16(1, 16, 4, 4);
  three.Fill(1);
  three16.Fill(7);
  one.Fill(7);
  const u32 bad = kStatusViewMismatch;
  EXPECT_EQ(GetPixelConverter(16, 10)->ConvertImages(one.view, three16.view).code(), bad);
  EXPECT_EQ(GetPixelConverter(16, 10)->ConvertImages(three.view, one16.view).code(), bad);
  EXPECT_EQ(three16.Get(0, 0, 0), 7);                                     // nothing written
  EXPECT_EQ(GetPixelConverter(6, 16)->ConvertImages(one.view, one.view).code(), bad);  // one into three
  EXPECT_EQ(GetPixelConverter(16, 10)->ConvertImages(three.view, three.view).code(), bad);  // 8-bit target
  EXPECT_EQ(GetPixelConverter(8, 6)->ConvertImages(three.view, one.view).code(), bad);  // 8-bit source
  EXPECT_EQ(one.Get(0, 3, 3), 7);
  ImageView none;  // no buffer, no channels
  EXPECT_EQ(GetPixelConverter(8, 6)->ConvertImages(none, one.view).code(), bad);
  // A channel-by-channel converter works on the channels both views have. With none in the source
  // there is nothing to do, which counts as success, whereas (8, 6) insists on a channel 0.
  EXPECT_EQ(GetPixelConverter(0, 0)->ConvertImages(none, one.view).code(), 0u);  // per channel: none
}

TEST(PixelConverter, OverlappingViewsConvertSampleBySample) {
  // Target = source shifted right by one sample in the same row: each
  // sample is read after the one before it was written.
  TestImage img(1, 8, 41, 1);
  for (int x = 0; x < 41; ++x) img.Set(0, x, 0, x + 1);
  // Rect takes top, left, bottom, right, so both views are one row of 40 samples, the target
  // starting one sample later.
  const ImageView s = img.view.SubView(Rect(0, 0, 1, 40));
  const ImageView t = img.view.SubView(Rect(0, 1, 1, 41));
  ASSERT_EQ(GetPixelConverter(0, 0)->ConvertImages(s, t).code(), 0u);
  // The first 1 is copied to sample 1, read from there for sample 2, and so on to the end. Reading
  // several samples ahead before writing would give 1, 1, 2, 3 instead.
  for (int x = 0; x < 41; ++x) EXPECT_EQ(img.Get(0, x, 0), 1) << x;
}

TEST(PixelConverter, NullConverterWritesNothing) {
  CPixelConverter* n = GetNullConverter();
  EXPECT_EQ(n->source_mode(), 0u);
  EXPECT_EQ(n->target_mode(), 0u);
  // The object is shared, so a caller that deletes transient converters must leave this one alone.
  EXPECT_EQ(n->IsTransient(), 0u);
  TestImage a(3, 8, 2, 2), b(3, -9, 2, 2);
  a.Fill(1);
  b.Fill(5);
  EXPECT_EQ(n->ConvertImages(a.view, b.view).code(), 0u);
  EXPECT_EQ(b.Get(2, 1, 1), 5);
  EXPECT_EQ(n->SetPalette(nullptr, nullptr).code(), 0u);
}

// A sub-rectangle of a strided top-down planar source into a sub-rectangle
// of a bottom-up interleaved target: the image rows land in place and
// nothing outside the rectangle changes.
TEST(PixelConverter, SubRectangleOfBottomUpStridedViewsLeavesTheRestAlone) {
  constexpr int kW = 12, kH = 9;
  CPlanarBuffer sbuf(3, 8, kW * kH);
  CInterleavedBuffer tbuf(3, -9, kW * kH);
  ASSERT_EQ(sbuf.Allocate().code(), 0u);
  ASSERT_EQ(tbuf.Allocate().code(), 0u);
  for (u16 p = 0; p < 3; ++p)
    for (int i = 0; i < kW * kH; ++i) sbuf.PlaneData(p)[i] = static_cast<u8>(i * 7 + p * 50);
  // Luma stays within 0 to 255 and the differences within -255 to 255, so no converted sample can
  // equal this value.
  const i16 kSentinel = -12345;
  auto tsample = [&](u16 p, int stored_row, int col) {
    // The three samples of a pixel lie side by side, and a stored row holds kW * 3 of them.
    return reinterpret_cast<i16*>(tbuf.PlaneData(0)) + (stored_row * kW + col) * 3 + p;
  };
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c)
      for (u16 p = 0; p < 3; ++p) *tsample(p, r, c) = kSentinel;

  const u16 map[3] = {0, 1, 2};
  ImageView s, t;
  s.Init(Rect(1, 2, 6, 9), &sbuf, kW, kH, 3, map, 0);                 // 7 x 5
  // The stride is in bytes: 12 pixels of three two-byte samples make 72.
  t.Init(Rect(3, 4, 8, 11), &tbuf, kW * 6, kH, 3, map, 1);            // 7 x 5, bottom-up
  ASSERT_EQ(GetPixelConverter(16, 10)->ConvertImages(s, t).code(), 0u);

  std::set<const i16*> inside;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const int si = (1 + y) * kW + 2 + x;
      const int r = sbuf.PlaneData(0)[si], g = sbuf.PlaneData(1)[si], b = sbuf.PlaneData(2)[si];
      // The view starts at image row 3 and its rows are stored from the bottom up, so y = 0 lands
      // in stored row 5 and y = 4 in stored row 1.
      const int stored_row = kH - 1 - (3 + y);
      EXPECT_EQ(*tsample(0, stored_row, 4 + x), (r + 2 * g + b + 3) >> 2);
      EXPECT_EQ(*tsample(1, stored_row, 4 + x), g - r);
      EXPECT_EQ(*tsample(2, stored_row, 4 + x), g - b);
      for (u16 p = 0; p < 3; ++p) inside.insert(tsample(p, stored_row, 4 + x));
    }
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c)
      for (u16 p = 0; p < 3; ++p)
        if (!inside.count(tsample(p, r, c))) {
          ASSERT_EQ(*tsample(p, r, c), kSentinel);
        }
}

}  // namespace
}  // namespace vx
