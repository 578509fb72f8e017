// SSE2 form of the single-level matching for 8-bit unsigned samples and for
// 16-bit samples of magnitude below 4096 (every term then fits 16-bit lanes
// and every error 32 bits). Every
// candidate's error is computed whole, 16 terms at once, from domains packed
// once per corner row; the choice (first candidate of smallest error) is that
// of the scalar matcher. A data-dependent early exit costs more in
// mispredictions than it saves here.
#include <emmintrin.h>

#include <algorithm>
#include <limits>

#include "imagemodel/alloc.h"
#include "scaling/block_match_internal.h"

namespace vx::block_match_internal {
namespace {

// Lane order of one row of four: 0, 3, 1, 2, so that the packed multiply-add
// pairs the outer and the inner terms of each row.
constexpr int kPairOrder = _MM_SHUFFLE(2, 1, 3, 0);

struct Kernel {
  __m128i low_byte = _mm_set1_epi16(0x00FF);
  __m128i one = _mm_set1_epi32(1);
  __m128i round_z = _mm_setr_epi32(2, 0, 2, 0);
  __m128i keep02 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i keep13 = _mm_setr_epi32(0, -1, 0, -1);

  // Reduction rows j and j + 1 of the domain at d (box plane of stride st),
  // four samples each (every second one) in pair order.
  __m128i Rows(const u8* d, std::ptrdiff_t st) const {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + 2 * st));
    const __m128i v = _mm_and_si128(_mm_unpacklo_epi64(a, b), low_byte);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, kPairOrder), kPairOrder);
  }
  template <typename T>
  __m128i Rows(const T* d, std::ptrdiff_t st) const {
    static_assert(sizeof(T) == 2);
    // The low sample of each pair, sign-extended, then packed to 16 bits.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * st));
    const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                      _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, kPairOrder), kPairOrder);
  }

  // The 16 terms of a candidate, given the range deviations (r - mean) and the
  // candidate's packed D - S, both rows 0, 1 and rows 2, 3 in pair order: the
  // pair sums rounded and weighted, summed.
  i32 Error(__m128i rr01, __m128i rr23, const i16* packed) const {
    const __m128i v0 =
        _mm_sub_epi16(rr01, _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed)));
    const __m128i v1 =
        _mm_sub_epi16(rr23, _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 8)));
    // Pair sums: rows 0, 1 as (outer >> 2, inner >> 1, outer >> 1, inner);
    // rows 2, 3 as (outer >> 1, inner, outer >> 2, inner >> 1).
    const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(v0, v0));
    const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(v1, v1));
    __m128i halves = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 0, 2, 1)));
    const __m128i rest = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 2, 3, 0)));
    halves = _mm_srli_epi32(_mm_add_epi32(halves, one), 1);
    const __m128i quarters = _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(rest, round_z), 2), keep02);
    __m128i t = _mm_add_epi32(halves, _mm_or_si128(quarters, _mm_and_si128(rest, keep13)));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(t);
  }
};

// Rows of packed domains kept in a ring: row Y holds, for every corner X,
// the 16 values D(i, j) - S(X, Y) of its mapped reduction in pair order.
constexpr int kRingRows = kPackedRingRows;

template <typename T>
void PackRow(const Context<T>& c, const Kernel& k, int Y, i16* out) {
  const int w = c.src.width;
  const std::ptrdiff_t st = c.stride;
  const T* box = c.box + st * Y;
  const T* search = c.search + st * Y;
  for (int X = 0; X <= w - 8; ++X, out += 16) {
    const __m128i s = _mm_set1_epi16(static_cast<short>(search[X]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sub_epi16(k.Rows(box + X, st), s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8),
                     _mm_sub_epi16(k.Rows(box + X + 4 * st, st), s));
  }
}

}  // namespace

template <typename T>
Status MatchBlocksPacked(const Context<T>& c) {
  using A = Acc<T>;
  const int w = c.src.width;
  const int h = c.src.height;
  const std::ptrdiff_t st = c.stride;
  const std::ptrdiff_t pitch = 16 * static_cast<std::ptrdiff_t>(w - 7);
  // The engine's prepared ring, cleared as a new one would be; or one of
  // our own.
  i16* own = nullptr;
  i16* ring = c.ring;
  if (ring != nullptr) {
    std::fill_n(ring, PackedRingCount(w), i16{0});
  } else {
    ring = own = NewArray<i16>(PackedRingCount(w));
    if (ring == nullptr) return kStatusOutOfMemory;
  }
  std::ptrdiff_t weight_offset[kDomainCount];
  std::ptrdiff_t packed_offset[kDomainCount];
  for (int k = 0; k < kDomainCount; ++k) {
    weight_offset[k] = st * kDomainOffsets[k].dy + kDomainOffsets[k].dx;
    packed_offset[k] = 16 * kDomainOffsets[k].dx;
  }
  const Kernel kernel;
  int next_row = 0;  // first corner row not yet packed
  const i16* row_of[kRingRows];
  for (int y = 0; y < h - 3; y += 2) {
    for (; next_row <= std::min(h - 8, y + 7); ++next_row) {
      PackRow(c, kernel, next_row, ring + pitch * (next_row & (kRingRows - 1)));
    }
    for (int dy = -8; dy < 8; ++dy) row_of[dy + 8] = ring + pitch * ((y + dy) & (kRingRows - 1));
    const bool rows_inside = y >= 8 && y + 8 <= h - 8;
    for (int x = 0; x < w - 3; x += 2) {
      int r[16];
      int sum = 0;
      for (int j = 0; j < 4; ++j) {
        const T* s = c.src.Row(y + j) + x;
        for (int i = 0; i < 4; ++i) sum += (r[4 * j + i] = s[i]);
      }
      const int mean = (sum + 8) >> 4;
      int spread = 8;
      for (int k = 0; k < 16; ++k) spread += (r[k] - mean) * (r[k] - mean);
      spread &= ~15;
      if (spread <= 400) {
        FlatBlock(c, x, y);
        continue;
      }
      auto dev = [&](int i, int j) { return static_cast<short>(r[4 * j + i] - mean); };
      const __m128i rr01 = _mm_setr_epi16(dev(0, 0), dev(3, 0), dev(1, 0), dev(2, 0), dev(0, 1),
                                          dev(3, 1), dev(1, 1), dev(2, 1));
      const __m128i rr23 = _mm_setr_epi16(dev(0, 2), dev(3, 2), dev(1, 2), dev(2, 2), dev(0, 3),
                                          dev(3, 3), dev(1, 3), dev(2, 3));
      int bx = x - 2 > 0 ? std::min(x - 2, w - 8) : 0;
      int by = y - 2 > 0 ? std::min(y - 2, h - 8) : 0;
      A best = std::numeric_limits<A>::max();
      int best_k = -1;
      const bool inside = rows_inside && x >= 8 && x + 8 <= w - 8;
      const std::ptrdiff_t base = st * y + x;
      const std::ptrdiff_t packed_x = 16 * static_cast<std::ptrdiff_t>(x);
      for (int k = 0; k < kDomainCount; ++k) {
        if (!inside) {
          const int X = x + kDomainOffsets[k].dx;
          const int Y = y + kDomainOffsets[k].dy;
          if (X < 0 || X > w - 8 || Y < 0 || Y > h - 8) continue;
        }
        A err = 0;
        if (c.weight) {
          err = c.weight[base + weight_offset[k]];
          if (err >= best) continue;
        }
        err += kernel.Error(rr01, rr23,
                            row_of[kDomainOffsets[k].dy + 8] + packed_x + packed_offset[k]);
        if (err < best) {
          best = err;
          best_k = k;
        }
      }
      if (best_k >= 0) {
        bx = x + kDomainOffsets[best_k].dx;
        by = y + kDomainOffsets[best_k].dy;
      }
      WriteDomainBlock(c, bx, by, A{mean} - A{c.search[st * by + bx]}, x, y);
      RefineBlock(c, x, y);
    }
  }
  delete[] own;
  return kStatusOk;
}

template Status MatchBlocksPacked<u8>(const Context<u8>&);
template Status MatchBlocksPacked<u16>(const Context<u16>&);
template Status MatchBlocksPacked<i16>(const Context<i16>&);

void ComputeRangeWeightsU8Sse2(const Plane<u8>& src, const u8* box, const u8* search,
                               std::ptrdiff_t stride, u16* weight, u8* scratch) {
  const int w = src.width;
  const int h = src.height;
  u8* col_max = scratch;
  u8* col_min = scratch + w;
  u8* box_max = scratch + 2 * w;
  u8* box_min = scratch + 3 * w;
  auto load = [](const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto store = [](u8* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  const int w16 = w & ~15;
  for (int Y = 0; Y <= h - 8; ++Y) {
    // Column extremes of the 8 source rows and the 4 box rows at stride 2.
    int x = 0;
    for (; x < w16; x += 16) {
      __m128i mx = load(src.Row(Y) + x), mn = mx;
      for (int j = 1; j < 8; ++j) {
        const __m128i v = load(src.Row(Y + j) + x);
        mx = _mm_max_epu8(mx, v);
        mn = _mm_min_epu8(mn, v);
      }
      __m128i bx = load(box + stride * Y + x), bn = bx;
      for (int j = 2; j < 8; j += 2) {
        const __m128i v = load(box + stride * (Y + j) + x);
        bx = _mm_max_epu8(bx, v);
        bn = _mm_min_epu8(bn, v);
      }
      store(col_max + x, mx);
      store(col_min + x, mn);
      store(box_max + x, bx);
      store(box_min + x, bn);
    }
    for (; x < w; ++x) {
      u8 mx = src.Row(Y)[x], mn = mx;
      for (int j = 1; j < 8; ++j) {
        mx = std::max(mx, src.Row(Y + j)[x]);
        mn = std::min(mn, src.Row(Y + j)[x]);
      }
      u8 bx = box[stride * Y + x], bn = bx;
      for (int j = 2; j < 8; j += 2) {
        bx = std::max(bx, box[stride * (Y + j) + x]);
        bn = std::min(bn, box[stride * (Y + j) + x]);
      }
      col_max[x] = mx;
      col_min[x] = mn;
      box_max[x] = bx;
      box_min[x] = bn;
    }
    // Row extremes in place, windows doubling: 8 wide, and 4 at stride 2.
    // Each pass reads only positions it has not yet written.
    auto widen = [&](u8* hi, u8* lo, int span) {
      int i = 0;
      for (; i + span + 16 <= w; i += 16) {
        store(hi + i, _mm_max_epu8(load(hi + i), load(hi + i + span)));
        store(lo + i, _mm_min_epu8(load(lo + i), load(lo + i + span)));
      }
      for (; i + span < w; ++i) {
        hi[i] = std::max(hi[i], hi[i + span]);
        lo[i] = std::min(lo[i], lo[i + span]);
      }
    };
    widen(col_max, col_min, 1);
    widen(col_max, col_min, 2);
    widen(col_max, col_min, 4);
    widen(box_max, box_min, 2);
    widen(box_max, box_min, 4);
    // The domain mean lies within both ranges, so the deviations are the
    // saturated differences and e1 >= e2; (e1 - e2)^2 fits 16 bits.
    const u8* m_row = search + stride * Y;
    u16* wt = weight + stride * Y;
    const __m128i zero = _mm_setzero_si128();
    int X = 0;
    for (; X + 16 <= w - 7; X += 16) {
      const __m128i m = load(m_row + X);
      const __m128i e1 =
          _mm_max_epu8(_mm_subs_epu8(load(col_max + X), m), _mm_subs_epu8(m, load(col_min + X)));
      const __m128i e2 =
          _mm_max_epu8(_mm_subs_epu8(load(box_max + X), m), _mm_subs_epu8(m, load(box_min + X)));
      const __m128i d = _mm_subs_epu8(e1, e2);
      const __m128i d0 = _mm_unpacklo_epi8(d, zero);
      const __m128i d1 = _mm_unpackhi_epi8(d, zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wt + X), _mm_mullo_epi16(d0, d0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wt + X + 8), _mm_mullo_epi16(d1, d1));
    }
    for (; X <= w - 8; ++X) {
      const int m = m_row[X];
      const int e1 = std::max(col_max[X] - m, m - col_min[X]);
      const int e2 = std::max(box_max[X] - m, m - box_min[X]);
      wt[X] = RangeWeight(e1, e2);
    }
  }
}

}  // namespace vx::block_match_internal
