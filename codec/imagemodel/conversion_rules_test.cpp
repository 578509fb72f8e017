/*
 * Checks the conversion rules against fixed values, then sends whole images through pairs of
 * shared converters and back. The clamp and widening functions are called directly; the converters
 * run through ConvertImages, first on 1 x 1 images that ConvertPixel builds from a table, then on
 * 256 x 256 images. ForAllRgb drives the exhaustive round trips from mode 16 through a middle mode
 * and hands its caller the worst error for each red value. The converters come from
 * GetSharedConverter and are not deleted here.
 */
#include "imagemodel/conversion_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "imagemodel/color_mode.h"
#include "imagemodel/pixel_converter.h"
#include "imagemodel/converter_fixture_testonly.h"

namespace vx {
namespace {

using pixtest::TestImage;

TEST(ClampTables, ExactInsideTheWindowsAndSaturatingOutside) {
  EXPECT_EQ(Clamp8(-128), 0);
  EXPECT_EQ(Clamp8(-1), 0);
  EXPECT_EQ(Clamp8(100), 100);
  EXPECT_EQ(Clamp8(383), 255);
  // Outside the table's window a value saturates; it never becomes its
  // opposite.
  for (i32 v : {-129, -200, -300, -512, -70000, INT32_MIN}) EXPECT_EQ(Clamp8(v), 0) << v;
  for (i32 v : {384, 400, 511, 600, 70000, INT32_MAX}) EXPECT_EQ(Clamp8(v), 255) << v;
  EXPECT_EQ(Clamp9(-512), -255);
  EXPECT_EQ(Clamp9(-256), -255);
  EXPECT_EQ(Clamp9(-17), -17);
  EXPECT_EQ(Clamp9(511), 255);
  for (i32 v : {-513, -700, -40000, INT32_MIN}) EXPECT_EQ(Clamp9(v), -255) << v;
  for (i32 v : {512, 600, 1023, 40000, INT32_MAX}) EXPECT_EQ(Clamp9(v), 255) << v;
  // The entries fit an index taken modulo the window's size: 384 is -128 modulo 512 and so holds
  // 0, and 1023 is -1 modulo 1024. Masking alone would turn 384 into 0, hence the checks outside
  // the window above.
  static_assert(ClampTable8[383] == 255 && ClampTable8[384] == 0 && ClampTable16[1023] == -1);
}

TEST(ElementaryRules, ListedValues) {
  EXPECT_EQ(Widen8To12(255), 4095);
  // The top bits are repeated at the bottom, so that full scale maps to full scale: 0x80 becomes
  // 0x808, which is 2056, where a plain shift would give 2048.
  EXPECT_EQ(Widen8To12(128), 2056);
  EXPECT_EQ(Widen8To12(1), 16);
  EXPECT_EQ(Widen12To16(4095), 65535);
  EXPECT_EQ(Widen12To16(256), 4097);
  EXPECT_EQ(Expand5(31), 255);
  EXPECT_EQ(Expand5(1), 8);
  EXPECT_EQ(GreyTo555(255), 0x7FFF);
  // 128 is the zero point, and the two sides are not mirror images: 64 above it gives 129, 64
  // below it gives -127.
  const int diffs[][2] = {{128, 0}, {129, 2}, {192, 129}, {255, 255}, {127, -1}, {64, -127}, {0, -255}};
  for (auto [d, v] : diffs) EXPECT_EQ(DifferenceFrom8(d), v) << d;
}

// Converts one pixel with the shared converter (s, t): in holds the source
// channels, the target has out_channels channels.
std::vector<i32> ConvertPixel(ColorMode s, ColorMode t, const std::vector<i32>& in, u16 out_channels) {
  CPixelConverter* c = GetSharedConverter(s, t);
  EXPECT_NE(c, nullptr);
  if (c == nullptr) return {};
  // The number of input samples sets the source's channel count. A negative bit depth makes Get
  // read two-byte samples back as signed.
  TestImage src(static_cast<u16>(in.size()), BitsOfColorMode(s), 1, 1);
  TestImage dst(out_channels, BitsOfColorMode(t), 1, 1);
  for (u16 i = 0; i < in.size(); ++i) src.Set(i, 0, 0, in[i]);
  // A channel the converter fails to write then shows up as 0x5A5A, or as 0x5A in one-byte
  // samples.
  dst.Fill(0x5A5A);
  EXPECT_EQ(c->ConvertImages(src.view, dst.view).code(), 0u);
  std::vector<i32> out;
  for (u16 i = 0; i < out_channels; ++i) out.push_back(dst.Get(i, 0, 0));
  return out;
}

// One sample per channel on each side; the length of out also sets how many channels the target
// image gets.
struct RuleCase {
  ColorMode s, t;
  std::vector<i32> in, out;
};

TEST(SharedConverters, EveryRuleByTable) {
  // Pairs that look alike can differ: 300 saturates to 255 from 2 to 0 but keeps its low byte, 44,
  // from 10 to 6. From 16 to 14 each channel drops its low three bits, so 8, 16, 24 become 1, 2, 3
  // and pack to 0x0443.
  const std::vector<RuleCase> cases = {
      {0, 0, {7}, {7}},
      {5, 5, {0xABCD}, {0xABCD}},
      {0, 2, {200}, {200}},
      {1, 2, {0}, {-255}},
      {1, 2, {64}, {-127}},
      {1, 2, {127}, {-1}},
      {1, 2, {128}, {0}},
      {1, 2, {129}, {2}},
      {1, 2, {192}, {129}},
      {1, 2, {255}, {255}},
      {0, 4, {255}, {4095}},
      {0, 4, {16}, {257}},
      {0, 5, {255}, {65535}},
      {2, 0, {-100}, {0}},
      {2, 0, {255}, {255}},
      {2, 0, {300}, {255}},
      {2, 0, {-200}, {0}},
      {2, 0, {400}, {255}},
      {2, 0, {600}, {255}},
      {2, 1, {-600}, {0}},
      {2, 1, {600}, {255}},
      {3, 0, {1200}, {255}},
      {2, 1, {-255}, {0}},
      {2, 1, {-1}, {127}},
      {2, 1, {0}, {128}},
      {2, 1, {1}, {128}},
      {2, 1, {255}, {255}},
      {3, 0, {510}, {255}},
      {3, 0, {511}, {255}},
      {3, 0, {100}, {50}},
      {6, 14, {255}, {0x7FFF}},
      {6, 14, {7}, {0}},
      {2, 14, {0x1FF}, {0x7FFF}},  // low byte 255
      {7, 6, {4095}, {255}},
      {7, 8, {4095}, {65535}},
      {7, 8, {256}, {4097}},
      {7, 14, {4095}, {0x7FFF}},
      {8, 6, {0x1234}, {0x12}},
      {8, 7, {65535}, {4095}},
      {8, 14, {0x0700}, {0}},
      {8, 14, {0xFFFF}, {0x7FFF}},
      {9, 6, {77}, {77}},
      {9, 7, {255}, {4095}},
      {9, 8, {1}, {257}},
      {10, 6, {300}, {44}},
      {10, 7, {255}, {4095}},
      {10, 8, {256}, {0}},
      {6, 16, {9}, {9, 9, 9}},
      {2, 16, {-1}, {255, 255, 255}},
      {7, 16, {0x123}, {0x12, 0x12, 0x12}},
      {8, 16, {0xAB00}, {0xAB, 0xAB, 0xAB}},
      {14, 16, {0x7C00}, {255, 0, 0}},
      {14, 16, {0x8000}, {0, 0, 0}},
      {14, 16, {0x0421}, {8, 8, 8}},
      {14, 10, {0x7C00}, {64, -255, 0}},
      {14, 9, {0x7C00}, {64, 0, 128}},
      {16, 6, {10, 20, 30}, {20}},
      {16, 7, {255, 255, 255}, {4095}},
      {16, 8, {255, 255, 255}, {65535}},
      {16, 14, {255, 255, 255}, {0x7FFF}},
      {16, 14, {8, 16, 24}, {0x0443}},
      {10, 14, {64, -255, 0}, {0x7C00}},
      {9, 14, {200, 128, 128}, {(25 << 10) + (25 << 5) + 25}},
      {16, 16, {1, 2, 3}, {1, 2, 3}},
      {16, 10, {255, 0, 0}, {64, -255, 0}},
      {10, 16, {64, -255, 0}, {255, 0, 0}},
      {16, 9, {255, 0, 0}, {64, 0, 128}},
      {9, 16, {200, 128, 128}, {200, 200, 200}},
      {17, 11, {255, 255, 255, 255}, {0, 0, 0, 255}},
      {17, 11, {0, 0, 0, 255}, {255, 0, 0, 255}},
      {11, 17, {0, 0, 0, 255}, {255, 255, 255, 255}},
      {11, 17, {255, 0, 0, 255}, {0, 0, 0, 255}},
      {17, 18, {1, 2, 3, 255}, {1, 2, 3, 510}},
      {18, 17, {300, 2, 3, 511}, {255, 2, 3, 255}},
      // Samples far outside their range saturate in every rule.
      {18, 17, {600, 2, 3, 1200}, {255, 2, 3, 255}},
      {11, 17, {0, 0, 0, 600}, {255, 255, 255, 255}},
      {10, 16, {400, 0, 0}, {255, 255, 255}},
      {10, 16, {-200, 0, 0}, {0, 0, 0}},
      {10, 16, {128, 900, -900}, {0, 128, 255}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.s << ", " << c.t << ") of " << c.in[0]);
    EXPECT_EQ(ConvertPixel(c.s, c.t, c.in, static_cast<u16>(c.out.size())), c.out);
  }
}

// Every 8-bit RGB value, one 256 x 256 image (G by row, B by column) per R.
template <typename Check>
void ForAllRgb(ColorMode mid, Check&& check) {
  CPixelConverter* fwd = GetSharedConverter(16, mid);
  CPixelConverter* inv = GetSharedConverter(mid, 16);
  ASSERT_TRUE(fwd && inv);
  TestImage rgb(3, 8, 256, 256), yuv(3, BitsOfColorMode(mid), 256, 256), back(3, 8, 256, 256);
  u8* r = rgb.buffer->PlaneData(0);
  u8* g = rgb.buffer->PlaneData(1);
  u8* b = rgb.buffer->PlaneData(2);
  for (int i = 0; i < 65536; ++i) {
    g[i] = static_cast<u8>(i >> 8);
    b[i] = static_cast<u8>(i);
  }
  const u8* br = back.buffer->PlaneData(0);
  const u8* bg = back.buffer->PlaneData(1);
  const u8* bb = back.buffer->PlaneData(2);
  // Only the red plane changes between rounds, so the loop covers 256 * 65536 = 16777216 colours.
  for (int red = 0; red < 256; ++red) {
    std::memset(r, red, 65536);
    ASSERT_EQ(fwd->ConvertImages(rgb.view, yuv.view).code(), 0u);
    ASSERT_EQ(inv->ConvertImages(yuv.view, back.view).code(), 0u);
    int worst = 0;
    for (int i = 0; i < 65536; ++i) {
      const int d0 = br[i] - r[i], d1 = bg[i] - g[i], d2 = bb[i] - b[i];
      const int d = d0 * d0 + d1 * d1 + d2 * d2;  // 0, or 1 to 3 for off-by-one
      if (d > worst) worst = d;
    }
    // A sum of 1 to 3 means that no channel is off by more than one, since a single difference of
    // two already gives 4. Larger sums stay squared and so exceed a limit of 1.
    if (worst > 0 && worst <= 3) worst = 1;
    // An ASSERT that fails inside check returns from check alone, and the walk goes on with the
    // next red.
    check(red, worst);
  }
}

TEST(SharedConverters, ColourTransformExactOverAllRgb) {
  ForAllRgb(10, [](int red, int worst) { ASSERT_EQ(worst, 0) << "red " << red; });
}

TEST(SharedConverters, EightBitColourTransformWithinOne) {
  int overall = 0;
  ForAllRgb(9, [&](int red, int worst) {
    ASSERT_LE(worst, 1) << "red " << red;
    overall = std::max(overall, worst);
  });
  EXPECT_EQ(overall, 1);  // the dropped lowest bit does show
}

// Four channels have too many values to walk in full, so the first two take all 65536 pairs and
// the others follow from x, y and round. At x 10, y 20, round 1 the third is 70 + 260 + 101 = 431,
// masked to 175.
TEST(SharedConverters, AlphaTransformRoundTrip) {
  CPixelConverter* fwd = GetSharedConverter(17, 11);
  CPixelConverter* inv = GetSharedConverter(11, 17);
  TestImage rgba(4, 8, 256, 256), ayuv(4, -9, 256, 256), back(4, 8, 256, 256);
  for (int round = 0; round < 4; ++round) {
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        rgba.Set(0, x, y, x);
        rgba.Set(1, x, y, y);
        rgba.Set(2, x, y, (x * 7 + y * 13 + round * 101) & 255);
        rgba.Set(3, x, y, (x * 3 + y * 5 + round * 37) & 255);
      }
    ASSERT_EQ(fwd->ConvertImages(rgba.view, ayuv.view).code(), 0u);
    ASSERT_EQ(inv->ConvertImages(ayuv.view, back.view).code(), 0u);
    for (u16 c = 0; c < 4; ++c)
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(back.Get(c, x, y), rgba.Get(c, x, y));
  }
}

}  // namespace
}  // namespace vx
