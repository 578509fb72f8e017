// AVX2 inverse lifting: sixteen samples per step, bit-exact with the line
// filter; the same arithmetic and single pass as the SSE2 kernel
// (wavelet_sse2.cpp), on 256-bit vectors. Compiled for AVX2 only inside this
// file and used only when the processor reports AVX2.
#include <algorithm>
#include <cstddef>

#include "format/coding/lifting_filter.h"
#include "format/coding/wavelet_kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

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
inline __m128i Load8(const i16* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(i16* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
template <typename V>
V LoadV(const i16* p);
template <>
inline __m256i LoadV<__m256i>(const i16* p) {
  return Load(p);
}
template <>
inline __m128i LoadV<__m128i>(const i16* p) {
  return Load8(p);
}

// One lifting step undone on sixteen pairs: the difference d is corrected
// from the low-pass values sp, sc, sn (k - 1, k, k + 1), then
// b = s - (d >> 1) and a = b + d, which is a = s + ((d + 1) >> 1). The two
// differences enter the rounded average biased by 0x8000, which is
// sp - (sc ^ 0x8000) and (sc ^ 0x8000) - sn.
inline void Unlift(__m256i sp, __m256i sc, __m256i sn, __m256i d, __m256i* a, __m256i* b) {
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i scb = _mm256_xor_si256(sc, bias);
  const __m256i avg = _mm256_avg_epu16(_mm256_sub_epi16(sp, scb), _mm256_sub_epi16(scb, sn));
  const __m256i dk = _mm256_add_epi16(d, _mm256_srai_epi16(_mm256_xor_si256(avg, bias), 1));
  *b = _mm256_sub_epi16(sc, _mm256_srai_epi16(dk, 1));
  *a = _mm256_add_epi16(*b, dk);
}
inline void Unlift(__m128i sp, __m128i sc, __m128i sn, __m128i d, __m128i* a, __m128i* b) {
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i scb = _mm_xor_si128(sc, bias);
  const __m128i avg = _mm_avg_epu16(_mm_sub_epi16(sp, scb), _mm_sub_epi16(scb, sn));
  const __m128i dk = _mm_add_epi16(d, _mm_srai_epi16(_mm_xor_si128(avg, bias), 1));
  *b = _mm_sub_epi16(sc, _mm_srai_epi16(dk, 1));
  *a = _mm_add_epi16(*b, dk);
}

// The end rules are the middle rule with the padding values s[-1] = s[0] - 1
// and s[h] = s[h - 1] + 1: the differences beyond the ends are then -1, and
// (-1 + D + 1) >> 2 = D >> 2.
//
// [s0 - 1, s0 .. s14] from sc = [s0 .. s15].
inline __m256i WithFirstPadding(__m256i sc) {
  const __m256i low_up = _mm256_permute2x128_si256(sc, sc, 0x08);
  const __m256i shifted = _mm256_alignr_epi8(sc, low_up, 14);
  const __m256i first = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  return _mm256_blendv_epi8(shifted, _mm256_sub_epi16(sc, _mm256_set1_epi16(1)), first);
}
// sn with its last lane replaced by the last lane of sc plus one.
inline __m256i WithLastPadding(__m256i sn, __m256i sc) {
  const __m256i last = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
  return _mm256_blendv_epi8(sn, _mm256_add_epi16(sc, _mm256_set1_epi16(1)), last);
}
inline __m128i WithFirstPadding(__m128i sc) {
  const __m128i first = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
  return _mm_blendv_epi8(_mm_slli_si128(sc, 2), _mm_sub_epi16(sc, _mm_set1_epi16(1)), first);
}
inline __m128i WithLastPadding(__m128i sn, __m128i sc) {
  const __m128i last = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1);
  return _mm_blendv_epi8(sn, _mm_add_epi16(sc, _mm_set1_epi16(1)), last);
}

// A row of 8 samples (4 pairs) in one vector: s in lanes 0-3, d in 4-7.
inline void InverseRow4Pairs(const i16* row, i16* out) {
  const __m128i sc = Load8(row);
  const __m128i last = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, 0);
  const __m128i sn = _mm_or_si128(_mm_andnot_si128(last, _mm_srli_si128(sc, 2)),
                                  _mm_and_si128(_mm_add_epi16(sc, _mm_set1_epi16(1)), last));
  __m128i a, b;
  Unlift(WithFirstPadding(sc), sc, sn, _mm_srli_si128(sc, 8), &a, &b);
  Store8(out, _mm_unpacklo_epi16(a, b));
}

// a0 b0 a1 b1 ... to out[0 .. 31].
inline void StorePairs(i16* out, __m256i a, __m256i b) {
  const __m256i lo = _mm256_unpacklo_epi16(a, b);  // pairs 0-3 | 8-11
  const __m256i hi = _mm256_unpackhi_epi16(a, b);  // pairs 4-7 | 12-15
  Store(out, _mm256_permute2x128_si256(lo, hi, 0x20));
  Store(out + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
}
inline void StorePairs(i16* out, __m128i a, __m128i b) {
  Store8(out, _mm_unpacklo_epi16(a, b));
  Store8(out + 8, _mm_unpackhi_epi16(a, b));
}

// One row of h pairs (s then d halves) undone group by group: sink(k, a, b)
// receives the outputs of pairs k .. k + N - 1. The last group may overlap
// the one before and gives the same values again.
template <typename V, u32 N, typename Sink>
inline void InverseRowGroups(const i16* s, const i16* d, u32 h, Sink sink) {
  const auto load = &LoadV<V>;
  V sc = load(s);
  V sn = load(s + 1);
  if (h == N) sn = WithLastPadding(sn, sc);
  V a, b;
  Unlift(WithFirstPadding(sc), sc, sn, load(d), &a, &b);
  sink(0, a, b);
  u32 k = N;
  for (; k + N < h; k += N) {
    Unlift(load(s + k - 1), load(s + k), load(s + k + 1), load(d + k), &a, &b);
    sink(k, a, b);
  }
  if (h > N) {
    k = h - N;
    sc = load(s + k);
    Unlift(load(s + k - 1), sc, WithLastPadding(load(s + k + 1), sc), load(d + k), &a, &b);
    sink(k, a, b);
  }
}

// One row of w samples undone from row into out, which does not overlap it.
void InverseRow(const i16* row, i16* out, u32 w) {
  const u32 h = w / 2;
  if (h >= 16) {
    InverseRowGroups<__m256i, 16>(row, row + h, h,
                                  [out](u32 k, __m256i a, __m256i b) { StorePairs(out + 2 * k, a, b); });
  } else if (h >= 8) {
    InverseRowGroups<__m128i, 8>(row, row + h, h,
                                 [out](u32 k, __m128i a, __m128i b) { StorePairs(out + 2 * k, a, b); });
  } else if (h == 4) {
    InverseRow4Pairs(row, out);
  } else {
    LiftInverseLine(row, out, w);
  }
}

// Output rows 2k and 2k + 1 at columns x .. x + 15 from the filtered low-pass
// rows k - 1, k, k + 1 and sixteen filtered high-pass values d.
inline void ColumnVector(const i16* sp, const i16* sc, const i16* sn, __m256i d, i16* out0,
                         i16* out1, u32 x) {
  __m256i a, b;
  Unlift(Load(sp + x), Load(sc + x), Load(sn + x), d, &a, &b);
  Store(out0 + x, a);
  Store(out1 + x, b);
}

// The high-pass row k (at least 32 samples, not one of the output rows)
// undone group by group, each group's 32 columns finished at once.
void HighRowAndColumns(const i16* row, const i16* sp, const i16* sc, const i16* sn, i16* out0,
                       i16* out1, u32 w) {
  const u32 h = w / 2;
  InverseRowGroups<__m256i, 16>(row, row + h, h, [=](u32 k, __m256i a, __m256i b) {
    const __m256i lo = _mm256_unpacklo_epi16(a, b);
    const __m256i hi = _mm256_unpackhi_epi16(a, b);
    ColumnVector(sp, sc, sn, _mm256_permute2x128_si256(lo, hi, 0x20), out0, out1, 2 * k);
    ColumnVector(sp, sc, sn, _mm256_permute2x128_si256(lo, hi, 0x31), out0, out1, 2 * k + 16);
  });
}

// Output rows 2k and 2k + 1 from the filtered low-pass rows k - 1, k, k + 1
// and the filtered high-pass row k (all in work rows).
void ColumnStep(const i16* sp, const i16* sc, const i16* sn, const i16* d, i16* out0, i16* out1,
                u32 w) {
  if (w >= 16) {
    u32 x = 0;
    for (; x + 16 <= w; x += 16) ColumnVector(sp, sc, sn, Load(d + x), out0, out1, x);
    if (x < w) ColumnVector(sp, sc, sn, Load(d + w - 16), out0, out1, w - 16);
  } else if (w >= 8) {
    auto step = [=](u32 x) {
      __m128i a, b;
      Unlift(Load8(sp + x), Load8(sc + x), Load8(sn + x), Load8(d + x), &a, &b);
      Store8(out0 + x, a);
      Store8(out1 + x, b);
    };
    step(0);
    if (w > 8) step(w - 8);
  } else {
    for (u32 x = 0; x < w; ++x) {
      const i32 corr = (Wrap16(sp[x] - sc[x]) + Wrap16(sc[x] - sn[x]) + 1) >> 2;
      const i32 dk = Wrap16(d[x] + corr);
      const i16 a = Wrap16(sc[x] + ((dk + 1) >> 1));
      out0[x] = a;
      out1[x] = Wrap16(a - dk);
    }
  }
}

// dst = src + delta over a whole work row.
const i16* OffsetRow(const i16* src, i16* dst, u64 stride, short delta) {
  const __m256i v = _mm256_set1_epi16(delta);
  for (u64 x = 0; x < stride; x += 16) Store(dst + x, _mm256_add_epi16(Load(src + x), v));
  return dst;
}

inline i16* RowAt(u8* origin, std::ptrdiff_t row_step, u32 r) {
  return reinterpret_cast<i16*>(origin + static_cast<std::ptrdiff_t>(r) * row_step);
}

void InverseLevel(u8* origin, std::ptrdiff_t row_step, u32 w, u32 h, i16* work) {
  const u32 half = h / 2;
  const u64 stride = InverseWorkStride(w);
  i16* const ring_end = work + (InverseWorkRows(h) - 2) * stride;
  i16* const d_row = ring_end;
  i16* const edge = d_row + stride;
  auto advance = [=](i16* p) { return p + stride == ring_end ? work : p + stride; };
  // Ring slots of low-pass rows k - 1, k, k + 1 and of the next row to read.
  i16* prev = nullptr;
  i16* cur = work;
  i16* next = advance(cur);
  i16* fill = work;
  u32 filled = 0;
  for (u32 k = 0; k < half; ++k) {
    // Rows 2k and 2k + 1 are overwritten below: filter them (and row k + 1)
    // aside first.
    for (const u32 need = std::min(half, 2 * k + 2); filled < need; ++filled) {
      InverseRow(RowAt(origin, row_step, filled), fill, w);
      fill = advance(fill);
    }
    const i16* sp = k == 0 ? OffsetRow(cur, edge, stride, -1) : prev;
    const i16* sn = k + 1 == half ? OffsetRow(cur, edge, stride, 1) : next;
    i16* const out0 = RowAt(origin, row_step, 2 * k);
    i16* const out1 = RowAt(origin, row_step, 2 * k + 1);
    const i16* const high = RowAt(origin, row_step, half + k);
    if (w >= 32 && k + 1 < half) {
      // Output row 2k + 1 is the high-pass row itself only at the last step.
      HighRowAndColumns(high, sp, cur, sn, out0, out1, w);
    } else {
      InverseRow(high, d_row, w);
      ColumnStep(sp, cur, sn, d_row, out0, out1, w);
    }
    prev = cur;
    cur = next;
    next = advance(next);
  }
}

}  // namespace

}  // namespace vx::wavelet_internal

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace vx::wavelet_internal {
InverseLevelKernel Avx2InverseLevel() { return &InverseLevel; }
}  // namespace vx::wavelet_internal

#else

namespace vx::wavelet_internal {
InverseLevelKernel Avx2InverseLevel() { return nullptr; }
}  // namespace vx::wavelet_internal

#endif
