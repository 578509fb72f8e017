// SSE2 lifting (inverse and forward levels): eight samples per step,
// bit-exact with the line filter. The 16-bit arithmetic reproduces the wrapped 32-bit steps
// exactly:
//   (x + y + 1) >> 2  = floor(floor((x + y + 1) / 2) / 2), where the inner
//                       rounded average is taken unsigned on x, y biased by
//                       0x8000 (pavgw) and never overflows;
//   (d + 1) >> 1      = d - (d >> 1).
// The inverse level is a single pass over the plane (see wavelet_kernels.h).
#include "format/coding/lifting_filter.h"
#include "format/coding/wavelet_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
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

// One lifting step undone on eight pairs: the difference d is corrected from
// the low-pass values sp, sc, sn (k - 1, k, k + 1), then b = s - (d >> 1) and
// a = b + d, which is a = s + ((d + 1) >> 1). The two differences enter the
// rounded average biased by 0x8000, which is sp - (sc ^ 0x8000) and
// (sc ^ 0x8000) - sn.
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
// [s0 - 1, s0 .. s6] from sc = [s0 .. s7].
inline __m128i WithFirstPadding(__m128i sc) {
  const __m128i first = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
  return _mm_or_si128(_mm_slli_si128(sc, 2),
                      _mm_and_si128(_mm_sub_epi16(sc, _mm_set1_epi16(1)), first));
}
// sn with its last lane replaced by the last lane of sc plus one.
inline __m128i WithLastPadding(__m128i sn, __m128i sc) {
  const __m128i last = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1);
  return _mm_or_si128(_mm_andnot_si128(last, sn),
                      _mm_and_si128(_mm_add_epi16(sc, _mm_set1_epi16(1)), last));
}

// A row of 8 samples (4 pairs) in one vector: s in lanes 0-3, d in 4-7.
inline void InverseRow4Pairs(const i16* row, i16* out) {
  const __m128i sc = Load(row);
  const __m128i last = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, 0);
  const __m128i sn = _mm_or_si128(_mm_andnot_si128(last, _mm_srli_si128(sc, 2)),
                                  _mm_and_si128(_mm_add_epi16(sc, _mm_set1_epi16(1)), last));
  __m128i a, b;
  Unlift(WithFirstPadding(sc), sc, sn, _mm_srli_si128(sc, 8), &a, &b);
  Store(out, _mm_unpacklo_epi16(a, b));
}

// One row of h >= 8 pairs (s then d halves) undone group by group:
// sink(k, a, b) receives pairs k .. k + 7. The last group may overlap the one
// before and gives the same values again.
template <typename Sink>
inline void InverseRowGroups(const i16* s, const i16* d, u32 h, Sink sink) {
  __m128i sc = Load(s);
  __m128i sn = Load(s + 1);
  if (h == 8) sn = WithLastPadding(sn, sc);
  __m128i a, b;
  Unlift(WithFirstPadding(sc), sc, sn, Load(d), &a, &b);
  sink(0, a, b);
  u32 k = 8;
  for (; k + 8 < h; k += 8) {
    Unlift(Load(s + k - 1), Load(s + k), Load(s + k + 1), Load(d + k), &a, &b);
    sink(k, a, b);
  }
  if (h > 8) {
    k = h - 8;
    sc = Load(s + k);
    Unlift(Load(s + k - 1), sc, WithLastPadding(Load(s + k + 1), sc), Load(d + k), &a, &b);
    sink(k, a, b);
  }
}

// One row of w samples undone from row into out, which does not overlap it.
void InverseRow(const i16* row, i16* out, u32 w) {
  const u32 h = w / 2;
  if (h >= 8) {
    InverseRowGroups(row, row + h, h, [out](u32 k, __m128i a, __m128i b) {
      Store(out + 2 * k, _mm_unpacklo_epi16(a, b));
      Store(out + 2 * k + 8, _mm_unpackhi_epi16(a, b));
    });
  } else if (h == 4) {
    InverseRow4Pairs(row, out);
  } else {
    LiftInverseLine(row, out, w);
  }
}

// Output rows 2k and 2k + 1 at columns x .. x + 7 from the filtered low-pass
// rows k - 1, k, k + 1 and eight filtered high-pass values d.
inline void ColumnVector(const i16* sp, const i16* sc, const i16* sn, __m128i d, i16* out0,
                         i16* out1, u32 x) {
  __m128i a, b;
  Unlift(Load(sp + x), Load(sc + x), Load(sn + x), d, &a, &b);
  Store(out0 + x, a);
  Store(out1 + x, b);
}

// The high-pass row k (at least 16 samples, not one of the output rows)
// undone group by group, each group's 16 columns finished at once.
void HighRowAndColumns(const i16* row, const i16* sp, const i16* sc, const i16* sn, i16* out0,
                       i16* out1, u32 w) {
  InverseRowGroups(row, row + w / 2, w / 2, [=](u32 k, __m128i a, __m128i b) {
    ColumnVector(sp, sc, sn, _mm_unpacklo_epi16(a, b), out0, out1, 2 * k);
    ColumnVector(sp, sc, sn, _mm_unpackhi_epi16(a, b), out0, out1, 2 * k + 8);
  });
}

// Output rows 2k and 2k + 1 from the filtered low-pass rows k - 1, k, k + 1
// and the filtered high-pass row k (all in work rows).
void ColumnStep(const i16* sp, const i16* sc, const i16* sn, const i16* d, i16* out0, i16* out1,
                u32 w) {
  if (w < 8) {
    for (u32 x = 0; x < w; ++x) {
      const i32 corr = (Wrap16(sp[x] - sc[x]) + Wrap16(sc[x] - sn[x]) + 1) >> 2;
      const i32 dk = Wrap16(d[x] + corr);
      const i16 a = Wrap16(sc[x] + ((dk + 1) >> 1));
      out0[x] = a;
      out1[x] = Wrap16(a - dk);
    }
    return;
  }
  u32 x = 0;
  for (; x + 8 <= w; x += 8) ColumnVector(sp, sc, sn, Load(d + x), out0, out1, x);
  if (x < w) ColumnVector(sp, sc, sn, Load(d + w - 8), out0, out1, w - 8);
}

// dst = src + delta over a whole work row.
const i16* OffsetRow(const i16* src, i16* dst, u64 stride, short delta) {
  const __m128i v = _mm_set1_epi16(delta);
  for (u64 x = 0; x < stride; x += 8) Store(dst + x, _mm_add_epi16(Load(src + x), v));
  return dst;
}

inline i16* RowAt(u8* origin, std::ptrdiff_t row_step, u32 r) {
  return reinterpret_cast<i16*>(origin + static_cast<std::ptrdiff_t>(r) * row_step);
}

// The single pass described in wavelet_kernels.h.
void InverseLevel(u8* origin, std::ptrdiff_t row_step, u32 w, u32 h, i16* work) {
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
    const i16* sp = k == 0 ? OffsetRow(cur, edge, stride, -1) : prev;
    const i16* sn = k + 1 == half ? OffsetRow(cur, edge, stride, 1) : next;
    i16* const out0 = RowAt(origin, row_step, 2 * k);
    i16* const out1 = RowAt(origin, row_step, 2 * k + 1);
    const i16* const high = RowAt(origin, row_step, half + k);
    if (w >= 16 && k + 1 < half) {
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
ForwardLevelKernel Sse2ForwardLevel() { return &ForwardLevel; }

}  // namespace vx::wavelet_internal

#else

namespace vx::wavelet_internal {
InverseLevelKernel Sse2InverseLevel() { return nullptr; }
ForwardLevelKernel Sse2ForwardLevel() { return nullptr; }
}  // namespace vx::wavelet_internal

#endif
