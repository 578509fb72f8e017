// What every separable resampler shares: the two kernels, the placement of
// the outputs of one axis on the source and the tap windows with their edge
// clipping, and the per-output weight plans (floating and fixed point).
//
// Output j of an axis sits at source position c_j, c_0 = 0 and c_(j+1) =
// c_j + step accumulated in the resampler's number type. Its taps are the
// source samples i0 + lo .. i0 + hi, i0 = floor(c), frac = c - i0,
// lo = -floor(support - frac), hi = floor(frac + support), clipped to the
// source; zero weights at both ends are trimmed (never past offset 0).
#pragma once

#include "imagemodel/types.h"

namespace vx::resample_internal {

enum class Kernel : u8 { kCubic, kNarrow };

// Cubic convolution kernel with a = -1 (support 2).
inline double CubicKernel(double x) {
  if (x <= 1.0) return x * (x * x - 2.0 * x) + 1.0;
  if (x <= 2.0) return x * ((5.0 - x) * x - 8.0) + 4.0;
  return 0.0;
}

// Narrow kernel: the cubic's centre lobe and a small negative lobe up to 1.5.
inline double NarrowKernel(double x) {
  if (x <= 1.0) return x * (x * x - 2.0 * x) + 1.0;
  if (x <= 1.5) return (2.0 * x - 5.0) * x + 3.0;
  return 0.0;
}

inline double EvalKernel(Kernel kernel, double x) {
  return kernel == Kernel::kCubic ? CubicKernel(x) : NarrowKernel(x);
}

// The taps of one output: source samples first .. first + count - 1, their
// weights at `offset` in the plan's weight array. The weight slice of every
// output is padded with zeros to a multiple of kWeightPad entries, so packed
// loops may read whole groups of weights (and must have kWeightPad readable
// source samples beyond the last tap).
struct TapSpan {
  i32 first = 0;
  i32 count = 0;
  u32 offset = 0;
};

inline constexpr u32 kWeightPad = 8;

// The axis of one pass: source extent, output count and the resampler's
// step, support and filter scale.
template <typename N>
struct AxisParams {
  i64 source_extent = 0;
  u32 outputs = 0;
  N step = 0;
  N support = 0;
  N scale = 0;
};

// Grow-only per-output spans and weights of one axis. W is the weight type
// (float, double or i16); floating plans also hold one normaliser per output.
template <typename W>
class CWeightPlan {
 public:
  CWeightPlan() = default;
  ~CWeightPlan() { Free(); }
  CWeightPlan(const CWeightPlan&) = delete;
  CWeightPlan& operator=(const CWeightPlan&) = delete;

  // Floating point (W float or double): weights kernel(x) in W, normaliser
  // 1 / sum in W (sum of the unrounded kernel values in double; 0 when the
  // sum is 0). 0, or 1 when out of memory.
  template <typename N>
  Status BuildFloat(Kernel kernel, const AxisParams<N>& axis);
  // Fixed point (W = i16): floor(kernel / sum * 2^12) with the sum rounded
  // to single precision after every addition; no normaliser.
  Status BuildFixed(Kernel kernel, const AxisParams<float>& axis);

  void Free();

  u32 outputs() const { return outputs_; }
  const TapSpan& span(u32 j) const { return spans_[j]; }
  const TapSpan* spans() const { return spans_; }
  const W* weights(u32 j) const { return weights_ + spans_[j].offset; }
  W norm(u32 j) const { return norms_[j]; }
  // Largest tap count of any output.
  i32 max_count() const { return max_count_; }

 private:
  template <typename N>
  Status Layout(const AxisParams<N>& axis);

  TapSpan* spans_ = nullptr;
  W* weights_ = nullptr;
  W* norms_ = nullptr;
  u32 span_capacity_ = 0;
  std::size_t weight_capacity_ = 0;
  u32 outputs_ = 0;
  i32 max_count_ = 0;
};

extern template class CWeightPlan<float>;
extern template class CWeightPlan<double>;
extern template class CWeightPlan<i16>;

// floor(v) converted to a 16-bit weight the way a 32-bit conversion and a
// 16-bit store would: values outside the 32-bit range give 0.
i16 WeightFromDouble(double v);

}  // namespace vx::resample_internal
