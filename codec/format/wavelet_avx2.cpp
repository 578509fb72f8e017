// AVX2 inverse lifting: sixteen samples per step, bit-exact with the line
// filter; the same arithmetic as the SSE2 kernel (wavelet_sse2.cpp), on
// 256-bit vectors. Compiled for AVX2 only inside this file and used only when
// the processor reports AVX2.
#include <cstddef>
#include <cstring>

#include "format/lifting_filter.h"
#include "format/wavelet_kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

namespace vx::wavelet_internal {

namespace {

inline i16 Wrap16(i32 v) {
  u32 u = static_cast<u32>(v) & 0xFFFFu;
  return static_cast<i16>(u >= 0x8000u ? static_cast<i32>(u) - 0x10000 : static_cast<i32>(u));
}

inline __m256i Load(const i16* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(i16* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

inline __m256i RoundedQuarterSum(__m256i x, __m256i y) {
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i avg = _mm256_xor_si256(
      _mm256_avg_epu16(_mm256_xor_si256(x, bias), _mm256_xor_si256(y, bias)), bias);
  return _mm256_srai_epi16(avg, 1);
}

inline void Unlift(__m256i s, __m256i d, __m256i* a, __m256i* b) {
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i half = _mm256_add_epi16(_mm256_srai_epi16(d, 1), _mm256_and_si256(d, one));
  *a = _mm256_add_epi16(s, half);
  *b = _mm256_sub_epi16(*a, d);
}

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

// Sixteen pairs from k on by the middle rule (s[k - 1] and s[k + 16] exist).
inline void UnliftRow16(const i16* s, __m256i d, u32 k, i16* row) {
  const __m256i sp = Load(s + k - 1);
  const __m256i sc = Load(s + k);
  const __m256i sn = Load(s + k + 1);
  const __m256i corr = RoundedQuarterSum(_mm256_sub_epi16(sp, sc), _mm256_sub_epi16(sc, sn));
  const __m256i dk = _mm256_add_epi16(d, corr);
  __m256i a, b;
  Unlift(sc, dk, &a, &b);
  const __m256i lo = _mm256_unpacklo_epi16(a, b);  // pairs 0-3 | 8-11
  const __m256i hi = _mm256_unpackhi_epi16(a, b);  // pairs 4-7 | 12-15
  Store(row + 2 * k, _mm256_permute2x128_si256(lo, hi, 0x20));
  Store(row + 2 * k + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
}

// Only the low-pass half is copied, as [s[0] - 1, s[0] .. s[h-1], s[h-1] + 1]:
// with the two padding values the differences beyond the ends are -1, and
// (-1 + D + 1) >> 2 = D >> 2 is the end rule, so every pair takes the middle
// rule. The differences are read in place: a full group writes only below
// the differences later groups read. The last group may overlap the one
// before; its differences are loaded before any group is written.
void InverseRow(i16* row, u32 w, i16* line) {
  const u32 h = w / 2;
  if (h < 16) {
    std::memcpy(line, row, static_cast<std::size_t>(w) * sizeof(i16));
    for (u32 k = 0; k < h; ++k) UnliftScalar(line, line + h, h, k, row + 2 * k);
    return;
  }
  i16* s = line + 1;
  u32 k = 0;
  for (; k + 16 <= h; k += 16) Store(s + k, Load(row + k));
  if (k < h) Store(s + h - 16, Load(row + h - 16));
  line[0] = Wrap16(s[0] - 1);
  s[h] = Wrap16(s[h - 1] + 1);
  const __m256i last_d = Load(row + w - 16);
  for (k = 0; k + 16 <= h; k += 16) UnliftRow16(s, Load(row + h + k), k, row);
  if (k < h) UnliftRow16(s, last_d, h - 16, row);
}

inline i16* RowAt(u8* origin, std::ptrdiff_t row_step, u32 r) {
  return reinterpret_cast<i16*>(origin + static_cast<std::ptrdiff_t>(r) * row_step);
}

// 16 x V adjacent columns starting at col.
template <u32 V>
void InverseColumns(u8* origin, std::ptrdiff_t row_step, u32 col, u32 h, i16* strip) {
  // The low-pass rows are copied aside between two padding rows, as for the
  // rows; output rows 2k and 2k + 1 only overwrite high-pass rows that
  // earlier pairs have used.
  constexpr u32 kStride = 16 * V;
  const u32 half = h / 2;
  i16* s = strip + kStride;
  for (u32 r = 0; r < half; ++r) {
    const i16* src = RowAt(origin, row_step, r) + col;
    for (u32 v = 0; v < V; ++v) Store(s + kStride * r + 16 * v, Load(src + 16 * v));
  }
  const __m256i one = _mm256_set1_epi16(1);
  for (u32 v = 0; v < V; ++v) {
    Store(strip + 16 * v, _mm256_sub_epi16(Load(s + 16 * v), one));
    Store(s + kStride * half + 16 * v,
          _mm256_add_epi16(Load(s + kStride * (half - 1) + 16 * v), one));
  }
  for (u32 v = 0; v < V; ++v) {
    const u32 lane = 16 * v;
    __m256i sp = Load(strip + lane);
    __m256i sk = Load(s + lane);
    __m256i prev = _mm256_sub_epi16(sp, sk);
    for (u32 k = 0; k < half; ++k) {
      const __m256i sn = Load(s + kStride * (k + 1) + lane);
      const __m256i cur = _mm256_sub_epi16(sk, sn);
      const __m256i dk = _mm256_add_epi16(Load(RowAt(origin, row_step, half + k) + col + lane),
                                          RoundedQuarterSum(prev, cur));
      __m256i a, b;
      Unlift(sk, dk, &a, &b);
      Store(RowAt(origin, row_step, 2 * k) + col + lane, a);
      Store(RowAt(origin, row_step, 2 * k + 1) + col + lane, b);
      prev = cur;
      sk = sn;
    }
  }
}

void InverseColumn(u8* origin, std::ptrdiff_t row_step, u32 col, u32 h, i16* strip) {
  for (u32 r = 0; r < h; ++r) strip[r] = RowAt(origin, row_step, r)[col];
  LiftInverseLine(strip, strip + h, h);
  for (u32 r = 0; r < h; ++r) RowAt(origin, row_step, r)[col] = strip[h + r];
}

void InverseLevel(u8* origin, std::ptrdiff_t row_step, u32 w, u32 h, i16* strip, i16* line) {
  for (u32 r = 0; r < h; ++r) InverseRow(RowAt(origin, row_step, r), w, line);
  u32 x = 0;
  for (; x + 16 <= w; x += 16) InverseColumns<1>(origin, row_step, x, h, strip);
  for (; x < w; ++x) InverseColumn(origin, row_step, x, h, strip);
}

}  // namespace

}  // namespace vx::wavelet_internal

#pragma GCC pop_options

namespace vx::wavelet_internal {
InverseLevelKernel Avx2InverseLevel() { return &InverseLevel; }
}  // namespace vx::wavelet_internal

#else

namespace vx::wavelet_internal {
InverseLevelKernel Avx2InverseLevel() { return nullptr; }
}  // namespace vx::wavelet_internal

#endif
