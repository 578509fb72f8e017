/*
 * Resizes an image in two passes with integer weights of 12 fraction bits: along the source rows
 * into a work buffer, then down that buffer into the target. Process sets the range, kernel,
 * shortcut flags, weight plans and buffers first, because the passes read them from the object,
 * and then runs the channels one by one through the same work buffer. One-byte samples go to
 * packed routines when HasMMX reports support; otherwise exact doubling takes a shortcut and other
 * ratios the general weighted sums.
 */
#include "scaling/fixed_resampler.h"

#include <type_traits>

#include "imagemodel/alloc.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/system.h"
#include "scaling/fixed_resampler_simd.h"
#include "scaling/resample_plane.h"
#include "scaling/resample_taps.h"

namespace vx {
namespace {

using resample_internal::AxisParams;
using resample_internal::CWeightPlan;
using resample_internal::Kernel;
using resample_internal::Load;
using resample_internal::PlaneOf;
using resample_internal::PlaneRef;
using resample_internal::SampleRange;
using resample_internal::Store;
using resample_internal::TapSpan;

constexpr i32 kShift = 12;      // fraction bits of a weight
constexpr u32 kHalf = 1u << (kShift - 1);

// (acc + 2048) >> 12 on the 32-bit wrapping sum.
inline i32 RoundShift(u32 acc) { return static_cast<i32>(acc + kHalf) >> kShift; }

inline i64 Clamp(i32 v, const SampleRange& r) {
  if (v <= r.lo) return r.lo;
  if (v >= r.hi) return r.hi;
  return v;
}

// Work values: 16 bits for 1-byte samples (overshoot kept as signed
// values), 32 bits for 2-byte samples.
template <int kBytes>
using WorkOf = std::conditional_t<kBytes == 1, i16, i32>;

// The kernel and its support come from the derived class. Flags, plans and work buffer hold the
// state of one Process call, so one object cannot serve two calls at once.
template <int kBytes>
class CFixedResamplerBase : public resample_internal::CTwoPassResampler<WorkOf<kBytes>, i16, i16> {
  using Base = resample_internal::CTwoPassResampler<WorkOf<kBytes>, i16, i16>;

 public:
  using Work = WorkOf<kBytes>;

  Status Process(const ImageView& source, const ImageView& target) override;

  // step is source samples per target sample. Reducing by two has step 2 and scale 0.5; enlarging
  // by two gives 1 / 0.5 = 2, held at 1, so the kernel is not narrowed.
  virtual float FilterScale(float step) const {
    const float inv = 1.0f / step;
    return inv < 1.0f ? inv : 1.0f;
  }
  virtual float FilterSupport(float step) const = 0;
  virtual Kernel KernelKind() const = 0;

 private:
  using Base::EnsureScratch;
  using Base::EnsureWorkBuffer;
  using Base::plan_x_;
  using Base::plan_y_;
  using Base::scratch_;
  using Base::WorkData;

  template <typename S>
  void ResampleRowsPlain(const PlaneRef& source);
  template <typename S>
  void ResampleRowsByTwo(const PlaneRef& source);
  template <typename S>
  void ResampleColumnsPlain(const PlaneRef& target, i32 source_rows);
  template <typename S>
  void ResampleColumnsByTwo(const PlaneRef& target, i32 source_rows);
  template <typename S>
  void ProcessChannel(const PlaneRef& src, const PlaneRef& dst, bool packed);

  bool rows_by_two_ = false;
  bool columns_by_two_ = false;
  Kernel kernel_ = Kernel::kCubic;
  SampleRange range_;
};

// General horizontal pass: work[j][r] = low bits of (sum_k w_jk s[r][first
// + k] + 2048) >> 12, unclamped.
template <int kBytes>
template <typename S>
void CFixedResamplerBase<kBytes>::ResampleRowsPlain(const PlaneRef& source) {
  if (rows_by_two_) return ResampleRowsByTwo<S>(source);
  Work* work = WorkData();
  const std::ptrdiff_t rows = source.height;
  const std::ptrdiff_t ps = source.pixel_step;
  const u32 outputs = plan_x_.outputs();
  for (std::ptrdiff_t r = 0; r < rows; ++r) {
    const u8* row = source.Row(r);
    // Stepping out by rows places output j of row r at work[j * rows + r]: with 3 rows, output 2
    // of row 1 goes to index 7. The vertical pass thus finds the taps of a column side by side.
    Work* out = work + r;
    for (u32 j = 0; j < outputs; ++j, out += rows) {
      const TapSpan& span = plan_x_.span(j);
      const i16* w = plan_x_.weights(j);
      const u8* p = row + ps * span.first;
      // One product of a 16-bit weight and a sample fits 32 signed bits, but the sum may not.
      // Unsigned addition wraps instead of being undefined, and an overflow that later terms take
      // back leaves the right result.
      u32 acc = 0;
      for (i32 k = 0; k < span.count; ++k, p += ps)
        acc += static_cast<u32>(static_cast<i32>(w[k]) * static_cast<i32>(Load<S>(p)));
      *out = static_cast<Work>(RoundShift(acc));
    }
  }
}

// The value of odd output o = 2i + 1 of an exact enlargement by two at an
// interior position (1 <= i <= n - 3) of a line s.
template <typename V>
inline i32 HalfwayValue(Kernel kernel, V a, V b, V c, V d) {
  // Weights -1, 5, 5, -1 over 8. A step 0, 0, 255, 255 gives (1275 - 255 + 4) >> 3 = 128; a bump
  // 0, 255, 255, 0 gives 2554 >> 3 = 319, which the horizontal pass keeps although it exceeds 8
  // bits.
  if (kernel == Kernel::kCubic) {
    const u32 x = 5u * (static_cast<u32>(b) + static_cast<u32>(c)) - static_cast<u32>(a) -
                  static_cast<u32>(d) + 4u;
    return static_cast<i32>(x) >> 3;
  }
  // Other kernels take the mean of the two middle samples, halves upward: 10 and 13 give 12. The
  // outer two do not count.
  return static_cast<i32>(static_cast<u32>(b) + static_cast<u32>(c) + 1u) >> 1;
}

// Horizontal shortcut for an exact enlargement by two: even outputs copy,
// interior odd outputs use the four-tap half-way value, the first and last
// two odd outputs their weights.
template <int kBytes>
template <typename S>
void CFixedResamplerBase<kBytes>::ResampleRowsByTwo(const PlaneRef& source) {
  Work* work = WorkData();
  const std::ptrdiff_t rows = source.height;
  const std::ptrdiff_t ps = source.pixel_step;
  const i32 n = source.width;
  const u32 outputs = plan_x_.outputs();
  for (std::ptrdiff_t r = 0; r < rows; ++r) {
    const u8* row = source.Row(r);
    auto s = [&](i32 i) { return static_cast<i32>(Load<S>(row + ps * i)); };
    Work* out = work + r;
    for (u32 o = 0; o < outputs; ++o, out += rows) {
      const i32 i = static_cast<i32>(o >> 1);
      i32 v;
      if ((o & 1) == 0) {
        v = s(i);
      } else if (i >= 1 && i <= n - 3) {
        // The bounds keep i - 1 and i + 2 inside the line. For n = 5 they admit i = 1 and 2, which
        // are outputs 3 and 5; below n = 4 no output qualifies.
        v = HalfwayValue(kernel_, s(i - 1), s(i), s(i + 1), s(i + 2));
      } else {
        // Near the ends the plan's span decides which samples count, so Process must build the
        // plans for doubling as well.
        const TapSpan& span = plan_x_.span(o);
        const i16* w = plan_x_.weights(o);
        u32 acc = 0;
        for (i32 k = 0; k < span.count; ++k)
          acc += static_cast<u32>(static_cast<i32>(w[k]) * s(span.first + k));
        v = RoundShift(acc);
      }
      *out = static_cast<Work>(v);
    }
  }
}

// General vertical pass: target[i][j] = clamp((sum_k w_ik work[j][first +
// k] + 2048) >> 12).
template <int kBytes>
template <typename S>
void CFixedResamplerBase<kBytes>::ResampleColumnsPlain(const PlaneRef& target,
                                                       i32 source_rows) {
  if (columns_by_two_) return ResampleColumnsByTwo<S>(target, source_rows);
  const Work* work = WorkData();
  const std::ptrdiff_t ps = target.pixel_step;
  for (i32 i = 0; i < target.height; ++i) {
    const TapSpan& span = plan_y_.span(static_cast<u32>(i));
    const i16* w = plan_y_.weights(static_cast<u32>(i));
    u8* out = target.Row(i);
    // Starts at the first tap in target column 0; adding source_rows moves to the same tap of the
    // next column. source_rows must therefore be the row count the horizontal pass used.
    const Work* line = work + span.first;
    for (i32 j = 0; j < target.width; ++j, out += ps, line += source_rows) {
      u32 acc = 0;
      for (i32 k = 0; k < span.count; ++k)
        acc += static_cast<u32>(static_cast<i32>(w[k]) * static_cast<i32>(line[k]));
      Store<S>(out, Clamp(RoundShift(acc), range_));
    }
  }
}

// Vertical shortcut for an exact enlargement by two; every output clamped.
template <int kBytes>
template <typename S>
void CFixedResamplerBase<kBytes>::ResampleColumnsByTwo(const PlaneRef& target,
                                                       i32 source_rows) {
  const Work* work = WorkData();
  const std::ptrdiff_t ps = target.pixel_step;
  const i32 n = source_rows;
  for (i32 o = 0; o < target.height; ++o) {
    const i32 i = o >> 1;
    u8* out = target.Row(o);
    // Unlike in the general pass, line starts at row 0 of the column, so the weighted branch adds
    // span.first at each tap.
    const Work* line = work;
    if ((o & 1) == 0) {
      // A copied row is clamped too, since the horizontal pass may have left overshoot such as 319
      // in it.
      for (i32 j = 0; j < target.width; ++j, out += ps, line += source_rows)
        Store<S>(out, Clamp(line[i], range_));
    } else if (i >= 1 && i <= n - 3) {
      for (i32 j = 0; j < target.width; ++j, out += ps, line += source_rows)
        Store<S>(out, Clamp(HalfwayValue(kernel_, line[i - 1], line[i], line[i + 1], line[i + 2]),
                            range_));
    } else {
      const TapSpan& span = plan_y_.span(static_cast<u32>(o));
      const i16* w = plan_y_.weights(static_cast<u32>(o));
      for (i32 j = 0; j < target.width; ++j, out += ps, line += source_rows) {
        u32 acc = 0;
        for (i32 k = 0; k < span.count; ++k)
          acc += static_cast<u32>(static_cast<i32>(w[k]) * static_cast<i32>(line[span.first + k]));
        Store<S>(out, Clamp(RoundShift(acc), range_));
      }
    }
  }
}

template <int kBytes>
template <typename S>
void CFixedResamplerBase<kBytes>::ProcessChannel(const PlaneRef& src, const PlaneRef& dst,
                                                 bool packed) {
  // The condition is settled at compile time, so the packed calls are built just for one-byte
  // samples, whose work values are 16 bits wide. That path does not look at the shortcut flags.
  if constexpr (kBytes == 1) {
    if (packed) {
      // The whole horizontal pass, then the vertical pass in bands of work
      // rows (target columns) small enough to stay in cache while every
      // target row reads its taps from them.
      const u32 outputs = plan_x_.outputs();
      resample_internal::PackedRows8(src, plan_x_, 0, outputs, WorkData(), scratch_);
      const u32 band = static_cast<u32>(resample_internal::ColumnBand(src.height, sizeof(Work)));
      for (u32 j0 = 0; j0 < outputs; j0 += band) {
        // The last band takes what is left: 100 columns in bands of 40 give 0..39, 40..79 and
        // 80..99. The loop needs a band above 0 to advance.
        const u32 j1 = outputs - j0 > band ? j0 + band : outputs;
        resample_internal::PackedColumns8(WorkData(), src.height, plan_y_, dst,
                                          static_cast<i32>(range_.lo), static_cast<i32>(range_.hi),
                                          static_cast<i32>(j0), static_cast<i32>(j1));
      }
      return;
    }
  }
  ResampleRowsPlain<S>(src);
  ResampleColumnsPlain<S>(dst, src.height);
}

template <int kBytes>
Status CFixedResamplerBase<kBytes>::Process(const ImageView& source, const ImageView& target) {
  const i32 tw = target.rect.Width();
  const i32 th = target.rect.Height();
  // A target without samples leaves nothing to do and counts as success, before the views are
  // checked.
  if (tw == 0 || th == 0 || target.buffer == nullptr) return kStatusOk;
  const Status check = resample_internal::CheckViews(source, target, kBytes);
  if (check.failed()) return check;
  const i32 sw = source.rect.Width();
  const i32 sh = source.rect.Height();

  const AxisParams<float> ax = resample_internal::AxisOf<float>(sw, tw, *this);
  const AxisParams<float> ay = resample_internal::AxisOf<float>(sh, th, *this);
  range_ = resample_internal::RangeOfView(source);
  kernel_ = KernelKind();
  // The shortcut needs the step of exactly one half and a target extent of
  // exactly twice the source (the same thing below 2^24 samples).
  rows_by_two_ = ax.step == 0.5f && static_cast<i64>(tw) == 2 * static_cast<i64>(sw);
  columns_by_two_ = ay.step == 0.5f && static_cast<i64>(th) == 2 * static_cast<i64>(sh);

  // Read as top, left, bottom, right, this is tw lines of sh values, one line per target column.
  // Buffers and plans come before the channel loop, so a failure here leaves the target untouched.
  Status s = EnsureWorkBuffer(Rect(0, 0, tw, sh));
  if (s.failed()) return s;
  s = plan_x_.BuildFixed(kernel_, ax);
  if (s.failed()) return s;
  s = plan_y_.BuildFixed(kernel_, ay);
  if (s.failed()) return s;
  const bool packed = kBytes == 1 && HasMMX() != 0;
  if (packed) {
    s = EnsureScratch(resample_internal::PackedRowsScratch(sw));
    if (s.failed()) return s;
  }

  const bool is_signed = source.buffer != nullptr && source.buffer->bits() < 0;
  for (u16 c = 0; c < source.channel_count; ++c) {
    const PlaneRef src = PlaneOf(source, c);
    const PlaneRef dst = PlaneOf(target, c);
    if (dst.top == nullptr) continue;
    if constexpr (kBytes == 1) {
      ProcessChannel<u8>(src, dst, packed);
    } else if (is_signed) {
      ProcessChannel<i16>(src, dst, false);
    } else {
      ProcessChannel<u16>(src, dst, false);
    }
  }
  return kStatusOk;
}

// Method 1: cubic kernel, support max(2 step, 2).
template <int kBytes>
class CCubicFixedResampler final : public CFixedResamplerBase<kBytes> {
 public:
  float FilterSupport(float step) const override {
    // Reducing by three has step 3 and support 6; an enlargement, with its step below 1, stays at
    // 2.
    const float s = 2.0f * step;
    return s > 2.0f ? s : 2.0f;
  }
  Kernel KernelKind() const override { return Kernel::kCubic; }
};

// Method 3: narrow kernel, support 2.
template <int kBytes>
class CNarrowFixedResampler final : public CFixedResamplerBase<kBytes> {
 public:
  // Unlike the cubic support, this does not grow when the image shrinks.
  float FilterSupport(float) const override { return 2.0f; }
  Kernel KernelKind() const override { return Kernel::kNarrow; }
};

}  // namespace

// Other methods and widths, such as method 2 or 4-byte samples, yield null, so callers must test
// the result. bytes_per_sample has to suit the views given to Process later, which passes that
// width to its view check.
CImageOp* NewFixedResampler(u32 method, u16 bytes_per_sample) {
  if (method == 1) {
    if (bytes_per_sample == 1) return New<CCubicFixedResampler<1>>();
    if (bytes_per_sample == 2) return New<CCubicFixedResampler<2>>();
  } else if (method == 3) {
    if (bytes_per_sample == 1) return New<CNarrowFixedResampler<1>>();
    if (bytes_per_sample == 2) return New<CNarrowFixedResampler<2>>();
  }
  return nullptr;
}

}  // namespace vx
