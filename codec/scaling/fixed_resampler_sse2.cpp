// SSE2 forms of the fixed-point resampler's passes for 1-byte samples.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "scaling/fixed_resampler_simd.h"

namespace vx::resample_internal {
namespace {

constexpr i32 kBlockRows = 16;  // source rows per horizontal block
constexpr i32 kPadColumns = 16;
constexpr u32 kOutputBand = 128;  // output columns per band of the horizontal pass

inline __m128i RoundShift(__m128i acc) {
  return _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(2048)), 12);
}

// The low 16 bits of each 32-bit lane as a signed value, packed to eight
// 16-bit lanes without saturation.
inline __m128i PackLow16(__m128i a, __m128i b) {
  a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
  b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
  return _mm_packs_epi32(a, b);
}

inline i32 WeightPair(const i16* w) {
  i32 v;
  std::memcpy(&v, w, sizeof v);
  return v;
}

// The scalar rule for one output (also used for leftover columns).
inline i32 ScalarTaps(const i16* line, const i16* w, i32 count) {
  u32 acc = 0;
  for (i32 k = 0; k < count; ++k)
    acc += static_cast<u32>(static_cast<i32>(w[k]) * static_cast<i32>(line[k]));
  return static_cast<i32>(acc + 2048u) >> 12;
}

// Sums the four 32-bit lanes of each of m0..m3 into one vector of four.
inline __m128i Reduce4(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  const __m128i t01 = _mm_add_epi32(_mm_unpacklo_epi32(m0, m1), _mm_unpackhi_epi32(m0, m1));
  const __m128i t23 = _mm_add_epi32(_mm_unpacklo_epi32(m2, m3), _mm_unpackhi_epi32(m2, m3));
  return _mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
}

inline int Load16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Widens eight rows, starting at row pointer p with rows rs bytes apart,
// of columns 0 .. n8 - 1 into t[x * kBlockRows + rr] (n8 a multiple of 8
// for pixel stride 1).
void Gather8(const u8* p, std::ptrdiff_t rs, std::ptrdiff_t ps, i32 n8, i16* t) {
  if (ps == 1) {
    const __m128i zero = _mm_setzero_si128();
    for (i32 x = 0; x < n8; x += 8) {
      __m128i r[8];
      for (int k = 0; k < 8; ++k)
        r[k] = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + rs * k + x)), zero);
      const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
      const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
      const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
      const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
      const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
      const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
      const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
      const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
      i16* o = t + static_cast<std::ptrdiff_t>(x) * kBlockRows;
      const __m128i cols[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4),
                               _mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5),
                               _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                               _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
      for (int q = 0; q < 8; ++q)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + q * kBlockRows), cols[q]);
    }
  } else {
    // Pixel stride of two or more: each sample is loaded with the byte after
    // it (still inside the row for every column but the last, which the
    // caller leaves out), and the pairs are cut to their low bytes. Rows are
    // addressed from the first one, so that the loop needs few registers.
    const __m128i low = _mm_set1_epi16(0xFF);
    const u8* q = p;
    for (i32 x = 0; x < n8; ++x, q += ps) {
      __m128i v = _mm_cvtsi32_si128(Load16(q));
      v = _mm_insert_epi16(v, Load16(q + rs), 1);
      v = _mm_insert_epi16(v, Load16(q + 2 * rs), 2);
      v = _mm_insert_epi16(v, Load16(q + 3 * rs), 3);
      v = _mm_insert_epi16(v, Load16(q + 4 * rs), 4);
      v = _mm_insert_epi16(v, Load16(q + 5 * rs), 5);
      v = _mm_insert_epi16(v, Load16(q + 6 * rs), 6);
      v = _mm_insert_epi16(v, Load16(q + 7 * rs), 7);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + static_cast<std::ptrdiff_t>(x) * kBlockRows),
                       _mm_and_si128(v, low));
    }
  }
}

// Widens source columns x0 .. x0 + n - 1 of rows r0 .. r0 + nrows - 1 into
// scratch[x * kBlockRows + rr] (column-major; missing rows zero), followed
// by kPadColumns zero columns.
void Gather(const PlaneRef& source, i32 r0, i32 nrows, i32 x0, i32 n, i16* scratch) {
  const std::ptrdiff_t ps = source.pixel_step;
  std::memset(scratch + static_cast<std::size_t>(n) * kBlockRows, 0,
              sizeof(i16) * kPadColumns * kBlockRows);
  i32 x = 0;
  if (nrows == kBlockRows) {
    // The packed gathers: whole groups of eight columns (pixel stride 1), or
    // every column but the last.
    x = ps == 1 ? n & ~7 : (n > 0 ? n - 1 : 0);
    for (i32 h = 0; h < kBlockRows; h += 8)
      Gather8(source.Row(r0 + h) + ps * x0, source.row_step, ps, x, scratch + h);
  }
  for (i32 rr = 0; rr < kBlockRows; ++rr) {
    i16* t = scratch + rr;
    if (rr < nrows) {
      const u8* p = source.Row(r0 + rr) + ps * x0;
      for (i32 c = x; c < n; ++c) t[c * kBlockRows] = p[ps * c];
    } else {
      for (i32 c = x; c < n; ++c) t[c * kBlockRows] = 0;
    }
  }
}

}  // namespace

std::size_t PackedRowsScratch(i32 source_width) {
  return (static_cast<std::size_t>(source_width > 0 ? source_width : 0) + kPadColumns) *
         kBlockRows;
}

void PackedRows8(const PlaneRef& source, const CWeightPlan<i16>& plan, u32 j_begin, u32 j_end,
                 i16* work, i16* scratch) {
  const i32 rows = source.height;
  const u32 outputs = j_end < plan.outputs() ? j_end : plan.outputs();
  if (rows <= 0 || j_begin >= outputs) return;
  const TapSpan* spans = plan.spans();
  const __m128i* cols = reinterpret_cast<const __m128i*>(scratch);
  // Bands of output columns: each band gathers only the source columns its
  // taps reach and writes a few work rows, which keeps both in cache.
  for (u32 j0 = j_begin; j0 < outputs; j0 += kOutputBand) {
    const u32 j1 = j0 + kOutputBand < outputs ? j0 + kOutputBand : outputs;
    i32 a = INT32_MAX, b = 0;
    for (u32 j = j0; j < j1; ++j) {
      if (spans[j].count == 0) continue;
      if (spans[j].first < a) a = spans[j].first;
      if (spans[j].first + spans[j].count > b) b = spans[j].first + spans[j].count;
    }
    if (a > b) a = b = 0;
    for (i32 r0 = 0; r0 < rows; r0 += kBlockRows) {
      const i32 nrows = rows - r0 < kBlockRows ? rows - r0 : kBlockRows;
      Gather(source, r0, nrows, a, b - a, scratch);
      i16* out = work + r0 + static_cast<std::ptrdiff_t>(rows) * j0;
      for (u32 j = j0; j < j1; ++j, out += rows) {
        const TapSpan& span = spans[j];
        const i16* w = plan.weights(j);
        const __m128i* c = cols + 2 * (span.count > 0 ? span.first - a : 0);
        __m128i acc0 = _mm_setzero_si128(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        for (i32 k = 0; k < span.count; k += 2, c += 4) {
          // Columns k and k + 1, rows 0-7 and 8-15 of each.
          const __m128i wp = _mm_set1_epi32(WeightPair(w + k));
          const __m128i a0 = _mm_loadu_si128(c), a1 = _mm_loadu_si128(c + 1);
          const __m128i b0 = _mm_loadu_si128(c + 2), b1 = _mm_loadu_si128(c + 3);
          acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), wp));
          acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), wp));
          acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), wp));
          acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), wp));
        }
        const __m128i v0 = PackLow16(RoundShift(acc0), RoundShift(acc1));
        const __m128i v1 = PackLow16(RoundShift(acc2), RoundShift(acc3));
        if (nrows == kBlockRows) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v0);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), v1);
        } else {
          alignas(16) i16 tmp[kBlockRows];
          _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v0);
          _mm_store_si128(reinterpret_cast<__m128i*>(tmp + 8), v1);
          std::memcpy(out, tmp, sizeof(i16) * static_cast<std::size_t>(nrows));
        }
      }
    }
  }
}

namespace {

// Eight vertical outputs at target columns j .. j + 7 of one output row,
// for rows of at most four taps (w4: the four weights twice).
inline __m128i EightColumns4(const i16* base, std::ptrdiff_t wr, __m128i w4) {
  __m128i sums[2];
  for (int h = 0; h < 2; ++h) {
    const i16* l = base + wr * (4 * h);
    const __m128i q0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l));
    const __m128i q1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l + wr));
    const __m128i q2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l + 2 * wr));
    const __m128i q3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l + 3 * wr));
    const __m128i m01 = _mm_madd_epi16(_mm_unpacklo_epi64(q0, q1), w4);
    const __m128i m23 = _mm_madd_epi16(_mm_unpacklo_epi64(q2, q3), w4);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(
        _mm_castsi128_ps(m01), _mm_castsi128_ps(m23), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(
        _mm_castsi128_ps(m01), _mm_castsi128_ps(m23), _MM_SHUFFLE(3, 1, 3, 1)));
    sums[h] = RoundShift(_mm_add_epi32(even, odd));
  }
  return _mm_packs_epi32(sums[0], sums[1]);
}

// The same for rows of five to eight taps (w8: the eight weights).
inline __m128i EightColumns8(const i16* base, std::ptrdiff_t wr, __m128i w8) {
  __m128i sums[2];
  for (int h = 0; h < 2; ++h) {
    const i16* l = base + wr * (4 * h);
    const __m128i m0 = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l)), w8);
    const __m128i m1 =
        _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + wr)), w8);
    const __m128i m2 =
        _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 2 * wr)), w8);
    const __m128i m3 =
        _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 3 * wr)), w8);
    sums[h] = RoundShift(Reduce4(m0, m1, m2, m3));
  }
  return _mm_packs_epi32(sums[0], sums[1]);
}

// The same for any number of taps.
inline __m128i EightColumnsN(const i16* base, std::ptrdiff_t wr, const i16* w, i32 count) {
  const i32 chunks = (count + 7) / 8;
  __m128i sums[2];
  for (int h = 0; h < 2; ++h) {
    const i16* l = base + wr * (4 * h);
    __m128i m0 = _mm_setzero_si128(), m1 = m0, m2 = m0, m3 = m0;
    for (i32 c = 0; c < chunks; ++c) {
      const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * c));
      const i16* lc = l + 8 * c;
      m0 = _mm_add_epi32(m0, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lc)), wv));
      m1 = _mm_add_epi32(m1, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lc + wr)), wv));
      m2 = _mm_add_epi32(m2, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lc + 2 * wr)), wv));
      m3 = _mm_add_epi32(m3, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lc + 3 * wr)), wv));
    }
    sums[h] = RoundShift(Reduce4(m0, m1, m2, m3));
  }
  return _mm_packs_epi32(sums[0], sums[1]);
}

// Clamps eight results to [lo, hi] and stores their low bytes, ps apart.
struct ByteStore {
  __m128i lo, hi, mask;
  bool byte_range;
  inline void Store(__m128i v, u8* o, std::ptrdiff_t ps) const {
    v = _mm_min_epi16(_mm_max_epi16(v, lo), hi);
    if (!byte_range) v = _mm_and_si128(v, mask);
    const __m128i bytes = _mm_packus_epi16(v, v);
    if (ps == 1) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
    } else {
      u32 v = static_cast<u32>(_mm_cvtsi128_si32(bytes));
      u32 u = static_cast<u32>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
      u8* o4 = o + 4 * ps;
      for (int q = 0; q < 4; ++q, v >>= 8, u >>= 8, o += ps, o4 += ps) {
        *o = static_cast<u8>(v);
        *o4 = static_cast<u8>(u);
      }
    }
  }
};

}  // namespace

void PackedColumns8(const i16* work, i32 work_row, const CWeightPlan<i16>& plan,
                    const PlaneRef& target, i32 lo, i32 hi, i32 j_begin, i32 j_end) {
  if (j_end > target.width) j_end = target.width;
  if (j_begin >= j_end) return;
  const i32 packed_end = j_begin + ((j_end - j_begin) & ~7);
  const std::ptrdiff_t ps = target.pixel_step;
  const std::ptrdiff_t wr = work_row;
  ByteStore store;
  store.lo = _mm_set1_epi16(static_cast<i16>(lo));
  store.hi = _mm_set1_epi16(static_cast<i16>(hi));
  store.mask = _mm_set1_epi16(0xFF);
  store.byte_range = lo >= 0 && hi <= 255;
  for (i32 i = 0; i < target.height; ++i) {
    const TapSpan& span = plan.span(static_cast<u32>(i));
    const i16* w = plan.weights(static_cast<u32>(i));
    u8* out = target.Row(i);
    const i16* base = work + span.first;
    if (span.count <= 4) {
      __m128i w4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
      w4 = _mm_unpacklo_epi64(w4, w4);
      for (i32 j = j_begin; j < packed_end; j += 8)
        store.Store(EightColumns4(base + wr * j, wr, w4), out + ps * j, ps);
    } else if (span.count <= 8) {
      const __m128i w8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
      for (i32 j = j_begin; j < packed_end; j += 8)
        store.Store(EightColumns8(base + wr * j, wr, w8), out + ps * j, ps);
    } else {
      for (i32 j = j_begin; j < packed_end; j += 8)
        store.Store(EightColumnsN(base + wr * j, wr, w, span.count), out + ps * j, ps);
    }
    for (i32 j = packed_end; j < j_end; ++j) {
      i32 v = ScalarTaps(base + wr * j, w, span.count);
      v = v <= lo ? lo : v >= hi ? hi : v;
      out[ps * j] = static_cast<u8>(v);
    }
  }
}

}  // namespace vx::resample_internal
