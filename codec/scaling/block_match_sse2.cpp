// SSE2 form of the single-level matching for 8-bit unsigned samples. Every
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
  // four samples each in pair order.
  __m128i Rows(const u8* d, std::ptrdiff_t st) const {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + 2 * st));
    const __m128i v = _mm_and_si128(_mm_unpacklo_epi64(a, b), low_byte);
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
    const __m128i quarters =
        _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(rest, round_z), 2), keep02);
    __m128i t = _mm_add_epi32(halves, _mm_or_si128(quarters, _mm_and_si128(rest, keep13)));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(t);
  }
};

// Rows of packed domains kept in a ring: row Y holds, for every corner X,
// the 16 values D(i, j) - S(X, Y) of its mapped reduction in pair order.
constexpr int kRingRows = 16;  // corner rows y - 8 to y + 7 serve block row y

void PackRow(const Context<u8>& c, const Kernel& k, int Y, i16* out) {
  const int w = c.src.width;
  const std::ptrdiff_t st = c.stride;
  const u8* box = c.box + st * Y;
  const u8* search = c.search + st * Y;
  for (int X = 0; X <= w - 8; ++X, out += 16) {
    const __m128i s = _mm_set1_epi16(search[X]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sub_epi16(k.Rows(box + X, st), s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8),
                     _mm_sub_epi16(k.Rows(box + X + 4 * st, st), s));
  }
}

}  // namespace

Status MatchBlocksU8Sse2(const Context<u8>& c) {
  const int w = c.src.width;
  const int h = c.src.height;
  const std::ptrdiff_t st = c.stride;
  const std::ptrdiff_t pitch = 16 * static_cast<std::ptrdiff_t>(w - 7);
  i16* ring = NewArray<i16>(static_cast<std::size_t>(kRingRows * pitch));
  if (ring == nullptr) return kStatusOutOfMemory;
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
        const u8* s = c.src.Row(y + j) + x;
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
      const __m128i rr01 = _mm_setr_epi16(dev(0, 0), dev(3, 0), dev(1, 0), dev(2, 0),
                                          dev(0, 1), dev(3, 1), dev(1, 1), dev(2, 1));
      const __m128i rr23 = _mm_setr_epi16(dev(0, 2), dev(3, 2), dev(1, 2), dev(2, 2),
                                          dev(0, 3), dev(3, 3), dev(1, 3), dev(2, 3));
      int bx = x - 2 > 0 ? std::min(x - 2, w - 8) : 0;
      int by = y - 2 > 0 ? std::min(y - 2, h - 8) : 0;
      i32 best = std::numeric_limits<i32>::max();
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
        i32 err = 0;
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
      WriteDomainBlock(c, bx, by, mean - c.search[st * by + bx], x, y);
      RefineBlock(c, x, y);
    }
  }
  delete[] ring;
  return kStatusOk;
}

}  // namespace vx::block_match_internal
