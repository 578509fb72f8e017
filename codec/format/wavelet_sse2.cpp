// SSE2 inverse lifting: eight samples per step, bit-exact with the line
// filter. The 16-bit arithmetic reproduces the wrapped 32-bit steps exactly:
//   (x + y + 1) >> 2  = floor(floor((x + y + 1) / 2) / 2), where the inner
//                       rounded average is taken unsigned on x, y biased by
//                       0x8000 (pavgw) and never overflows;
//   (d + 1) >> 1      = (d >> 1) + (d & 1).
#include "format/lifting_filter.h"
#include "format/wavelet_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace vx::wavelet_internal {

namespace {

inline i16 Wrap16(i32 v) {
  u32 u = static_cast<u32>(v) & 0xFFFFu;
  return static_cast<i16>(u >= 0x8000u ? static_cast<i32>(u) - 0x10000 : static_cast<i32>(u));
}

inline __m128i Load(const i16* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(i16* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// floor((x + y + 1) / 4) of signed 16-bit lanes.
inline __m128i RoundedQuarterSum(__m128i x, __m128i y) {
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i avg = _mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(x, bias), _mm_xor_si128(y, bias)), bias);
  return _mm_srai_epi16(avg, 1);
}

// a = s + ((d + 1) >> 1), b = a - d.
inline void Unlift(__m128i s, __m128i d, __m128i* a, __m128i* b) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i half = _mm_add_epi16(_mm_srai_epi16(d, 1), _mm_and_si128(d, one));
  *a = _mm_add_epi16(s, half);
  *b = _mm_sub_epi16(*a, d);
}

// The scalar step for one pair k of a contiguous line (s, d halves of h).
inline void UnliftScalar(const i16* s, const i16* d, u32 h, u32 k, i16* out) {
  auto D = [s](u32 i) -> i32 { return Wrap16(static_cast<i32>(s[i]) - s[i + 1]); };
  i32 corr;
  if (k == 0) {
    corr = D(0) >> 2;
  } else if (k + 1 == h) {
    corr = D(h - 2) >> 2;
  } else {
    corr = (D(k - 1) + D(k) + 1) >> 2;
  }
  const i32 dk = Wrap16(d[k] + corr);
  const i16 a = Wrap16(s[k] + ((dk + 1) >> 1));
  out[0] = a;
  out[1] = Wrap16(static_cast<i32>(a) - dk);
}

void InverseRow(i16* row, u32 w, i16* line) {
  const u32 h = w / 2;
  std::memcpy(line, row, static_cast<std::size_t>(w) * sizeof(i16));
  const i16* s = line;
  const i16* d = line + h;
  UnliftScalar(s, d, h, 0, row);
  u32 k = 1;
  // Pairs 1 .. h - 2 use the middle rule; eight at a time while the loads
  // of s[k + 8] stay inside the line.
  for (; k + 8 <= h - 1; k += 8) {
    const __m128i sp = Load(s + k - 1);
    const __m128i sc = Load(s + k);
    const __m128i sn = Load(s + k + 1);
    const __m128i corr = RoundedQuarterSum(_mm_sub_epi16(sp, sc), _mm_sub_epi16(sc, sn));
    const __m128i dk = _mm_add_epi16(Load(d + k), corr);
    __m128i a, b;
    Unlift(sc, dk, &a, &b);
    Store(row + 2 * k, _mm_unpacklo_epi16(a, b));
    Store(row + 2 * k + 8, _mm_unpackhi_epi16(a, b));
  }
  for (; k < h; ++k) UnliftScalar(s, d, h, k, row + 2 * k);
}

inline i16* RowAt(u8* origin, std::ptrdiff_t row_step, u32 r) {
  return reinterpret_cast<i16*>(origin + static_cast<std::ptrdiff_t>(r) * row_step);
}

// Eight adjacent columns starting at col.
void InverseColumns8(u8* origin, std::ptrdiff_t row_step, u32 col, u32 h, i16* strip) {
  for (u32 r = 0; r < h; ++r) Store(strip + 8 * r, Load(RowAt(origin, row_step, r) + col));
  const u32 half = h / 2;
  const i16* s = strip;
  const i16* d = strip + 8 * static_cast<std::size_t>(half);
  __m128i prev = _mm_sub_epi16(Load(s), Load(s + 8));  // D[0]
  for (u32 k = 0; k < half; ++k) {
    const __m128i sk = Load(s + 8 * k);
    __m128i corr;
    if (k == 0) {
      corr = _mm_srai_epi16(prev, 2);
    } else if (k + 1 == half) {
      corr = _mm_srai_epi16(prev, 2);  // D[h - 2]
    } else {
      const __m128i cur = _mm_sub_epi16(sk, Load(s + 8 * (k + 1)));
      corr = RoundedQuarterSum(prev, cur);
      prev = cur;
    }
    const __m128i dk = _mm_add_epi16(Load(d + 8 * k), corr);
    __m128i a, b;
    Unlift(sk, dk, &a, &b);
    Store(RowAt(origin, row_step, 2 * k) + col, a);
    Store(RowAt(origin, row_step, 2 * k + 1) + col, b);
  }
}

// One column through the scalar line steps.
void InverseColumn(u8* origin, std::ptrdiff_t row_step, u32 col, u32 h, i16* strip) {
  for (u32 r = 0; r < h; ++r) strip[r] = RowAt(origin, row_step, r)[col];
  LiftInverseLine(strip, strip + h, h);
  for (u32 r = 0; r < h; ++r) RowAt(origin, row_step, r)[col] = strip[h + r];
}

void InverseLevel(u8* origin, std::ptrdiff_t row_step, u32 w, u32 h, i16* strip, i16* line) {
  for (u32 r = 0; r < h; ++r) InverseRow(RowAt(origin, row_step, r), w, line);
  u32 x = 0;
  for (; x + 8 <= w; x += 8) InverseColumns8(origin, row_step, x, h, strip);
  for (; x < w; ++x) InverseColumn(origin, row_step, x, h, strip);
}

}  // namespace

InverseLevelKernel Sse2InverseLevel() { return &InverseLevel; }

}  // namespace vx::wavelet_internal

#else

namespace vx::wavelet_internal {
InverseLevelKernel Sse2InverseLevel() { return nullptr; }
}  // namespace vx::wavelet_internal

#endif
