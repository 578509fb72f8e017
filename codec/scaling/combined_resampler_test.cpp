// Method 6: two 2x block-matching passes per level, each followed by a
// reduction to about 17/24.
#include "scaling/combined_resampler.h"

#include <gtest/gtest.h>

#include <vector>

#include "scaling/resample_testonly.h"
#include "scaling/resampler.h"

namespace vx::test {
namespace {

// Rebuilds the combined enlargement from single resampling calls and demands equal samples, not
// merely close ones. Level performs one doubling through two intermediate sizes, Levels feeds each
// result into the next doubling, and the tests compare that chain with one call to the combined
// method. The first test pins the length rounding that Level relies on for its intermediate sizes.
TEST(CombinedResampler, ReducedLengths) {
  // The half is added before truncation: 200 gives 200.5 x 17/24 = 142.02, so 142, and 1 gives
  // 1.06, so a length of 1 does not shrink to 0.
  const std::vector<std::pair<i32, i32>> cases = {
      {200, 142}, {120, 85}, {400, 283}, {240, 170}, {1000, 708}, {2, 1}, {1, 1}, {284, 201}};
  for (const auto& [v, r] : cases) EXPECT_EQ(CombinedReducedLength(v), r) << v;
  EXPECT_EQ(kCombinedReduction, 0.70833331f);
}

// One level written out with the factory's own operations.
RsImage Level(const RsImage& cur, int bits, ResampleMethod reduction) {
  const int w = cur.w, h = cur.h;
  const int a = CombinedReducedLength(2 * w), b = CombinedReducedLength(2 * h);
  // For a width of 100 the widths run 200, 142, 284, 200. The reduced length of 284 would be 201,
  // so the last target is set to twice the input instead of being derived.
  RsImage p1(2 * w, 2 * h, 1, bits), r1(a, b, 1, bits), p2(2 * a, 2 * b, 1, bits),
      out(2 * w, 2 * h, 1, bits);
  EXPECT_EQ(Resample(kResampleBlockMatch, cur, p1).code(), 0u);
  EXPECT_EQ(Resample(reduction, p1, r1).code(), 0u);
  EXPECT_EQ(Resample(kResampleBlockMatch, r1, p2).code(), 0u);
  EXPECT_EQ(Resample(reduction, p2, out).code(), 0u);
  return out;
}

std::vector<int64_t> Levels(const RsImage& src, int k, ResampleMethod reduction) {
  RsImage cur(src.w, src.h, 1, src.bits);
  cur.SetChannel(0, src.Channel(0));
  for (int i = 0; i < k; ++i) {
    RsImage next = Level(cur, src.bits, reduction);
    cur = std::move(next);
  }
  return cur.Channel(0);
}

TEST(CombinedResampler, LevelsAreTwoEnlargementsAndTwoReductions) {
  struct Case {
    int w, h, k, bits;
  };
  const std::vector<Case> cases = {{1, 1, 1, 8}, {100, 60, 1, 8}, {37, 23, 2, 8},
                                   {20, 12, 1, 16}, {19, 17, 2, -9}, {24, 20, 1, 28}, {18, 22, 1, -32}};
  auto photo = CorpusCrop("camera.png", 120, 90, 100, 60);
  ASSERT_TRUE(photo);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " k " << c.k << " bits " << c.bits);
    RsImage src(c.w, c.h, 1, c.bits);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // With v from 0 to 255, the positive depths above 8 receive at most 63750, which fits 16
        // bits, and the negative ones -255 to 255, which fits 9 signed bits.
        const int64_t v = photo->Get(0, x, y);
        src.Set(0, x, y, c.bits == 8 ? v : c.bits < 0 ? v * 2 - 255 : v * 250);
      }
    RsImage dst(c.w << c.k, c.h << c.k, 1, c.bits);
    ASSERT_EQ(Resample(kResampleCombined, src, dst).code(), 0u);
    // 4-byte samples reduce with the floating-point narrow kernel.
    const ResampleMethod reduction = src.bytes == 4 ? kResampleNarrow : kResampleNarrowFixed;
    EXPECT_EQ(dst.Channel(0), Levels(src, c.k, reduction));
  }
}

TEST(CombinedResampler, UnpreparedEqualsPreparedAndChannelsAreIndependent) {
  auto src = CorpusCrop("astronaut.png", 200, 100, 33, 21);
  ASSERT_TRUE(src);
  // 33x21 to 132x84 is a factor of 4, hence the two levels requested from Levels below.
  RsImage a(132, 84, 3, 8), b(132, 84, 3, 8);
  ASSERT_EQ(Resample(kResampleCombined, *src, a, true).code(), 0u);
  ASSERT_EQ(Resample(kResampleCombined, *src, b, false).code(), 0u);
  EXPECT_TRUE(a.SameAs(b));
  for (int c = 0; c < 3; ++c) {
    RsImage one(33, 21, 1, 8);
    one.SetChannel(0, src->Channel(c));
    EXPECT_EQ(a.Channel(c), Levels(one, 2, kResampleNarrowFixed)) << c;
  }
}

}  // namespace
}  // namespace vx::test
