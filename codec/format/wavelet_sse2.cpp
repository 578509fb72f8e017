// SSE2 lifting (inverse and forward levels): eight samples per step,
// bit-exact with the line filter. The 16-bit arithmetic reproduces the wrapped 32-bit steps
// exactly:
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
  const __m128i avg =
      _mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(x, bias), _mm_xor_si128(y, bias)), bias);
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

// Eight pairs from k on by the middle rule (s[k - 1] and s[k + 8] exist).
inline void UnliftRow8(const i16* s, __m128i d, u32 k, i16* row) {
  const __m128i sp = Load(s + k - 1);
  const __m128i sc = Load(s + k);
  const __m128i sn = Load(s + k + 1);
  const __m128i corr = RoundedQuarterSum(_mm_sub_epi16(sp, sc), _mm_sub_epi16(sc, sn));
  const __m128i dk = _mm_add_epi16(d, corr);
  __m128i a, b;
  Unlift(sc, dk, &a, &b);
  Store(row + 2 * k, _mm_unpacklo_epi16(a, b));
  Store(row + 2 * k + 8, _mm_unpackhi_epi16(a, b));
}

// Only the low-pass half is copied, as [s[0] - 1, s[0] .. s[h-1], s[h-1] + 1]:
// with the two padding values the differences beyond the ends are -1, and
// (-1 + D + 1) >> 2 = D >> 2 is the end rule, so every pair takes the middle
// rule. The differences are read in place: a full group writes only below
// the differences later groups read. The last group may overlap the one
// before; its differences are loaded before any group is written.
void InverseRow(i16* row, u32 w, i16* line) {
  const u32 h = w / 2;
  if (h < 8) {
    std::memcpy(line, row, static_cast<std::size_t>(w) * sizeof(i16));
    for (u32 k = 0; k < h; ++k) UnliftScalar(line, line + h, h, k, row + 2 * k);
    return;
  }
  i16* s = line + 1;
  u32 k = 0;
  for (; k + 8 <= h; k += 8) Store(s + k, Load(row + k));
  if (k < h) Store(s + h - 8, Load(row + h - 8));
  line[0] = Wrap16(s[0] - 1);
  s[h] = Wrap16(s[h - 1] + 1);
  const __m128i last_d = Load(row + w - 8);
  for (k = 0; k + 8 <= h; k += 8) UnliftRow8(s, Load(row + h + k), k, row);
  if (k < h) UnliftRow8(s, last_d, h - 8, row);
}

inline i16* RowAt(u8* origin, std::ptrdiff_t row_step, u32 r) {
  return reinterpret_cast<i16*>(origin + static_cast<std::ptrdiff_t>(r) * row_step);
}

// 8 x V adjacent columns starting at col.
template <u32 V>
void InverseColumns(u8* origin, std::ptrdiff_t row_step, u32 col, u32 h, i16* strip) {
  // The low-pass rows are copied aside between two padding rows, as for the
  // rows; output rows 2k and 2k + 1 only overwrite high-pass rows that
  // earlier pairs have used.
  constexpr u32 kStride = 8 * V;
  const u32 half = h / 2;
  i16* s = strip + kStride;
  for (u32 r = 0; r < half; ++r) {
    const i16* src = RowAt(origin, row_step, r) + col;
    for (u32 v = 0; v < V; ++v) Store(s + kStride * r + 8 * v, Load(src + 8 * v));
  }
  const __m128i one = _mm_set1_epi16(1);
  for (u32 v = 0; v < V; ++v) {
    Store(strip + 8 * v, _mm_sub_epi16(Load(s + 8 * v), one));
    Store(s + kStride * half + 8 * v, _mm_add_epi16(Load(s + kStride * (half - 1) + 8 * v), one));
  }
  for (u32 v = 0; v < V; ++v) {
    const u32 lane = 8 * v;
    __m128i sp = Load(strip + lane);
    __m128i sk = Load(s + lane);
    __m128i prev = _mm_sub_epi16(sp, sk);
    for (u32 k = 0; k < half; ++k) {
      const __m128i sn = Load(s + kStride * (k + 1) + lane);
      const __m128i cur = _mm_sub_epi16(sk, sn);
      const __m128i dk = _mm_add_epi16(Load(RowAt(origin, row_step, half + k) + col + lane),
                                       RoundedQuarterSum(prev, cur));
      __m128i a, b;
      Unlift(sk, dk, &a, &b);
      Store(RowAt(origin, row_step, 2 * k) + col + lane, a);
      Store(RowAt(origin, row_step, 2 * k + 1) + col + lane, b);
      prev = cur;
      sk = sn;
    }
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
  for (; x + 16 <= w; x += 16) InverseColumns<2>(origin, row_step, x, h, strip);
  for (; x + 8 <= w; x += 8) InverseColumns<1>(origin, row_step, x, h, strip);
  for (; x < w; ++x) InverseColumn(origin, row_step, x, h, strip);
}

// Forward level: columns, then rows. s = floor((x + y) / 2) is
// (x >> 1) + (y >> 1) + (x & y & 1), which cannot overflow; the raw
// differences wrap like the line filter's. The low-pass values are laid out
// with the same padding values as in the inverse, so that the end rules are
// the middle rule.
inline __m128i HalfSum(__m128i x, __m128i y) {
  const __m128i one = _mm_set1_epi16(1);
  return _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(x, 1), _mm_srai_epi16(y, 1)),
                       _mm_and_si128(_mm_and_si128(x, y), one));
}

// 8 x V adjacent columns: low-pass values to strip rows 1 .. half (padding
// rows 0 and half + 1), raw differences after them, then back to the plane.
template <u32 V>
void ForwardColumns(u8* origin, std::ptrdiff_t row_step, u32 col, u32 h, i16* strip) {
  constexpr u32 kStride = 8 * V;
  const u32 half = h / 2;
  i16* s = strip + kStride;
  i16* d = strip + kStride * (half + 2);
  for (u32 k = 0; k < half; ++k) {
    const i16* r0 = RowAt(origin, row_step, 2 * k) + col;
    const i16* r1 = RowAt(origin, row_step, 2 * k + 1) + col;
    for (u32 v = 0; v < V; ++v) {
      const __m128i x = Load(r0 + 8 * v);
      const __m128i y = Load(r1 + 8 * v);
      Store(s + kStride * k + 8 * v, HalfSum(x, y));
      Store(d + kStride * k + 8 * v, _mm_sub_epi16(x, y));
    }
  }
  const __m128i one = _mm_set1_epi16(1);
  for (u32 v = 0; v < V; ++v) {
    Store(strip + 8 * v, _mm_sub_epi16(Load(s + 8 * v), one));
    Store(s + kStride * half + 8 * v, _mm_add_epi16(Load(s + kStride * (half - 1) + 8 * v), one));
  }
  for (u32 k = 0; k < half; ++k) {
    i16* low = RowAt(origin, row_step, k) + col;
    i16* high = RowAt(origin, row_step, half + k) + col;
    for (u32 v = 0; v < V; ++v) {
      const __m128i sp = Load(s + kStride * k + 8 * v - kStride);
      const __m128i sk = Load(s + kStride * k + 8 * v);
      const __m128i sn = Load(s + kStride * (k + 1) + 8 * v);
      const __m128i corr = RoundedQuarterSum(_mm_sub_epi16(sp, sk), _mm_sub_epi16(sk, sn));
      Store(low + 8 * v, sk);
      Store(high + 8 * v, _mm_sub_epi16(Load(d + kStride * k + 8 * v), corr));
    }
  }
}

void ForwardColumn(u8* origin, std::ptrdiff_t row_step, u32 col, u32 h, i16* strip) {
  for (u32 r = 0; r < h; ++r) strip[r] = RowAt(origin, row_step, r)[col];
  LiftForwardLine(strip, strip + h, h);
  for (u32 r = 0; r < h; ++r) RowAt(origin, row_step, r)[col] = strip[h + r];
}

// The even and the odd samples of 16, each as 8 lanes.
inline void Deinterleave(const i16* p, __m128i* even, __m128i* odd) {
  const __m128i v0 = Load(p);
  const __m128i v1 = Load(p + 8);
  *even = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v0, 16), 16),
                          _mm_srai_epi32(_mm_slli_epi32(v1, 16), 16));
  *odd = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
}

void ForwardRow(i16* row, u32 w, i16* line) {
  const u32 h = w / 2;
  if (h < 8) {
    std::memcpy(line, row, static_cast<std::size_t>(w) * sizeof(i16));
    LiftForwardLine(line, row, w);
    return;
  }
  i16* s = line + 1;
  i16* d = s + h + 1;
  u32 k = 0;
  for (; k + 8 <= h; k += 8) {
    __m128i x, y;
    Deinterleave(row + 2 * k, &x, &y);
    Store(s + k, HalfSum(x, y));
    Store(d + k, _mm_sub_epi16(x, y));
  }
  for (; k < h; ++k) {
    const i32 x = row[2 * k];
    const i32 y = row[2 * k + 1];
    s[k] = static_cast<i16>((x + y) >> 1);
    d[k] = Wrap16(x - y);
  }
  line[0] = Wrap16(s[0] - 1);
  s[h] = Wrap16(s[h - 1] + 1);
  auto group = [s, d, row, h](u32 at) {
    const __m128i sp = Load(s + at - 1);
    const __m128i sc = Load(s + at);
    const __m128i sn = Load(s + at + 1);
    const __m128i corr = RoundedQuarterSum(_mm_sub_epi16(sp, sc), _mm_sub_epi16(sc, sn));
    Store(row + at, sc);
    Store(row + h + at, _mm_sub_epi16(Load(d + at), corr));
  };
  for (k = 0; k + 8 <= h; k += 8) group(k);
  if (k < h) group(h - 8);
}

void ForwardLevel(u8* origin, std::ptrdiff_t row_step, u32 w, u32 h, i16* strip, i16* line) {
  u32 x = 0;
  for (; x + 32 <= w; x += 32) ForwardColumns<4>(origin, row_step, x, h, strip);
  for (; x + 8 <= w; x += 8) ForwardColumns<1>(origin, row_step, x, h, strip);
  for (; x < w; ++x) ForwardColumn(origin, row_step, x, h, strip);
  for (u32 r = 0; r < h; ++r) ForwardRow(RowAt(origin, row_step, r), w, line);
}

}  // namespace

InverseLevelKernel Sse2InverseLevel() { return &InverseLevel; }
InverseLevelKernel Sse2ForwardLevel() { return &ForwardLevel; }

}  // namespace vx::wavelet_internal

#else

namespace vx::wavelet_internal {
InverseLevelKernel Sse2InverseLevel() { return nullptr; }
InverseLevelKernel Sse2ForwardLevel() { return nullptr; }
}  // namespace vx::wavelet_internal

#endif
