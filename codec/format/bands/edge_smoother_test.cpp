/*
 * Checks the edge filter for 8-bit, 16-bit and 32-bit samples, the smoother that does nothing, and
 * the clamp ranges derived from bit counts. The 8-bit and 16-bit tests run the same table of
 * seams, so both widths must give equal results. Tests that filter own the smoother they create,
 * and they set a range first, because both bounds start at 0 and would clamp every filtered sample
 * to 0.
 */
#include "format/bands/edge_smoother.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

namespace vx {
namespace {

struct SeamCase {
  const char* name;
  // For the small step, d is 2 x 10 / 5 = 4 and e is 10 >> 3 = 1, so P0 becomes 100 + 4 - 1 = 103
  // and P1 moves by d >> 1 to 102.
  std::array<int, 4> in;  // P1, P0, Q0, Q1
  std::array<int, 4> out;
};

// Three seams plus a step whose 2 x (Q0 - P0) / 5 is not whole: -6 / 5
// truncates toward zero to -1 (not -2).
const SeamCase kSeamCases[] = {
    {"small step", {100, 100, 110, 110}, {102, 103, 107, 108}},
    {"step of 200", {0, 0, 200, 200}, {40, 55, 145, 160}},
    {"falling edge", {10, 20, 5, 0}, {7, 16, 9, 3}},
    {"truncation toward zero", {50, 50, 47, 50}, {49, 49, 48, 51}},
};

TEST(EdgeSmoother, EightBitCasesAcrossAndAlongTheSeam) {
  std::unique_ptr<CEdgeSmoother> s(CreateEdgeSmoother(1));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetMargin(), 2u);
  s->SetRange(0, 255);
  s->SetParameter(0.5f);  // ignored
  // Seam across rows (stride 4 bytes), one case per column, positions along
  // the seam 1 byte apart; a guard row after the block must stay untouched.
  constexpr int kCount = static_cast<int>(std::size(kSeamCases));
  uint8_t buf[5 * kCount] = {};
  for (int i = 0; i < kCount; ++i)
    for (int k = 0; k < 4; ++k) buf[k * kCount + i] = static_cast<uint8_t>(kSeamCases[i].in[k]);
  for (int i = 0; i < kCount; ++i) buf[4 * kCount + i] = 77;
  s->Filter(buf, kCount, 1, kCount);
  for (int i = 0; i < kCount; ++i) {
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(buf[k * kCount + i], kSeamCases[i].out[k]) << kSeamCases[i].name << " sample " << k;
    EXPECT_EQ(buf[4 * kCount + i], 77);
  }
}

TEST(EdgeSmoother, SixteenBitMatchesEightBitAndClampsSigned) {
  std::unique_ptr<CEdgeSmoother> s(CreateEdgeSmoother(2));
  ASSERT_TRUE(s);
  s->SetRange(0, 255);
  for (const SeamCase& c : kSeamCases) {
    int16_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = static_cast<int16_t>(c.in[k]);
    // The stride of 2 bytes is one 16-bit sample; with a count of 1 the step of 8 never leads to
    // another seam.
    s->Filter(v, 2, 8, 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v[k], c.out[k]) << c.name;
  }
  i32 lo = 0, hi = 0;
  EdgeSmootherRange(-9, &lo, &hi);
  EXPECT_EQ(lo, -255);
  EXPECT_EQ(hi, 255);
  s->SetRange(lo, hi);
  // d is 1020 / 5 = 204 and e is 510 >> 3 = 63, so P0 becomes -114. The former range of 0 to 255
  // would have turned that into 0.
  int16_t v[4] = {-255, -255, 255, 255};
  s->Filter(v, 2, 0, 1);
  for (int16_t x : v) {
    EXPECT_GE(x, -255);
    EXPECT_LE(x, 255);
  }
  EXPECT_EQ(v[1], -255 + 204 - 63);
  EXPECT_EQ(v[2], 255 - 204 + 63);
}

TEST(EdgeSmoother, ThirtyTwoBitExtremesDoNotOverflow) {
  std::unique_ptr<CEdgeSmoother> s(CreateEdgeSmoother(4));
  ASSERT_TRUE(s);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  s->SetRange(kMin, kMax);
  int32_t v[4] = {kMin, kMin, kMax, kMax};
  s->Filter(v, 4, 0, 1);
  // d = 2 x (2^32 - 1) / 5 computed without wrapping: the step shrinks.
  const int64_t d = 2 * (int64_t{kMax} - kMin) / 5;
  const int64_t e = (int64_t{kMax} - kMin) >> 3;
  EXPECT_EQ(v[1], kMin + d - e);
  EXPECT_EQ(v[2], kMax - d + e);
  EXPECT_EQ(v[0], kMin + (d >> 1));
  EXPECT_EQ(v[3], kMax - (d >> 1));
}

TEST(EdgeSmoother, OtherWidthsGiveTheNoOpSmoother) {
  for (u16 width : {0, 3, 8}) {
    std::unique_ptr<CEdgeSmoother> s(CreateEdgeSmoother(width));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetMargin(), 0u);
    // The no-op smoother overrides SetRange with an empty body, so max() keeps its initial 0.
    s->SetRange(0, 255);
    EXPECT_EQ(s->max(), 0);
    uint8_t v[4] = {0, 0, 200, 200};
    s->Filter(v, 1, 4, 1);
    EXPECT_EQ(v[2], 200);
  }
}

TEST(EdgeSmoother, RangeFromSampleBits) {
  struct {
    i16 bits;
    i32 lo, hi;
  } const cases[] = {{8, 0, 255}, {12, 0, 4095}, {-9, -255, 255}, {16, 0, 65535}};
  for (const auto& c : cases) {
    // Starting both at 1 shows that a lower bound of 0 is really written.
    i32 lo = 1, hi = 1;
    EdgeSmootherRange(c.bits, &lo, &hi);
    EXPECT_EQ(lo, c.lo) << c.bits;
    EXPECT_EQ(hi, c.hi) << c.bits;
  }
}

}  // namespace
}  // namespace vx
