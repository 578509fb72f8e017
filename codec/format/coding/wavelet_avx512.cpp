// AVX-512 (BW) inverse lifting: thirty-two samples per step, bit-exact with
// the line filter; the same arithmetic and single pass as the AVX2 kernel
// (wavelet_avx2.cpp), on 512-bit vectors. Levels narrower than 64 samples
// go to the AVX2 kernel. Compiled for AVX-512 only inside this file and used
// only when the processor reports AVX-512 BW and VL.
#include <algorithm>
#include <cstddef>

#include "format/coding/lifting_filter.h"
#include "format/coding/wavelet_kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl")
#endif

namespace vx::wavelet_internal {

namespace {

inline __m512i Load(const i16* p) { return _mm512_loadu_si512(p); }
inline void Store(i16* p, __m512i v) { _mm512_storeu_si512(p, v); }

// One lifting step undone on 32 pairs, as in the AVX2 kernel: the difference
// d is corrected from the low-pass values sp, sc, sn (k - 1, k, k + 1) by
// floor((x + y + 1) / 4) of the two differences (their rounded average
// biased by 0x8000, halved), then b = s - (d >> 1) and a = b + d.
inline void Unlift(__m512i sp, __m512i sc, __m512i sn, __m512i d, __m512i* a, __m512i* b) {
  const __m512i bias = _mm512_set1_epi16(static_cast<short>(0x8000));
  const __m512i scb = _mm512_xor_si512(sc, bias);
  const __m512i avg = _mm512_avg_epu16(_mm512_sub_epi16(sp, scb), _mm512_sub_epi16(scb, sn));
  const __m512i dk = _mm512_add_epi16(d, _mm512_srai_epi16(_mm512_xor_si512(avg, bias), 1));
  *b = _mm512_sub_epi16(sc, _mm512_srai_epi16(dk, 1));
  *a = _mm512_add_epi16(*b, dk);
}

// The end rules as the middle rule with s[-1] = s[0] - 1 and
// s[h] = s[h - 1] + 1. [s0 - 1, s0 .. s30] from sc = [s0 .. s31]:
inline __m512i WithFirstPadding(__m512i sc) {
  const __m512i up = _mm512_set_epi16(30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                      15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0);
  const __m512i shifted = _mm512_permutexvar_epi16(up, sc);
  return _mm512_mask_sub_epi16(shifted, 1u, shifted, _mm512_set1_epi16(1));
}
// sn with its last lane replaced by the last lane of sc plus one.
inline __m512i WithLastPadding(__m512i sn, __m512i sc) {
  return _mm512_mask_add_epi16(sn, 1u << 31, sc, _mm512_set1_epi16(1));
}

// a0 b0 a1 b1 ... of 32 pairs as two vectors of 32 values.
inline void Interleave(__m512i a, __m512i b, __m512i* first, __m512i* second) {
  const __m512i low = _mm512_set_epi16(47, 15, 46, 14, 45, 13, 44, 12, 43, 11, 42, 10, 41, 9, 40, 8,
                                       39, 7, 38, 6, 37, 5, 36, 4, 35, 3, 34, 2, 33, 1, 32, 0);
  const __m512i high = _mm512_add_epi16(low, _mm512_set1_epi16(16));
  *first = _mm512_permutex2var_epi16(a, low, b);
  *second = _mm512_permutex2var_epi16(a, high, b);
}

// One row of h >= 32 pairs (s then d halves) undone group by group:
// sink(k, a, b) receives pairs k .. k + 31. The last group may overlap the one
// before and gives the same values again.
template <typename Sink>
inline void InverseRowGroups(const i16* s, const i16* d, u32 h, Sink sink) {
  __m512i sc = Load(s);
  __m512i sn = Load(s + 1);
  if (h == 32) sn = WithLastPadding(sn, sc);
  __m512i a, b;
  Unlift(WithFirstPadding(sc), sc, sn, Load(d), &a, &b);
  sink(0, a, b);
  // The middle groups shift their neighbours in from the vectors before and
  // after (loads one sample off would each straddle two cache lines).
  const __m512i to_prev = _mm512_set_epi16(62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49,
                                           48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35,
                                           34, 33, 32, 31);
  const __m512i to_next = _mm512_sub_epi16(to_prev, _mm512_set1_epi16(30));
  __m512i before = sc;
  u32 k = 32;
  if (k + 32 < h) sc = Load(s + k);
  for (; k + 32 < h; k += 32) {
    // s + k + 32 .. + 63 lies inside the row (k + 63 < 2h).
    const __m512i after = Load(s + k + 32);
    Unlift(_mm512_permutex2var_epi16(before, to_prev, sc), sc,
           _mm512_permutex2var_epi16(sc, to_next, after), Load(d + k), &a, &b);
    sink(k, a, b);
    before = sc;
    sc = after;
  }
  if (h > 32) {
    k = h - 32;
    sc = Load(s + k);
    Unlift(Load(s + k - 1), sc, WithLastPadding(Load(s + k + 1), sc), Load(d + k), &a, &b);
    sink(k, a, b);
  }
}

// One row of w >= 64 samples undone from row into out (no overlap).
void InverseRow(const i16* row, i16* out, u32 w) {
  InverseRowGroups(row, row + w / 2, w / 2, [out](u32 k, __m512i a, __m512i b) {
    __m512i first, second;
    Interleave(a, b, &first, &second);
    Store(out + 2 * k, first);
    Store(out + 2 * k + 32, second);
  });
}

// Output rows 2k and 2k + 1 at columns x .. x + 31 from the filtered low-pass
// rows k - 1, k, k + 1 and 32 filtered high-pass values d.
inline void ColumnVector(const i16* sp, const i16* sc, const i16* sn, __m512i d, i16* out0,
                         i16* out1, u32 x) {
  __m512i a, b;
  Unlift(Load(sp + x), Load(sc + x), Load(sn + x), d, &a, &b);
  Store(out0 + x, a);
  Store(out1 + x, b);
}

// The high-pass row k (not one of the output rows) undone group by group,
// each group's 64 columns finished at once.
void HighRowAndColumns(const i16* row, const i16* sp, const i16* sc, const i16* sn, i16* out0,
                       i16* out1, u32 w) {
  InverseRowGroups(row, row + w / 2, w / 2, [=](u32 k, __m512i a, __m512i b) {
    __m512i first, second;
    Interleave(a, b, &first, &second);
    ColumnVector(sp, sc, sn, first, out0, out1, 2 * k);
    ColumnVector(sp, sc, sn, second, out0, out1, 2 * k + 32);
  });
}

// The same from a filtered high-pass row d in a work row.
void ColumnStep(const i16* sp, const i16* sc, const i16* sn, const i16* d, i16* out0, i16* out1,
                u32 w) {
  u32 x = 0;
  for (; x + 32 <= w; x += 32) ColumnVector(sp, sc, sn, Load(d + x), out0, out1, x);
  if (x < w) ColumnVector(sp, sc, sn, Load(d + w - 32), out0, out1, w - 32);
}

// dst = src + delta over the first w values (w >= 32) of a work row.
const i16* OffsetRow(const i16* src, i16* dst, u32 w, short delta) {
  const __m512i v = _mm512_set1_epi16(delta);
  u32 x = 0;
  for (; x + 32 <= w; x += 32) Store(dst + x, _mm512_add_epi16(Load(src + x), v));
  if (x < w) Store(dst + w - 32, _mm512_add_epi16(Load(src + w - 32), v));
  return dst;
}

inline i16* RowAt(u8* origin, std::ptrdiff_t row_step, u32 r) {
  return reinterpret_cast<i16*>(origin + static_cast<std::ptrdiff_t>(r) * row_step);
}

// The single pass described in wavelet_kernels.h.
void InverseLevel(u8* origin, std::ptrdiff_t row_step, u32 w, u32 h, i16* work) {
  if (w < 64) {
    Avx2InverseLevel()(origin, row_step, w, h, work);
    return;
  }
  const u32 half = h / 2;
  const u64 stride = InverseWorkStride(w);
  i16* const ring_end = work + (InverseWorkRows(h) - 2) * stride;
  i16* const d_row = ring_end;
  i16* const edge = d_row + stride;
  auto advance = [=](i16* p) { return p + stride == ring_end ? work : p + stride; };
  // Ring slots of low-pass rows k - 1, k, k + 1 and of the next row to fill.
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
    const i16* sp = k == 0 ? OffsetRow(cur, edge, w, -1) : prev;
    const i16* sn = k + 1 == half ? OffsetRow(cur, edge, w, 1) : next;
    i16* const out0 = RowAt(origin, row_step, 2 * k);
    i16* const out1 = RowAt(origin, row_step, 2 * k + 1);
    const i16* const high = RowAt(origin, row_step, half + k);
    if (k + 1 < half) {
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
InverseLevelKernel Avx512InverseLevel() { return &InverseLevel; }
}  // namespace vx::wavelet_internal

#else

namespace vx::wavelet_internal {
InverseLevelKernel Avx512InverseLevel() { return nullptr; }
}  // namespace vx::wavelet_internal

#endif
