// Methods 1 and 3: fixed-point weights, the by-two shortcut and the packed
// passes, against the literal form.
#include "scaling/fixed_resampler.h"

#include <gtest/gtest.h>

#include <vector>

#include "imagemodel/system.h"
#include "scaling/resample_reference_testonly.h"
#include "scaling/resample_testonly.h"
#include "scaling/resampler.h"

namespace vx::test {
namespace {

// Holds the packed-loop setting for one scope. The destructor passes -1 and does not put back an
// earlier value, so the end of a nested PackedMode would also end the outer one's setting.
class PackedMode {
 public:
  explicit PackedMode(int on) { SetMMXForTesting(on); }
  ~PackedMode() { SetMMXForTesting(-1); }
};

// Source width and height, then target width and height: {33, 17, 66, 34} enlarges 33x17 by
// exactly two on both axes.
struct Sizes {
  int sw, sh, tw, th;
};

// Factors of every kind: exact doubling (the shortcut), reductions by two
// and more, odd enlargements, mixed axes, single rows and columns.
const std::vector<Sizes> kSizes = {
    {16, 12, 32, 24}, {33, 17, 66, 34}, {40, 30, 20, 15}, {41, 29, 20, 14}, {23, 19, 61, 50},
    {50, 9, 13, 40},  {64, 64, 9, 5},   {12, 20, 12, 20}, {1, 7, 2, 14},    {2, 2, 4, 4},
    {3, 3, 6, 6},     {7, 1, 19, 3},    {30, 20, 45, 30}, {97, 3, 31, 11},  {5, 40, 17, 41},
};

// The literal result is computed once per method and size, outside the packed loop, so both modes
// are held to the same integers. Running planar and interleaved layouts covers both gather and
// store forms of the packed code, pixel stride 1 and larger.
TEST(FixedResampler, PackedAndPlainMatchTheLiteralForm) {
  for (const Sizes& z : kSizes) {
    for (bool planar : {true, false}) {
      RsImage src(z.sw, z.sh, 3, 8, planar);
      FillNoise(src, 0, 255, uint32_t(z.sw * 7 + z.th));
      // A hard edge in channel 1 makes the passes overshoot.
      for (int y = 0; y < z.sh; ++y)
        for (int x = 0; x < z.sw; ++x) src.Set(1, x, y, (x + y) % 5 < 2 ? 0 : 255);
      for (ResampleMethod m : {1u, 3u}) {
        std::vector<std::vector<int64_t>> ref;
        for (int c = 0; c < 3; ++c)
          ref.push_back(RefFixed(m == 1, src.Channel(c), z.sw, z.sh, z.tw, z.th, 0, 255, true));
        for (int packed : {0, 1}) {
          SCOPED_TRACE(testing::Message() << "method " << m << " " << z.sw << "x" << z.sh << " -> "
                                          << z.tw << "x" << z.th << " packed " << packed
                                          << " planar " << planar);
          // Declared inside the loop body so that each setting is undone before the next one is
          // made.
          PackedMode mode(packed);
          RsImage dst(z.tw, z.th, 3, 8, planar);
          ASSERT_EQ(Resample(m, src, dst).code(), 0u);
          for (int c = 0; c < 3; ++c) EXPECT_EQ(dst.Channel(c), ref[size_t(c)]) << "channel " << c;
        }
      }
    }
  }
}

TEST(FixedResampler, PackedPathClampsToThePlaneRange) {
  // 7-bit and signed 8-bit planes: the packed vertical pass limits to the
  // plane's range like the plain one.
  for (int bits : {7, -8, 8}) {
    // The signed range is symmetric: 7 bits give 0..127, 8 bits 0..255 and -8 gives -127..127, so
    // -128 is not an allowed result.
    const int64_t lo = bits > 0 ? 0 : -127, hi = bits > 0 ? (1 << bits) - 1 : 127;
    RsImage src(24, 18, 1, bits);
    // A checkerboard of cells three wide and two high, alternating 0 and the plane's maximum, puts
    // hard edges on both axes. Overshoot there has to be cut at hi, and undershoot at lo.
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 24; ++x) src.Set(0, x, y, ((x / 3 + y / 2) & 1) ? uint8_t(hi) : 0);
    for (const Sizes& z : std::vector<Sizes>{{24, 18, 48, 36}, {24, 18, 37, 11}}) {
      std::vector<int64_t> s8;
      for (int64_t v : src.Channel(0)) s8.push_back(int64_t(uint8_t(v)));  // read unsigned
      std::vector<int64_t> ref = RefFixed(true, s8, z.sw, z.sh, z.tw, z.th, lo, hi, true);
      for (int64_t& v : ref) v = bits > 0 ? v : int64_t(int8_t(uint8_t(v)));
      for (int packed : {0, 1}) {
        PackedMode mode(packed);
        RsImage dst(z.tw, z.th, 1, bits);
        ASSERT_EQ(Resample(1, src, dst).code(), 0u);
        EXPECT_EQ(dst.Channel(0), ref) << "bits " << bits << " packed " << packed;
      }
    }
  }
}

// No PackedMode here, since the packed loops serve 1-byte samples only.
TEST(FixedResampler, WideSamplesMatchTheLiteralForm) {
  for (int bits : {16, 12, -9, -16}) {
    // Ranges are formed in 64 bits: 12 gives 0..4095, 16 gives 0..65535, -9 gives -255..255 and
    // -16 gives -32767..32767.
    const int64_t lo = bits > 0 ? 0 : -((int64_t{1} << (-bits - 1)) - 1);
    const int64_t hi = bits > 0 ? (int64_t{1} << bits) - 1 : (int64_t{1} << (-bits - 1)) - 1;
    for (const Sizes& z : kSizes) {
      RsImage src(z.sw, z.sh, 1, bits);
      FillNoise(src, lo, hi, uint32_t(z.tw * 3 + bits));
      for (ResampleMethod m : {1u, 3u}) {
        RsImage dst(z.tw, z.th, 1, bits);
        ASSERT_EQ(Resample(m, src, dst).code(), 0u);
        EXPECT_EQ(dst.Channel(0), RefFixed(m == 1, src.Channel(0), z.sw, z.sh, z.tw, z.th, lo, hi, false))
            << "method " << m << " bits " << bits << " " << z.sw << "x" << z.sh << " -> " << z.tw
            << "x" << z.th;
      }
    }
  }
}

TEST(FixedResampler, CorpusPhotographPackedEqualsPlain) {
  auto src = CorpusCrop("astronaut.png", 100, 80, 160, 120, false);
  // Stops the test before src is dereferenced if the crop could not be loaded.
  ASSERT_TRUE(src);
  // Halving, enlarging by 1.5, exact doubling, and a mixed case that shrinks x while enlarging y.
  // With doubling, the plain run takes its by-two shortcut, so that shortcut is compared with the
  // packed loops.
  for (const Sizes& z : std::vector<Sizes>{{160, 120, 80, 60}, {160, 120, 240, 180},
                                           {160, 120, 320, 240}, {160, 120, 113, 201}}) {
    for (ResampleMethod m : {1u, 3u}) {
      RsImage plain(z.tw, z.th, 3, 8, false), packed(z.tw, z.th, 3, 8, false);
      {
        PackedMode mode(0);
        ASSERT_EQ(Resample(m, *src, plain).code(), 0u);
      }
      {
        PackedMode mode(1);
        ASSERT_EQ(Resample(m, *src, packed).code(), 0u);
      }
      EXPECT_TRUE(plain.SameAs(packed)) << "method " << m << " -> " << z.tw << "x" << z.th;
    }
  }
}

TEST(FixedResampler, HugeReductionStepDoesNotOverrunItsTables) {
  // A step of 20000 in x: tap windows beyond 16-bit offsets.
  RsImage src(40000, 2, 1, 8), dst(2, 3, 1, 8);
  src.FillAll(77);
  for (ResampleMethod m : {0u, 1u, 2u, 3u}) {
    for (int packed : {0, 1}) {
      PackedMode mode(packed);
      ASSERT_EQ(Resample(m, src, dst).code(), 0u);
      // Methods 1 and 3 are compared with the fixed-point reference, 0 and 2 with the
      // single-precision one; the first argument selects the kernel within each pair.
      const auto ref = m == 1 || m == 3
                           ? RefFixed(m == 1, src.Channel(0), 40000, 2, 2, 3, 0, 255, true)
                           : RefFloat<float>(m == 0, src.Channel(0), 40000, 2, 2, 3, 0, 255);
      EXPECT_EQ(dst.Channel(0), ref) << m;
      // Only the floating-point methods must also return the constant 77 in all 2 * 3 samples.
      // Weights scaled by 2^12 and spread over a step of 20000 average about 0.2 of a unit per
      // tap, so integer rounding can move their sum away from 4096.
      if (m == 0 || m == 2) {
        EXPECT_EQ(dst.Channel(0), std::vector<int64_t>(6, 77));
      }
    }
  }
}

}  // namespace
}  // namespace vx::test
