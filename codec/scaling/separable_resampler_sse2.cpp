// SSE2 forms of the floating-point resampler's passes for 1-byte samples.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "scaling/separable_resampler_simd.h"

namespace vx::resample_internal {
namespace {

// Eight rows fill the four two-double sums in FloatRows8. The same number is the stride of the
// scratch buffer, so changing it means changing the loads and stores there as well.
constexpr i32 kBlockRows = 8;  // source rows per horizontal block

// Widens columns x0 .. x0 + n - 1 of rows r0 .. r0 + nrows - 1 to
// scratch[x * 8 + rr] (missing rows 0).
void Gather(const PlaneRef& source, i32 r0, i32 nrows, i32 x0, i32 n, double* scratch) {
  // The block is transposed so that the eight rows of one source column lie together. Row 2 of
  // gathered column 5 goes to scratch[42].
  const std::ptrdiff_t ps = source.pixel_step;
  for (i32 rr = 0; rr < kBlockRows; ++rr) {
    double* t = scratch + rr;
    // FloatRows8 computes eight rows even for a short block. Zeros keep it from reading stale
    // scratch, and the results for these rows are not copied out.
    if (rr < nrows) {
      const u8* p = source.Row(r0 + rr) + ps * x0;
      for (i32 x = 0; x < n; ++x, p += ps) t[static_cast<std::ptrdiff_t>(x) * kBlockRows] = *p;
    } else {
      for (i32 x = 0; x < n; ++x) t[static_cast<std::ptrdiff_t>(x) * kBlockRows] = 0.0;
    }
  }
}

}  // namespace

// One block for each source column plus a spare one, so even a width of 0 yields 8 doubles. Width
// 25 needs 208.
std::size_t FloatRowsScratch(i32 source_width) {
  return static_cast<std::size_t>(source_width > 0 ? source_width : 0) * kBlockRows + kBlockRows;
}

void FloatRows8(const PlaneRef& source, const CWeightPlan<float>& plan, u32 j_begin, u32 j_end,
                float* work, double* scratch) {
  const i32 rows = source.height;
  const u32 outputs = j_end < plan.outputs() ? j_end : plan.outputs();
  if (rows <= 0 || j_begin >= outputs) return;
  // Only the source columns the band's taps reach.
  i32 a = INT32_MAX, b = 0;
  // Finds the union of the spans. Taps 3 to 6 and 5 to 9 give a = 3 and b = 10, so seven columns
  // are gathered.
  for (u32 j = j_begin; j < outputs; ++j) {
    const TapSpan& span = plan.span(j);
    if (span.count == 0) continue;
    if (span.first < a) a = span.first;
    if (span.first + span.count > b) b = span.first + span.count;
  }
  // When no output has taps, a still holds INT32_MAX; resetting both makes b - a zero and Gather
  // copies nothing.
  if (a > b) a = b = 0;
  for (i32 r0 = 0; r0 < rows; r0 += kBlockRows) {
    const i32 nrows = rows - r0 < kBlockRows ? rows - r0 : kBlockRows;
    Gather(source, r0, nrows, a, b - a, scratch);
    float* out = work + r0 + static_cast<std::ptrdiff_t>(rows) * j_begin;
    for (u32 j = j_begin; j < outputs; ++j, out += rows) {
      const TapSpan& span = plan.span(j);
      const float* w = plan.weights(j);
      // Scratch column 0 is source column a, so the first tap is offset by it. A span without taps
      // points at the start, and the tap loop does not read it.
      const double* c =
          scratch + static_cast<std::ptrdiff_t>(span.count > 0 ? span.first - a : 0) * kBlockRows;
      __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
      for (i32 k = 0; k < span.count; ++k, c += kBlockRows) {
        const __m128d wv = _mm_set1_pd(static_cast<double>(w[k]));
        a0 = _mm_add_pd(a0, _mm_mul_pd(wv, _mm_loadu_pd(c)));
        a1 = _mm_add_pd(a1, _mm_mul_pd(wv, _mm_loadu_pd(c + 2)));
        a2 = _mm_add_pd(a2, _mm_mul_pd(wv, _mm_loadu_pd(c + 4)));
        a3 = _mm_add_pd(a3, _mm_mul_pd(wv, _mm_loadu_pd(c + 6)));
      }
      const __m128d nv = _mm_set1_pd(static_cast<double>(plan.norm(j)));
      // The norm is applied in double and only then narrowed to float, in the same order as the
      // plain loops. Narrowing earlier would change low bits.
      const __m128 lo = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(nv, a0)), _mm_cvtpd_ps(_mm_mul_pd(nv, a1)));
      const __m128 hi = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(nv, a2)), _mm_cvtpd_ps(_mm_mul_pd(nv, a3)));
      if (nrows == kBlockRows) {
        _mm_storeu_ps(out, lo);
        _mm_storeu_ps(out + 4, hi);
      } else {
        // A short block must not store all eight values. With 20 rows, the block from row 16 would
        // spill over rows 0 to 3 of the next target column, already finished in the first block.
        alignas(16) float tmp[kBlockRows];
        _mm_store_ps(tmp, lo);
        _mm_store_ps(tmp + 4, hi);
        std::memcpy(out, tmp, sizeof(float) * static_cast<std::size_t>(nrows));
      }
    }
  }
}

namespace {

// floor(v + 0.5) of two doubles as 32-bit integers; v is first limited to
// +-2^30, beyond which every sample clamps anyway.
inline __m128i RoundHalfUp(__m128d v) {
  const __m128d limit = _mm_set1_pd(1073741824.0);
  __m128d t = _mm_add_pd(v, _mm_set1_pd(0.5));
  // The conversion below returns the most negative integer for values out of range, so a large
  // positive sum would end up at the lower limit without this.
  t = _mm_min_pd(_mm_max_pd(t, _mm_sub_pd(_mm_setzero_pd(), limit)), limit);
  const __m128i q = _mm_cvttpd_epi32(t);  // toward zero
  // One less where truncation went up (negative non-integers).
  const __m128d back = _mm_cvtepi32_pd(q);
  // For v = -2.3, t is -1.8 and truncates to -1. Since -1 > -1.8, the all-ones mask, which is -1
  // as an integer, brings the result down to -2.
  const __m128i up = _mm_castpd_si128(_mm_cmpgt_pd(back, t));
  // Moves each 64-bit mask's low half under its integer in q. The two upper lanes carry no result,
  // and the caller takes only the lower two.
  const __m128i up32 = _mm_shuffle_epi32(up, _MM_SHUFFLE(3, 3, 2, 0));
  return _mm_add_epi32(q, up32);
}

}  // namespace

void FloatColumns8(const float* work, i32 work_row, const CWeightPlan<float>& plan,
                   const PlaneRef& target, i32 lo, i32 hi, i32 j_begin, i32 j_end) {
  if (j_end > target.width) j_end = target.width;
  if (j_begin >= j_end) return;
  // Rounds the band's width down to a multiple of four, counted from j_begin. A band from 48 to 58
  // is packed up to 56, and the last two columns go through the plain loop.
  const i32 packed_end = j_begin + ((j_end - j_begin) & ~3);
  const std::ptrdiff_t ps = target.pixel_step;
  const std::ptrdiff_t wr = work_row;
  const __m128i vlo = _mm_set1_epi16(static_cast<i16>(lo));
  const __m128i vhi = _mm_set1_epi16(static_cast<i16>(hi));
  const __m128i mask = _mm_set1_epi16(0xFF);
  // False for signed samples, whose low bytes have to survive the unsigned packing below.
  const bool byte_range = lo >= 0 && hi <= 255;
  for (i32 i = 0; i < target.height; ++i) {
    const TapSpan& span = plan.span(static_cast<u32>(i));
    const float* w = plan.weights(static_cast<u32>(i));
    const double norm = static_cast<double>(plan.norm(static_cast<u32>(i)));
    const __m128d nv = _mm_set1_pd(norm);
    u8* out = target.Row(i);
    for (i32 j = j_begin; j < packed_end; j += 4) {
      // Four target columns side by side, each summed in tap order.
      const float* l0 = work + wr * j + span.first;
      const float* l1 = l0 + wr;
      const float* l2 = l1 + wr;
      const float* l3 = l2 + wr;
      __m128d a01 = _mm_setzero_pd(), a23 = a01;
      for (i32 k = 0; k < span.count; ++k) {
        const __m128d wv = _mm_set1_pd(static_cast<double>(w[k]));
        // Each load reads a single float, so nothing past the span is touched. The pair holds the
        // same tap of two neighbouring target columns.
        const __m128 x01 = _mm_unpacklo_ps(_mm_load_ss(l0 + k), _mm_load_ss(l1 + k));
        const __m128 x23 = _mm_unpacklo_ps(_mm_load_ss(l2 + k), _mm_load_ss(l3 + k));
        a01 = _mm_add_pd(a01, _mm_mul_pd(wv, _mm_cvtps_pd(x01)));
        a23 = _mm_add_pd(a23, _mm_mul_pd(wv, _mm_cvtps_pd(x23)));
      }
      const __m128i q01 = RoundHalfUp(_mm_mul_pd(nv, a01));
      const __m128i q23 = RoundHalfUp(_mm_mul_pd(nv, a23));
      // Packing to 16 bits saturates instead of wrapping: 100000 becomes 32767, which then clamps
      // to the upper limit.
      __m128i v = _mm_packs_epi32(_mm_unpacklo_epi64(q01, q23), _mm_setzero_si128());
      v = _mm_min_epi16(_mm_max_epi16(v, vlo), vhi);
      // Unsigned packing would turn -5 into 0. Masking first leaves 251, the byte that represents
      // -5.
      if (!byte_range) v = _mm_and_si128(v, mask);
      const __m128i bytes = _mm_packus_epi16(v, v);
      const u32 four = static_cast<u32>(_mm_cvtsi128_si32(bytes));
      u8* o = out + ps * j;
      // Adjacent samples are written as one group, while a wider pixel step has to skip the bytes
      // of other channels between them.
      if (ps == 1) {
        std::memcpy(o, &four, 4);
      } else {
        o[0] = static_cast<u8>(four);
        o[ps] = static_cast<u8>(four >> 8);
        o[2 * ps] = static_cast<u8>(four >> 16);
        o[3 * ps] = static_cast<u8>(four >> 24);
      }
    }
    // The remaining columns use the same tap order and rounding, so where a band ends does not
    // affect the values.
    for (i32 j = packed_end; j < j_end; ++j) {
      const float* line = work + wr * j + span.first;
      double acc = 0.0;
      for (i32 k = 0; k < span.count; ++k)
        acc += static_cast<double>(w[k]) * static_cast<double>(line[k]);
      const double v = std::floor(norm * acc + 0.5);
      out[ps * j] = static_cast<u8>(v <= lo ? lo : v >= hi ? hi : static_cast<i32>(v));
    }
  }
}

}  // namespace vx::resample_internal
