/*
 * Works out, for every output position along one axis, which source samples it reads and with what
 * weights. Layout walks the positions once to size the arrays and record the clipped spans;
 * BuildFloat and BuildFixed then walk them again, evaluate the kernel into each slice and let Trim
 * cut the zero ends. Both walks must see the same positions, because the second takes tap offsets
 * from its own window but the count and slice from the span. Arrays are kept between builds and
 * replaced when a larger axis needs more room.
 */
#include "scaling/resample_taps.h"

#include <cmath>
#include <cstring>

#include "imagemodel/alloc.h"

namespace vx::resample_internal {
namespace {

// The tap window of one output before trimming.
struct Window {
  // lo and hi are inclusive offsets from i0; hi below lo means no taps.
  i64 i0 = 0;
  i64 lo = 0;
  i64 hi = 0;
};

// Walks the output positions of one axis in the number type N.
template <typename N>
class PositionWalker {
 public:
  explicit PositionWalker(const AxisParams<N>& axis) : axis_(axis) {}

  // The window of the current output; frac receives c - i0.
  Window Current(N* frac) const {
    Window w;
    const N fl = std::floor(centre_);
    w.i0 = static_cast<i64>(fl);
    *frac = centre_ - fl;
    // With support 2, a frac of 0.5 gives offsets -1 to 2, while a frac of 0 gives -2 to 2.
    w.lo = -static_cast<i64>(std::floor(axis_.support - *frac));
    w.hi = static_cast<i64>(std::floor(*frac + axis_.support));
    // For an extent of 0, hi ends at or below -1 - i0 and lo at or above -i0, so the window is
    // empty.
    const i64 n = axis_.source_extent;
    if (w.i0 + w.lo < 0) w.lo = -w.i0;
    if (w.i0 + w.hi > n - 1) w.hi = n - 1 - w.i0;
    return w;
  }
  // The rounding of each addition is part of the result; j * step could differ in the last bits
  // and shift a window.
  void Advance() { centre_ += axis_.step; }

 private:
  // Held by reference, so the axis must outlive the walker.
  const AxisParams<N>& axis_;
  N centre_ = 0;
};

// Every slice holds at least one group, so that an output without taps
// still reads zero weights.
inline u64 Padded(u64 count) {
  if (count == 0) count = 1;
  // Rounds up to whole groups: 5 taps take 8 entries, 9 take 16.
  return (count + kWeightPad - 1) / kWeightPad * kWeightPad;
}

inline double Distance(i64 k, double frac, double scale) {
  return std::fabs((static_cast<double>(k) - frac) * scale);
}

}  // namespace

i16 WeightFromDouble(double v) {
  const double f = std::floor(v);
  // The negated range test also sends NaN to 0.
  if (!(f >= -2147483648.0 && f <= 2147483647.0)) return 0;
  // Keeps the low 16 bits, so 40000 becomes -25536.
  return static_cast<i16>(static_cast<i32>(f));
}

template <typename W>
void CWeightPlan<W>::Free() {
  delete[] spans_;
  delete[] weights_;
  delete[] norms_;
  spans_ = nullptr;
  weights_ = nullptr;
  norms_ = nullptr;
  span_capacity_ = 0;
  weight_capacity_ = 0;
  outputs_ = 0;
  max_count_ = 0;
}

// Sizes the arrays for the axis and fills the untrimmed spans.
template <typename W>
template <typename N>
Status CWeightPlan<W>::Layout(const AxisParams<N>& axis) {
  // One capacity covers spans_ and norms_. It drops to 0 before allocating, so after a failure a
  // later build allocates again instead of using null arrays.
  if (axis.outputs > span_capacity_) {
    delete[] spans_;
    delete[] norms_;
    span_capacity_ = 0;
    spans_ = NewArray<TapSpan>(axis.outputs);
    norms_ = NewArray<W>(axis.outputs);
    if (spans_ == nullptr || norms_ == nullptr) {
      delete[] spans_;
      delete[] norms_;
      spans_ = nullptr;
      norms_ = nullptr;
      return kStatusOutOfMemory;
    }
    span_capacity_ = axis.outputs;
  }
  PositionWalker<N> walker(axis);
  u64 total = 0;
  for (u32 j = 0; j < axis.outputs; ++j, walker.Advance()) {
    N frac = 0;
    const Window w = walker.Current(&frac);
    const i64 count = w.hi >= w.lo ? w.hi - w.lo + 1 : 0;
    if (count > INT32_MAX) return kStatusOutOfMemory;
    TapSpan& s = spans_[j];
    s.first = count > 0 ? static_cast<i32>(w.i0 + w.lo) : 0;
    s.count = static_cast<i32>(count);
    // Checked before the narrowing below, since offsets are 32 bits wide.
    if (total > UINT32_MAX) return kStatusOutOfMemory;
    s.offset = static_cast<u32>(total);
    total += Padded(static_cast<u64>(count));
  }
  // Room for one padded group beyond the last slice, for empty spans.
  total += kWeightPad;
  std::size_t bytes = 0;
  if (total > UINT32_MAX || !ByteSize(total, sizeof(W), &bytes)) return kStatusOutOfMemory;
  if (total > weight_capacity_) {
    delete[] weights_;
    weight_capacity_ = 0;
    weights_ = NewArray<W>(static_cast<std::size_t>(total));
    if (weights_ == nullptr) return kStatusOutOfMemory;
    weight_capacity_ = static_cast<std::size_t>(total);
  }
  // A reused array still holds old weights. Clearing it supplies the zero padding and the zeros
  // BuildFixed relies on when a sum is 0.
  std::memset(weights_, 0, static_cast<std::size_t>(total) * sizeof(W));
  outputs_ = axis.outputs;
  return kStatusOk;
}

// Drops zero weights at both ends of span j (never past tap offset 0, at
// source index i0), keeping the slice start and zeroing what is freed.
template <typename W>
static void Trim(TapSpan* s, W* w, i64 i0) {
  // Weights 0, 0, 4096, 0, 0 with first 2 and i0 4 become the single tap 4096 with first 4.
  i32 front = 0;
  while (s->count - front > 0 && s->first + front < i0 && w[front] == W(0)) ++front;
  i32 count = s->count - front;
  while (count > 0 && s->first + front + count - 1 > i0 && w[front + count - 1] == W(0)) --count;
  if (front > 0) std::memmove(w, w + front, static_cast<std::size_t>(count) * sizeof(W));
  for (i32 k = count; k < s->count; ++k) w[k] = W(0);
  s->first += front;
  s->count = count;
  if (count == 0) s->first = 0;
}

template <typename W>
template <typename N>
Status CWeightPlan<W>::BuildFloat(Kernel kernel, const AxisParams<N>& axis) {
  const Status st = Layout(axis);
  if (st.failed()) return st;
  PositionWalker<N> walker(axis);
  const double scale = static_cast<double>(axis.scale);
  max_count_ = 0;
  for (u32 j = 0; j < axis.outputs; ++j, walker.Advance()) {
    N frac = 0;
    const Window win = walker.Current(&frac);
    TapSpan& s = spans_[j];
    W* w = weights_ + s.offset;
    double sum = 0.0;
    for (i32 k = 0; k < s.count; ++k) {
      const double v = EvalKernel(kernel, Distance(win.lo + k, static_cast<double>(frac), scale));
      w[k] = static_cast<W>(v);
      sum += v;
    }
    // Weights stay unnormalised; readers multiply by this. Kernel values 0.625, 0.625, -0.125 sum
    // to 1.125 and come out as 5/9, 5/9, -1/9.
    norms_[j] = sum != 0.0 ? static_cast<W>(1.0 / sum) : W(0);
    Trim(&s, w, win.i0);
    if (s.count > max_count_) max_count_ = s.count;
  }
  return kStatusOk;
}

template <typename W>
Status CWeightPlan<W>::BuildFixed(Kernel kernel, const AxisParams<float>& axis) {
  const Status st = Layout(axis);
  if (st.failed()) return st;
  PositionWalker<float> walker(axis);
  const double scale = static_cast<double>(axis.scale);
  max_count_ = 0;
  for (u32 j = 0; j < axis.outputs; ++j, walker.Advance()) {
    float frac = 0;
    const Window win = walker.Current(&frac);
    TapSpan& s = spans_[j];
    W* w = weights_ + s.offset;
    const double f = static_cast<double>(frac);
    float sum = 0.0f;
    for (i32 k = 0; k < s.count; ++k) {
      sum = static_cast<float>(static_cast<double>(sum) +
                               EvalKernel(kernel, Distance(win.lo + k, f, scale)));
    }
    // With a zero sum the slice keeps the zeros from Layout.
    if (sum != 0.0f) {
      const double ds = static_cast<double>(sum);
      for (i32 k = 0; k < s.count; ++k) {
        const double v = EvalKernel(kernel, Distance(win.lo + k, f, scale));
        // 4096 stands for 1.0. For a sum of 1.125, 0.625 gives 2275.6 and is stored as 2275, and
        // -0.125 gives -455.1 and is stored as -456, so the weights may add up to less than 4096.
        w[k] = WeightFromDouble(v / ds * 4096.0);
      }
    }
    // Trimming sees the rounded weights: a tiny positive one has become 0 and can go, a tiny
    // negative one has become -1 and stays.
    Trim(&s, w, win.i0);
    if (s.count > max_count_) max_count_ = s.count;
  }
  return kStatusOk;
}

template class CWeightPlan<float>;
template class CWeightPlan<double>;
template class CWeightPlan<i16>;
// Instantiating the class does not instantiate its member templates, so BuildFloat needs its own
// lines.
template Status CWeightPlan<float>::BuildFloat<float>(Kernel, const AxisParams<float>&);
template Status CWeightPlan<double>::BuildFloat<double>(Kernel, const AxisParams<double>&);

}  // namespace vx::resample_internal
