#include "scaling/resample_taps.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx::resample_internal {
namespace {

struct FixedCase {
  Kernel kernel;
  i32 source, target;  // extents of the axis
  u32 output;
  i32 first;
  std::vector<i16> weights;
};

AxisParams<float> FixedAxis(Kernel kernel, i32 source, i32 target) {
  AxisParams<float> a;
  a.source_extent = source;
  a.outputs = static_cast<u32>(target);
  a.step = static_cast<float>(source) / static_cast<float>(target);
  a.scale = 1.0f / a.step < 1.0f ? 1.0f / a.step : 1.0f;
  a.support = kernel == Kernel::kCubic && 2.0f * a.step > 2.0f ? 2.0f * a.step : 2.0f;
  return a;
}

TEST(ResampleTaps, FixedWeightsOfTheWorkedCases) {
  const std::vector<FixedCase> cases = {
      // Same size: one tap of weight 1.0, zero taps at both ends trimmed.
      {Kernel::kCubic, 9, 9, 4, 4, {4096}},
      {Kernel::kNarrow, 9, 9, 0, 0, {4096}},
      // Enlargement by two: output 1 (tap -1 dropped, rest renormalised and
      // rounded down), an interior half-way output, the last output.
      {Kernel::kCubic, 8, 16, 1, 0, {2275, 2275, -456}},
      {Kernel::kCubic, 8, 16, 5, 1, {-512, 2560, 2560, -512}},
      {Kernel::kCubic, 8, 16, 15, 6, {-1024, 5120}},
      {Kernel::kCubic, 8, 16, 6, 3, {4096}},
      {Kernel::kNarrow, 8, 16, 5, 2, {2048, 2048}},
      // Reduction by two: interior and first outputs.
      {Kernel::kCubic, 16, 8, 3, 3, {-256, 0, 1280, 2048, 1280, 0, -256}},
      {Kernel::kCubic, 16, 8, 0, 0, {2730, 1706, 0, -342}},
      {Kernel::kNarrow, 16, 8, 3, 5, {1137, 1820, 1137}},
      // A line of two samples enlarged by two.
      {Kernel::kCubic, 2, 4, 1, 0, {2048, 2048}},
      {Kernel::kCubic, 2, 4, 3, 0, {-1024, 5120}},
      // One sample: every output is a copy.
      {Kernel::kCubic, 1, 4, 3, 0, {4096}},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kernel " << int(c.kernel) << " " << c.source << " -> "
                                    << c.target << " output " << c.output);
    CWeightPlan<i16> plan;
    ASSERT_EQ(plan.BuildFixed(c.kernel, FixedAxis(c.kernel, c.source, c.target)).code(), 0u);
    const TapSpan& s = plan.span(c.output);
    EXPECT_EQ(s.first, c.first);
    std::vector<i16> got(plan.weights(c.output), plan.weights(c.output) + s.count);
    EXPECT_EQ(got, c.weights);
    // The padding after the taps holds zeros.
    for (u32 k = static_cast<u32>(s.count); k % kWeightPad != 0; ++k)
      EXPECT_EQ(plan.weights(c.output)[k], 0);
  }
}

struct FloatCase {
  Kernel kernel;
  i32 source, target;
  u32 output;
  i32 first;
  std::vector<double> weights;  // normalised
};

TEST(ResampleTaps, FloatWeightsAreRenormalisedAtTheEdges) {
  const std::vector<FloatCase> cases = {
      {Kernel::kCubic, 8, 16, 1, 0, {5.0 / 9, 5.0 / 9, -1.0 / 9}},
      {Kernel::kCubic, 8, 16, 15, 6, {-0.25, 1.25}},
      {Kernel::kCubic, 8, 16, 7, 2, {-0.125, 0.625, 0.625, -0.125}},
      {Kernel::kNarrow, 8, 16, 7, 3, {0.5, 0.5}},
      {Kernel::kCubic, 16, 8, 3, 3, {-1.0 / 16, 0, 5.0 / 16, 0.5, 5.0 / 16, 0, -1.0 / 16}},
      {Kernel::kCubic, 16, 8, 0, 0, {2.0 / 3, 5.0 / 12, 0, -1.0 / 12}},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target << " output " << c.output);
    AxisParams<double> a;
    a.source_extent = c.source;
    a.outputs = static_cast<u32>(c.target);
    a.step = double(c.source) / c.target;
    a.scale = a.step > 1 ? 1 / a.step : 1;
    a.support = c.kernel == Kernel::kCubic && 2 * a.step > 2 ? 2 * a.step : 2;
    CWeightPlan<double> plan;
    ASSERT_EQ(plan.BuildFloat(c.kernel, a).code(), 0u);
    const TapSpan& s = plan.span(c.output);
    EXPECT_EQ(s.first, c.first);
    ASSERT_EQ(static_cast<size_t>(s.count), c.weights.size());
    for (i32 k = 0; k < s.count; ++k)
      EXPECT_NEAR(plan.weights(c.output)[k] * plan.norm(c.output), c.weights[size_t(k)], 1e-12);
  }
}

TEST(ResampleTaps, HugeReductionStepsGetWholeTapWindows) {
  // A step of 20000: support 40000, windows far beyond 16-bit offsets.
  CWeightPlan<i16> plan;
  const AxisParams<float> a = FixedAxis(Kernel::kCubic, 40000, 2);
  ASSERT_EQ(plan.BuildFixed(Kernel::kCubic, a).code(), 0u);
  // Output 0: taps 0 .. 39999 (the last ones carry the -1 of the negative
  // lobe rounded down, so nothing is trimmed).
  EXPECT_EQ(plan.span(0).first, 0);
  EXPECT_EQ(plan.span(0).count, 40000);
  EXPECT_LE(plan.span(1).first + plan.span(1).count, 40000);
  CWeightPlan<double> fplan;
  AxisParams<double> d;
  d.source_extent = 40000;
  d.outputs = 2;
  d.step = 20000;
  d.scale = 1.0 / 20000;
  d.support = 40000;
  ASSERT_EQ(fplan.BuildFloat(Kernel::kCubic, d).code(), 0u);
  // Output 1 at 20000: taps -19999 .. 19999 (tap -20000 lies on the kernel's
  // zero at distance 1 and is trimmed).
  EXPECT_EQ(fplan.span(1).first, 1);
  EXPECT_EQ(fplan.span(1).count, 39999);
  double sum = 0;
  for (i32 k = 0; k < fplan.span(1).count; ++k) sum += fplan.weights(1)[k] * fplan.norm(1);
  EXPECT_NEAR(sum, 1.0, 1e-9);
}

TEST(ResampleTaps, OutputsWithoutTapsReadZeroWeights) {
  // An empty source: every output has no taps.
  CWeightPlan<i16> plan;
  ASSERT_EQ(plan.BuildFixed(Kernel::kCubic, FixedAxis(Kernel::kCubic, 0, 3)).code(), 0u);
  for (u32 j = 0; j < 3; ++j) {
    EXPECT_EQ(plan.span(j).count, 0);
    for (u32 k = 0; k < kWeightPad; ++k) EXPECT_EQ(plan.weights(j)[k], 0);
  }
}

TEST(ResampleTaps, WeightConversionIsTotal) {
  EXPECT_EQ(WeightFromDouble(-455.1), -456);
  EXPECT_EQ(WeightFromDouble(2275.99), 2275);
  EXPECT_EQ(WeightFromDouble(40000.0), static_cast<i16>(40000 - 65536));
  EXPECT_EQ(WeightFromDouble(1e300), 0);
}

}  // namespace
}  // namespace vx::resample_internal
