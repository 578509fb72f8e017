/*
 * Checks the lifting line filter, the level count and the multi-level transform against
 * hand-worked numbers, by round trips and against each other. Random input comes from generators
 * with fixed seeds, so a failure repeats. CoefPlanes supplies views in planar, interleaved,
 * top-down and bottom-up layouts. The line filter is the yardstick for the vectorised kernels,
 * which must match it bit for bit; those comparisons take whole channels, so a stray write outside
 * a level's region shows up as well.
 */
#include "format/coding/wavelet_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "format/coding/coef_test_support.h"
#include "format/coding/lifting_filter.h"
#include "format/coding/wavelet_kernels.h"
#include "imagemodel/alloc.h"

namespace vx {
namespace {

using test::CoefPlanes;

TEST(LiftingFilter, WorkedExampleAndInverse) {
  CLiftingFilter f;
  ASSERT_EQ(f.Allocate(8).code(), 0u);
  i16 line[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  f.Forward(8, line, 2);
  // The low band fills the first half with pair averages, such as (10 + 20) / 2 = 15. The high
  // band follows: on this even ramp it is 0 inside and -5 at the two ends, where a neighbour is
  // missing.
  const i16 expected[8] = {15, 35, 55, 75, -5, 0, 0, -5};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(line[k], expected[k]) << k;
  f.Inverse(8, line, 2);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(line[k], 10 * (k + 1));
}

TEST(LiftingFilter, ConstantLineAndStridesAndEdgeLengths) {
  CLiftingFilter f;
  ASSERT_EQ(f.Allocate(16).code(), 0u);
  // Strided (every third sample) constant line: s = v, d = 0.
  i16 data[48];
  for (i16& v : data) v = 77;
  // The step is in bytes: 6 skips three 16-bit samples, so 16 samples span the 48 entries. The
  // output keeps the same stride, low band in samples 0 to 7 and high band in 8 to 15.
  f.Forward(16, data, 6);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(data[3 * k], k < 8 ? 77 : 0);
  // Negative step (a bottom-up column), n = 4 where both end rules apply.
  i16 col[4] = {4, -9, 100, 3};
  const i16 orig[4] = {4, -9, 100, 3};
  // Starting at the last element with step -2 walks the array backwards, as a column of a
  // bottom-up view does.
  f.Forward(4, col + 3, -2);
  f.Inverse(4, col + 3, -2);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(col[k], orig[k]);
  // Lengths the filter cannot take leave the samples alone.
  i16 few[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  // Length 2 is too short and 7 is odd; both must return without writing.
  f.Forward(2, few, 2);
  f.Forward(7, few, 2);
  f.Forward(18, few, 2);  // above the capacity
  for (int k = 0; k < 18; ++k) EXPECT_EQ(few[k], k + 1);
}

// Exactly invertible while differences of sample pairs fit in 16 bits; the
// wrapped arithmetic keeps every other input defined (see the vectorised
// test, which runs the full range).
TEST(LiftingFilter, InvertsWideValues) {
  CLiftingFilter f;
  ASSERT_EQ(f.Allocate(64).code(), 0u);
  std::mt19937 rng(5);
  // The widest pair difference is 16383 - (-16384) = 32767, the largest value a signed 16-bit
  // sample holds.
  std::uniform_int_distribution<int> d(-16384, 16383);
  for (int round = 0; round < 200; ++round) {
    i16 a[64];
    // Every third round draws just the two extremes, so that the widest differences turn up often
    // instead of by rare chance.
    for (i16& v : a) v = static_cast<i16>(round % 3 == 0 ? (d(rng) > 0 ? 16383 : -16384) : d(rng));
    i16 b[64];
    std::copy(a, a + 64, b);
    f.Forward(64, b, 2);
    f.Inverse(64, b, 2);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(a[k], b[k]);
  }
}

TEST(LiftingFilter, AllocationFailureLeavesNoArrays) {
  CLiftingFilter f;
  SetAllocationFailure(2);
  EXPECT_EQ(f.Allocate(32).code(), 1u);
  // The failure setting is cleared straight after the call under test, so that it does not reach
  // later allocations.
  SetAllocationFailure(0);
  EXPECT_EQ(f.capacity(), 0u);
  i16 line[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  f.Forward(8, line, 2);  // no arrays: nothing happens
  EXPECT_EQ(line[0], 1);
}

TEST(WaveletLevelCount, Table) {
  const struct {
    i64 s;
    u16 levels;
  } axes[] = {{4, 0},    {7, 0},    {8, 1},  {12, 1},  {16, 2},  {24, 2},  {32, 3},
              {48, 3},   {64, 4},   {96, 4}, {100, 2}, {128, 5}, {256, 6}, {512, 6},
              {1000, 3}, {1024, 6}, {0, 0},  {-8, 0},  {88, 3},  {44, 2}};
  // 1024 alone allows 6 levels, the cap, so the smaller count is that of the axis under test. For
  // 48, 4 trailing zeros and 6 significant bits give min(4, 3) = 3; for 1000 = 8 * 125 the 3
  // trailing zeros decide.
  for (const auto& a : axes) EXPECT_EQ(WaveletLevelCount(a.s, 1024), a.levels) << a.s;
  EXPECT_EQ(WaveletLevelCount(8, 8), 1);
  EXPECT_EQ(WaveletLevelCount(256, 256), 6);
  EXPECT_EQ(WaveletLevelCount(96, 64), 4);
  EXPECT_EQ(WaveletLevelCount(100, 64), 2);
  EXPECT_EQ(WaveletLevelCount(48, 1024), 3);
  EXPECT_EQ(WaveletLevelCount(88, 48), 3);
}

// Columns first, then rows: computed by hand from the line steps.
TEST(WaveletTransform, ColumnsBeforeRows) {
  CLiftingFilter f;
  CWaveletTransform t(&f);
  // An 8 x 8 view gets exactly one level, so one pass over columns and one over rows is the
  // complete expected result.
  ASSERT_EQ(t.Prepare(8, 8).code(), 0u);
  CoefPlanes p(8, 8, 1);
  i16 m[8][8];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      m[y][x] = static_cast<i16>((x * x * 7 + y * 13 + x * y * y) % 97 - 40);
      p.Set(0, x, y, m[y][x]);
    }
  }
  // Each column is gathered into a contiguous line first, because LiftForwardLine takes no stride.
  // Input and output are separate arrays, so the result is copied back.
  auto columns = [](i16 a[8][8]) {
    for (int x = 0; x < 8; ++x) {
      i16 in[8], out[8];
      for (int y = 0; y < 8; ++y) in[y] = a[y][x];
      LiftForwardLine(in, out, 8);
      for (int y = 0; y < 8; ++y) a[y][x] = out[y];
    }
  };
  auto rows = [](i16 a[8][8]) {
    for (int y = 0; y < 8; ++y) {
      i16 out[8];
      LiftForwardLine(a[y], out, 8);
      std::copy(out, out + 8, a[y]);
    }
  };
  i16 right[8][8], wrong[8][8];
  std::copy(&m[0][0], &m[0][0] + 64, &right[0][0]);
  std::copy(&m[0][0], &m[0][0] + 64, &wrong[0][0]);
  columns(right);
  rows(right);
  rows(wrong);
  columns(wrong);
  // The input must give different results for the two orders, or the comparison below would pass
  // for either one. This guards the test itself.
  bool differ = false;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) differ = differ || right[y][x] != wrong[y][x];
  }
  ASSERT_TRUE(differ) << "the example does not tell the orders apart";
  ASSERT_EQ(t.Forward(p.view()).code(), 0u);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(p.Get(0, x, y), right[y][x]) << x << "," << y;
  }
}

// Extents, channel count and memory layout of one test image; the tests hand the fields to
// CoefPlanes in this order.
struct Shape {
  u32 w, h;
  u16 channels;
  bool interleaved, bottom_up;
};

// Draws channel by channel and row by row from the caller's generator, so the samples depend on
// the shapes handled before. Reordering a shape table changes the data of the later entries.
void Fill(CoefPlanes* p, std::mt19937* rng, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  for (u16 c = 0; c < p->channels(); ++c) {
    for (u32 y = 0; y < p->height(); ++y) {
      for (u32 x = 0; x < p->width(); ++x) p->Set(c, x, y, static_cast<i16>(d(*rng)));
    }
  }
}

// The shapes reach from 1 level (8 x 8) to the cap of 6 (256 x 256), with extents such as 88 and
// 100 that are no powers of two, where the trailing zeros limit the count.
TEST(WaveletTransform, RoundTripsEveryShape) {
  const Shape shapes[] = {{8, 8, 1, false, false},     {16, 16, 2, true, false},
                          {88, 48, 3, false, true},    {64, 64, 1, true, true},
                          {256, 256, 1, false, false}, {96, 64, 4, true, false},
                          {48, 1024, 1, false, false}, {100, 64, 1, false, true}};
  std::mt19937 rng(1);
  for (const Shape& s : shapes) {
    CLiftingFilter f;
    CWaveletTransform t(&f);
    ASSERT_EQ(t.Prepare(s.w, s.h).code(), 0u);
    CoefPlanes p(s.w, s.h, s.channels, s.interleaved, s.bottom_up);
    Fill(&p, &rng, -255, 255);
    std::vector<std::vector<i16>> before;
    for (u16 c = 0; c < s.channels; ++c) before.push_back(p.Channel(c));
    ASSERT_EQ(t.Forward(p.view()).code(), 0u);
    // Without this, a transform that did nothing in either direction would pass the round trip.
    EXPECT_NE(p.Channel(0), before[0]);
    ASSERT_EQ(t.Inverse(p.view()).code(), 0u);
    for (u16 c = 0; c < s.channels; ++c) EXPECT_EQ(p.Channel(c), before[c]) << s.w << "x" << s.h;
  }
}

TEST(WaveletTransform, VectorisedLevelsMatchReference) {
  const Shape shapes[] = {{8, 8, 1, false, false},   {16, 16, 1, false, true},
                          {88, 48, 2, false, false}, {256, 256, 1, false, false},
                          {24, 40, 1, false, true},  {256, 256, 1, true, false}};
  std::mt19937 rng(2);
  for (const Shape& s : shapes) {
    CLiftingFilter f1, f2;
    CWaveletTransform fast(&f1);
    // The cast selects the constructor that leaves lifting_ null, so this object stays on the line
    // filter for both directions. Passing &f2 directly would pick the other overload and could
    // compare the kernels with themselves.
    CWaveletTransform slow(static_cast<CFilter1D*>(&f2));
    ASSERT_EQ(fast.Prepare(s.w, s.h).code(), 0u);
    ASSERT_EQ(slow.Prepare(s.w, s.h).code(), 0u);
    const u32 levels = WaveletLevelCount(s.w, s.h);
    for (int range = 0; range < 2; ++range) {
      CoefPlanes a(s.w, s.h, s.channels, s.interleaved, s.bottom_up);
      CoefPlanes b(s.w, s.h, s.channels, s.interleaved, s.bottom_up);
      // Full 16-bit range (every wrap) and the range of real coefficients.
      Fill(&a, &rng, range == 0 ? INT16_MIN : -600, range == 0 ? INT16_MAX : 600);
      for (u16 c = 0; c < s.channels; ++c) b.SetChannel(c, a.Channel(c));
      // The inverse runs on random samples, not on forward output, so the kernels meet values a
      // real transform may not produce. The planes are not refilled between level counts: each
      // pass continues from the last result, which the assertions have shown to be equal in both.
      for (u32 l = 1; l <= levels; ++l) {
        ASSERT_EQ(fast.InverseLevels(l, a.view()).code(), 0u);
        ASSERT_EQ(slow.InverseLevelsReference(l, b.view()).code(), 0u);
        for (u16 c = 0; c < s.channels; ++c) {
          ASSERT_EQ(a.Channel(c), b.Channel(c)) << s.w << " " << l;
        }
        // The forward levels too: the vectorised forward against the line
        // filter behind the plain interface.
        ASSERT_EQ(fast.ForwardLevels(l, a.view()).code(), 0u);
        ASSERT_EQ(slow.ForwardLevels(l, b.view()).code(), 0u);
        for (u16 c = 0; c < s.channels; ++c) {
          ASSERT_EQ(a.Channel(c), b.Channel(c)) << s.w << " forward " << l;
        }
      }
    }
  }
}

// Each vectorised kernel this processor can run, level by level against the
// line filter, on the full 16-bit range, top-down and bottom-up.
TEST(WaveletTransform, EveryKernelMatchesTheLineFilter) {
  // A kernel pointer with the processor test it needs. The name appears in the failure message.
  struct Kernel {
    const char* name;
    wavelet_internal::InverseLevelKernel fn;
    bool usable;
  };
  __builtin_cpu_init();
  const Kernel kernels[] = {
      {"sse2", wavelet_internal::Sse2InverseLevel(), __builtin_cpu_supports("sse2") != 0},
      {"avx2", wavelet_internal::Avx2InverseLevel(), __builtin_cpu_supports("avx2") != 0},
      {"avx512", wavelet_internal::Avx512InverseLevel(),
       __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
           __builtin_cpu_supports("avx2") != 0}};
  // Several shapes go below what WaveletLevelCount would choose: 64 x 4 has 0 levels there, yet a
  // caller may ask for one explicitly, so the kernels must handle lines of 4. Widths such as 12,
  // 72 and 130 are not multiples of a vector's 16 or 32 samples.
  const struct {
    u32 w, h;
    bool bottom_up;
  } shapes[] = {{8, 8, false},      {16, 24, true},  {40, 16, false}, {256, 256, false},
                {72, 200, true},    {88, 48, false}, {96, 64, true},  {130, 20, false},
                {512, 8, false},    {12, 136, true}, {64, 4, false},  {4, 64, true},
                {160, 40, true}};
  std::mt19937 rng(6);
  for (const Kernel& k : kernels) {
    // Calling a kernel the processor lacks would stop the test program on an illegal instruction,
    // so it is skipped.
    if (k.fn == nullptr || !k.usable) continue;
    for (const auto& sh : shapes) {
      CoefPlanes a(sh.w, sh.h, 1, false, sh.bottom_up);
      CoefPlanes b(sh.w, sh.h, 1, false, sh.bottom_up);
      Fill(&a, &rng, INT16_MIN, INT16_MAX);
      b.SetChannel(0, a.Channel(0));
      CLiftingFilter f;
      ASSERT_EQ(f.Allocate(std::max(sh.w, sh.h)).code(), 0u);
      // The kernels' vector loads of work rows start at cache lines.
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(f.strip_work()) % 64, 0u);
      // Undo one level at each size the shape allows, as the transform does.
      for (u32 w = sh.w, h = sh.h; w % 2 == 0 && h % 2 == 0 && w >= 4 && h >= 4; w /= 2, h /= 2) {
        u8* origin = a.view().SampleAddress(0, 0, 0);
        // Row 0 of a bottom-up image is the last one in memory, so the step has to be negative to
        // match the origin.
        const std::ptrdiff_t step = sh.bottom_up ? -a.view().row_stride : a.view().row_stride;
        k.fn(origin, step, w, h, f.strip_work());
        // Rows come before columns, the reverse of the forward order.
        for (u32 y = 0; y < h; ++y) {
          f.Inverse(w, reinterpret_cast<i16*>(b.view().SampleAddress(0, 0, static_cast<i32>(y))),
                    2);
        }
        for (u32 x = 0; x < w; ++x) {
          f.Inverse(h, reinterpret_cast<i16*>(b.view().SampleAddress(0, static_cast<i32>(x), 0)),
                    static_cast<i32>(step));
        }
        ASSERT_EQ(a.Channel(0), b.Channel(0)) << k.name << " " << w << "x" << h;
      }
    }
  }
  // These hold just where the processor has SSE2 or better; elsewhere both choices are null.
  EXPECT_NE(wavelet_internal::ChosenInverseLevel(), nullptr);
  EXPECT_NE(wavelet_internal::ChosenForwardLevel(), nullptr);
}

// A reduced-resolution inverse gets its level count from the caller: a
// 512 x 512 block has 6 levels, its half-size low-pass view 256 x 256 has 5
// left to undo, although WaveletLevelCount(256, 256) is 6.
TEST(WaveletTransform, ReducedResolutionTakesExplicitLevels) {
  CLiftingFilter f;
  CWaveletTransform t(&f);
  ASSERT_EQ(t.Prepare(512, 512).code(), 0u);
  std::mt19937 rng(3);
  CoefPlanes full(512, 512, 1);
  Fill(&full, &rng, 0, 255);
  CoefPlanes once(512, 512, 1);
  once.SetChannel(0, full.Channel(0));
  // One forward level leaves in the top-left 256 x 256 the low band that five inverse levels must
  // recover from the six-level transform.
  ASSERT_EQ(t.ForwardLevels(1, once.view()).code(), 0u);
  ASSERT_EQ(t.Forward(full.view()).code(), 0u);
  // The sub-view shares the samples of the full image, so the inverse writes into full and the
  // loop below reads the result from there.
  const ImageView half = full.view().SubView(Rect(0, 0, 256, 256));
  ASSERT_EQ(t.InverseLevels(5, half).code(), 0u);
  for (u32 y = 0; y < 256; y += 5) {
    for (u32 x = 0; x < 256; x += 3) ASSERT_EQ(full.Get(0, x, y), once.Get(0, x, y));
  }
}

TEST(WaveletTransform, RefusesViewsItCannotTake) {
  CLiftingFilter f;
  CWaveletTransform t(&f);
  // The capacity is the larger extent, 300, and it applies to both axes.
  ASSERT_EQ(t.Prepare(300, 200).code(), 0u);
  std::mt19937 rng(4);
  {
    CoefPlanes p(256, 192, 1);  // fits the prepared extents
    Fill(&p, &rng, -255, 255);
    const auto before = p.Channel(0);
    ASSERT_EQ(t.Forward(p.view()).code(), 0u);
    ASSERT_EQ(t.Inverse(p.view()).code(), 0u);
    EXPECT_EQ(p.Channel(0), before);
  }
  const struct {
    u32 w, h, levels;
    u32 status;
  } cases[] = {
      {4, 4, 0, 0},    {7, 64, 0, 0}, {100, 3, 0, 0},  // no level: unchanged, success
      {512, 64, 1, 2},                                 // wider than prepared
      {24, 24, 4, 4},                                  // 24 is not a multiple of 16
      {16, 16, 4, 4},                                  // lines of 2 at the last level
      {64, 64, 7, 4},                                  // more than six levels
  };
  for (const auto& c : cases) {
    CoefPlanes p(c.w, c.h, 1);
    Fill(&p, &rng, -255, 255);
    const auto before = p.Channel(0);
    // A 0 in the table means the computed count, which is 0 for these three shapes; Check then
    // returns success before it looks at the extents.
    const u32 levels = c.levels == 0 ? WaveletLevelCount(c.w, c.h) : c.levels;
    EXPECT_EQ(t.ForwardLevels(levels, p.view()).code(), c.status) << c.w << "x" << c.h;
    EXPECT_EQ(t.InverseLevels(levels, p.view()).code(), c.status);
    // Refusals must come before the first write, so the samples are compared after both
    // directions.
    EXPECT_EQ(p.Channel(0), before);
  }
  // 8-bit samples are refused.
  CPlaneBuffer bytes(8, 64);
  ASSERT_EQ(bytes.Allocate().code(), 0u);
  ImageView v;
  v.InitFromBuffer(Rect(0, 0, 8, 8), &bytes);
  // 8 x 8 would get one level, so the check goes past its early exit for zero levels and reaches
  // the sample width.
  EXPECT_EQ(t.Forward(v).code(), 4u);
  // A second Prepare with smaller extents replaces the arrays.
  ASSERT_EQ(t.Prepare(16, 8).code(), 0u);
  EXPECT_EQ(f.capacity(), 16u);
  CoefPlanes big(32, 32, 1);
  // 32 x 32 asks for 3 levels and has valid extents, so the new capacity of 16 is what refuses it.
  EXPECT_EQ(t.Forward(big.view()).code(), 2u);
}

}  // namespace
}  // namespace vx
