/*
 * Resamples images in two passes with floating-point weights, first along rows into a work buffer
 * and then along columns into the target. Process derives both axes' parameters, builds one weight
 * plan for each, sizes the buffers and then runs the passes channel by channel. The plans and the
 * work buffer are shared by the channels, so each channel's vertical pass must finish before the
 * next horizontal pass overwrites the work. Derived classes supply just the kernel and its
 * support, and one-byte samples take the packed passes in place of the template loops.
 */
#include "scaling/separable_resampler.h"

#include <cmath>
#include <type_traits>

#include "imagemodel/alloc.h"
#include "imagemodel/sample_buffer.h"
#include "scaling/resample_plane.h"
#include "scaling/resample_taps.h"
#include "scaling/separable_resampler_simd.h"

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

// Steps, scales, weights and work samples: single precision for 1-byte
// samples, double otherwise.
template <int kBytes>
using NumberOf = std::conditional_t<kBytes == 1, float, double>;

// The base template takes the number type for steps and weights from the sample width. Process is
// written once here and reaches the derived kernels through the virtual functions, which are
// called while the plans are set up and not for each sample.
template <int kBytes>
class CResamplerBase
    : public resample_internal::CTwoPassResampler<NumberOf<kBytes>, double, NumberOf<kBytes>> {
  using Base = resample_internal::CTwoPassResampler<NumberOf<kBytes>, double, NumberOf<kBytes>>;

 public:
  using Number = NumberOf<kBytes>;

  Status Process(const ImageView& source, const ImageView& target) override;

  // The scale is min(1 / step, 1), so the kernel is stretched only when reducing: step 4 gives
  // 0.25, while step 0.5 would give 2 and is held at 1.
  virtual Number FilterScale(Number step) const {
    const Number inv = Number(1) / step;
    return inv < Number(1) ? inv : Number(1);
  }
  virtual Number FilterSupport(Number step) const = 0;
  virtual Kernel KernelKind() const = 0;

 private:
  using Base::EnsureScratch;
  using Base::EnsureWorkBuffer;
  using Base::plan_x_;
  using Base::plan_y_;
  using Base::scratch_;  // packed horizontal pass (1-byte samples)
  using Base::WorkData;

  template <typename S>
  void ResampleRows(const PlaneRef& source, u32 outputs);
  template <typename S>
  void ResampleColumns(const PlaneRef& target, u32 source_rows);

  // Set by Process before any pass runs; ResampleColumns clamps to it.
  SampleRange range_;
};

// Horizontal pass: work[j][r] = norm_j * sum_k w_jk * s[r][first_j + k],
// summed in double and stored unrounded in the number type. Four rows are
// summed side by side (each in its own order) to keep the adder busy.
template <int kBytes>
template <typename S>
void CResamplerBase<kBytes>::ResampleRows(const PlaneRef& source, u32 outputs) {
  // Target column j occupies the `rows` consecutive numbers from work[j * rows]. The vertical pass
  // therefore finds its taps next to each other in memory.
  Number* work = WorkData();
  const std::ptrdiff_t rows = source.height;
  const std::ptrdiff_t ps = source.pixel_step;
  std::ptrdiff_t r = 0;
  for (; r + 4 <= rows; r += 4) {
    const u8* row0 = source.Row(r);
    const std::ptrdiff_t rs = source.row_step;
    // Moving on by `rows` reaches the same source row in the next target column. With 20 rows,
    // output 2 of row 4 lands in work[44].
    Number* out = work + r;
    for (u32 j = 0; j < outputs; ++j, out += rows) {
      const TapSpan& span = plan_x_.span(j);
      const Number* w = plan_x_.weights(j);
      const u8* p = row0 + ps * span.first;
      double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
      for (i32 k = 0; k < span.count; ++k, p += ps) {
        const double wk = static_cast<double>(w[k]);
        a0 += wk * static_cast<double>(Load<S>(p));
        a1 += wk * static_cast<double>(Load<S>(p + rs));
        a2 += wk * static_cast<double>(Load<S>(p + 2 * rs));
        a3 += wk * static_cast<double>(Load<S>(p + 3 * rs));
      }
      const double norm = static_cast<double>(plan_x_.norm(j));
      out[0] = static_cast<Number>(norm * a0);
      out[1] = static_cast<Number>(norm * a1);
      out[2] = static_cast<Number>(norm * a2);
      out[3] = static_cast<Number>(norm * a3);
    }
  }
  // Handles the one to three rows left over, for example rows 8 and 9 of 10. Taps are added in the
  // same order as above, so a row's result does not depend on which loop handles it.
  for (; r < rows; ++r) {
    const u8* row = source.Row(r);
    Number* out = work + r;
    for (u32 j = 0; j < outputs; ++j, out += rows) {
      const TapSpan& span = plan_x_.span(j);
      const Number* w = plan_x_.weights(j);
      const u8* p = row + ps * span.first;
      double acc = 0.0;
      for (i32 k = 0; k < span.count; ++k, p += ps)
        acc += static_cast<double>(w[k]) * static_cast<double>(Load<S>(p));
      *out = static_cast<Number>(static_cast<double>(plan_x_.norm(j)) * acc);
    }
  }
}

// Vertical pass: target[i][j] = clamp(floor(norm_i * sum_k w_ik *
// work[j][first_i + k] + 0.5)); four columns side by side.
template <int kBytes>
template <typename S>
void CResamplerBase<kBytes>::ResampleColumns(const PlaneRef& target, u32 source_rows) {
  const Number* work = WorkData();
  const std::ptrdiff_t ps = target.pixel_step;
  const std::ptrdiff_t wr = source_rows;
  auto put = [&](u8* out, double value) {
    const double v = std::floor(value + 0.5);
    i64 q;
    // The limits are compared while the value is still a double, because converting a double
    // outside the integer's range is undefined. Halves round up: 2.5 becomes 3 and -2.5 becomes
    // -2.
    if (v <= static_cast<double>(range_.lo)) q = range_.lo;
    else if (v >= static_cast<double>(range_.hi)) q = range_.hi;
    else q = static_cast<i64>(v);
    Store<S>(out, q);
  };
  for (i32 i = 0; i < target.height; ++i) {
    const TapSpan& span = plan_y_.span(static_cast<u32>(i));
    const Number* w = plan_y_.weights(static_cast<u32>(i));
    const double norm = static_cast<double>(plan_y_.norm(static_cast<u32>(i)));
    u8* out = target.Row(i);
    // Points at the first tap of target column 0; adding wr moves to the same tap of the next
    // target column.
    const Number* line = work + span.first;
    i32 j = 0;
    for (; j + 4 <= target.width; j += 4, out += 4 * ps, line += 4 * wr) {
      double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
      for (i32 k = 0; k < span.count; ++k) {
        const double wk = static_cast<double>(w[k]);
        a0 += wk * static_cast<double>(line[k]);
        a1 += wk * static_cast<double>(line[wr + k]);
        a2 += wk * static_cast<double>(line[2 * wr + k]);
        a3 += wk * static_cast<double>(line[3 * wr + k]);
      }
      put(out, norm * a0);
      put(out + ps, norm * a1);
      put(out + 2 * ps, norm * a2);
      put(out + 3 * ps, norm * a3);
    }
    // Finishes the last target.width % 4 columns. `out` and `line` already stand at column j when
    // the loop above ends.
    for (; j < target.width; ++j, out += ps, line += wr) {
      double acc = 0.0;
      for (i32 k = 0; k < span.count; ++k)
        acc += static_cast<double>(w[k]) * static_cast<double>(line[k]);
      put(out, norm * acc);
    }
  }
}

template <int kBytes>
Status CResamplerBase<kBytes>::Process(const ImageView& source, const ImageView& target) {
  const i32 tw = target.rect.Width();
  const i32 th = target.rect.Height();
  // This test precedes CheckViews, so an empty target succeeds even when the views would not
  // match.
  if (tw == 0 || th == 0 || target.buffer == nullptr) return kStatusOk;
  const Status check = resample_internal::CheckViews(source, target, kBytes);
  if (check.failed()) return check;
  const i32 sw = source.rect.Width();
  const i32 sh = source.rect.Height();

  // AxisOf receives this object, which gives it access to the derived class's FilterScale and
  // FilterSupport.
  const AxisParams<Number> ax = resample_internal::AxisOf<Number>(sw, tw, *this);
  const AxisParams<Number> ay = resample_internal::AxisOf<Number>(sh, th, *this);
  // The clamping range comes from the source view, so the result keeps to the source depth.
  range_ = resample_internal::RangeOfView(source);

  // One number is needed for every pair of target column and source row: 50 columns from 23 rows
  // take 1150. The buffer must exist before WorkData is used below.
  Status s = EnsureWorkBuffer(Rect(0, 0, tw, sh));
  if (s.failed()) return s;
  s = plan_x_.BuildFloat(KernelKind(), ax);
  if (s.failed()) return s;
  s = plan_y_.BuildFloat(KernelKind(), ay);
  if (s.failed()) return s;
  if constexpr (kBytes == 1) {
    s = EnsureScratch(resample_internal::FloatRowsScratch(sw));
    if (s.failed()) return s;
  }

  // Without a source buffer the samples count as unsigned. The flag only matters for 2- and 4-byte
  // samples, since the packed passes take their signedness from the plane and the range.
  const bool is_signed = source.buffer != nullptr && source.buffer->bits() < 0;
  // The loop follows the source's channel count, so further target channels keep their contents.
  for (u16 c = 0; c < source.channel_count; ++c) {
    const PlaneRef src = PlaneOf(source, c);
    const PlaneRef dst = PlaneOf(target, c);
    if (dst.top == nullptr) continue;
    if constexpr (kBytes == 1) {
      // Packed passes: the same sums as ResampleRows / ResampleColumns.
      // The whole horizontal pass, then the vertical pass in bands of work
      // rows (target columns) that stay in cache.
      float* work = WorkData();
      resample_internal::FloatRows8(src, plan_x_, 0, static_cast<u32>(tw), work, scratch_);
      const u32 band = static_cast<u32>(resample_internal::ColumnBand(sh, sizeof(float)));
      for (u32 j0 = 0; j0 < static_cast<u32>(tw); j0 += band) {
        // Comparing the remaining width avoids overflow in j0 + band. With tw = 100 and a band of
        // 48, the bands are 0 to 48, 48 to 96 and 96 to 100.
        const u32 j1 = static_cast<u32>(tw) - j0 > band ? j0 + band : static_cast<u32>(tw);
        resample_internal::FloatColumns8(work, sh, plan_y_, dst, static_cast<i32>(range_.lo),
                                         static_cast<i32>(range_.hi), static_cast<i32>(j0),
                                         static_cast<i32>(j1));
      }
    } else {
      using SS = std::conditional_t<kBytes == 2, i16, i32>;
      using SU = std::conditional_t<kBytes == 2, u16, u32>;
      // Signedness picks the type for both loading and storing. Reading an unsigned 16-bit 65535
      // as i16 would turn it into -1.
      if (is_signed) {
        ResampleRows<SS>(src, static_cast<u32>(tw));
        ResampleColumns<SS>(dst, static_cast<u32>(sh));
      } else {
        ResampleRows<SU>(src, static_cast<u32>(tw));
        ResampleColumns<SU>(dst, static_cast<u32>(sh));
      }
    }
  }
  return kStatusOk;
}

// Method 0: cubic kernel, support max(2 step, 2).
template <int kBytes>
class CCubicResampler final : public CResamplerBase<kBytes> {
 public:
  using Number = typename CResamplerBase<kBytes>::Number;
  // The support grows as FilterScale shrinks. At step 3 it is 6 with scale 1/3, so their product
  // stays 2; at step 0.5 both are held, at 2 and 1.
  Number FilterSupport(Number step) const override {
    const Number s = Number(2) * step;
    return s > Number(2) ? s : Number(2);
  }
  Kernel KernelKind() const override { return Kernel::kCubic; }
};

// Method 2: narrow kernel, support 2.
template <int kBytes>
class CNarrowResampler final : public CResamplerBase<kBytes> {
 public:
  using Number = typename CResamplerBase<kBytes>::Number;
  // The step is ignored, so reducing does not widen the reach as it does for the cubic kernel.
  Number FilterSupport(Number) const override { return Number(2); }
  Kernel KernelKind() const override { return Kernel::kNarrow; }
};

template <template <int> class C>
CImageOp* NewForWidth(u16 bytes) {
  // Three bytes have no matching sample type here, so they give null just as 0 does.
  switch (bytes) {
    case 1: return New<C<1>>();
    case 2: return New<C<2>>();
    case 4: return New<C<4>>();
    default: return nullptr;
  }
}

}  // namespace

CImageOp* NewSeparableResampler(u32 method, u16 bytes_per_sample) {
  if (method == 0) return NewForWidth<CCubicResampler>(bytes_per_sample);
  if (method == 2) return NewForWidth<CNarrowResampler>(bytes_per_sample);
  return nullptr;
}

}  // namespace vx
