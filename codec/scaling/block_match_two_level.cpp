// Two-level pipeline of the block-matching enlarger (mode 1): a coarse search
// on the source reduced 2:1 over every block position, then a fine search
// around each doubled coarse winner.
#include <algorithm>
#include <limits>
#include <type_traits>

#include "imagemodel/alloc.h"
#include "scaling/block_match_enlarger.h"
#include "scaling/block_match_internal.h"

namespace vx {

namespace bm = block_match_internal;
using bm::Acc;
using bm::Context;
using bm::MatchRecord;
using bm::PlaneBits;

namespace {

// H(x, y) = rounded mean of the source's 2x2 block at (2x, 2y).
template <typename T>
void ReduceHalf(const enlarge_internal::Plane<T>& src, T* half, int w2, int h2) {
  using A = Acc<T>;
  // w2 is both row length and stride, so the half plane has no gaps. Being rounded down, w2 and h2
  // leave out an odd last source column or row. Samples 10, 11, 11, 12 give (44 + 2) >> 2 = 11.
  for (int y = 0; y < h2; ++y) {
    const T* s0 = src.Row(2 * y);
    const T* s1 = src.Row(2 * y + 1);
    T* hrow = half + static_cast<std::ptrdiff_t>(w2) * y;
    for (int x = 0; x < w2; ++x) {
      hrow[x] = static_cast<T>((A{s0[2 * x]} + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1] + 2) >> 2);
    }
  }
}

// Coarse weights W1 of every half-plane corner X <= w2 - 4, Y <= h2 - 4.
template <typename T>
void ComputeHalfRangeWeights(const enlarge_internal::Plane<T>& src, const T* half, int w2, int h2,
                             u16* weight) {
  // Two views of one area are compared: 4x4 half samples and the 8x8 source samples at (2X, 2Y)
  // they average. The mean m comes from the half samples, so it lies within both value ranges;
  // neither deviation passed to RangeWeight is negative, and the source's is at least the half
  // plane's.
  for (int Y = 0; Y <= h2 - 4; ++Y) {
    for (int X = 0; X <= w2 - 4; ++X) {
      i64 sum = 8;
      i64 hx = std::numeric_limits<i64>::min();
      i64 hn = std::numeric_limits<i64>::max();
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          const i64 v = half[static_cast<std::ptrdiff_t>(w2) * (Y + j) + X + i];
          sum += v;
          hx = std::max(hx, v);
          hn = std::min(hn, v);
        }
      }
      const i64 m = sum >> 4;
      i64 sx = std::numeric_limits<i64>::min();
      i64 sn = std::numeric_limits<i64>::max();
      for (int j = 0; j < 8; ++j) {
        const T* s = src.Row(2 * Y + j) + 2 * X;
        for (int i = 0; i < 8; ++i) {
          sx = std::max(sx, i64{s[i]});
          sn = std::min(sn, i64{s[i]});
        }
      }
      weight[static_cast<std::ptrdiff_t>(w2) * Y + X] =
          bm::RangeWeight(std::max(sx - m, m - sn), std::max(hx - m, m - hn));
    }
  }
}

// Error of a coarse candidate: every term rounded by itself.
template <typename T>
Acc<T> CoarseError(const T* d, std::ptrdiff_t st, const Acc<T>* r, Acc<T> dc, Acc<T> err,
                   Acc<T> best) {
  using A = Acc<T>;
  // As dc is range mean less domain mean, r - d - dc compares deviations from the means: r = 120,
  // d = 60, dc = 50 gives 10, squared 100. That term counts 25 in a corner, 50 on an edge and 100
  // in the centre four.
  for (int j = 0; j < 4; ++j, d += st, r += 4) {
    const A t0 = bm::Square<T>(r[0] - d[0] - dc);
    const A t1 = bm::Square<T>(r[1] - d[1] - dc);
    const A t2 = bm::Square<T>(r[2] - d[2] - dc);
    const A t3 = bm::Square<T>(r[3] - d[3] - dc);
    if (j == 0 || j == 3) {
      err += ((t0 + 2) >> 2) + ((t1 + 1) >> 1) + ((t2 + 1) >> 1) + ((t3 + 2) >> 2);
    } else {
      err += ((t0 + 1) >> 1) + t1 + t2 + ((t3 + 1) >> 1);
    }
    // No term is negative, so a partial sum that has reached best cannot fall below it again; the
    // caller rejects it as it would the whole sum.
    if (err >= best) break;
  }
  return err;
}

// Fills r row by row and returns the sum unrounded. The fine level rounds it to a mean; the coarse
// level ignores it and takes its mean from the half plane.
template <typename T>
Acc<T> LoadRange(const enlarge_internal::Plane<T>& src, int x, int y, Acc<T>* r) {
  Acc<T> sum = 0;
  for (int j = 0; j < 4; ++j) {
    const T* s = src.Row(y + j) + x;
    for (int i = 0; i < 4; ++i) sum += (r[4 * j + i] = s[i]);
  }
  return sum;
}

}  // namespace

template <int kBytes>
template <typename T>
Status CBlockMatchEnlarger<kBytes>::EnlargeMode1(Context<T>* c) {
  using A = Acc<T>;
  const int w = c->src.width;
  const int h = c->src.height;
  const int w2 = w >> 1;
  const int h2 = h >> 1;
  const std::ptrdiff_t st2 = w2;

  // Coarse planes: H, its box average, S4 and W1.
  const Rect half_rect(0, 0, h2, w2);
  if (Status s = EnsurePlane(&half_, PlaneBits<T>(), half_rect); s.failed()) return s;
  T* half = reinterpret_cast<T*>(half_.PlaneData(0));
  ReduceHalf(c->src, half, w2, h2);
  if (Status s = EnsurePlane(&box_, PlaneBits<T>(), half_rect); s.failed()) return s;
  if (Status s = EnsurePlane(&search_, PlaneBits<T>(), half_rect); s.failed()) return s;
  T* box = reinterpret_cast<T*>(box_.PlaneData(0));
  T* search = reinterpret_cast<T*>(search_.PlaneData(0));
  bm::BuildBox(enlarge_internal::Plane<T>{half, st2, w2, h2}, box, st2);
  bm::BuildSearch4(box, st2, w2, h2, search);
  u16* weight = nullptr;
  if (weighted_) {
    if (Status s = EnsurePlane(&weight_, 16, half_rect); s.failed()) return s;
    weight = reinterpret_cast<u16*>(weight_.PlaneData(0));
    ComputeHalfRangeWeights(c->src, half, w2, h2, weight);
  }
  // From here box no longer holds the box average, which was needed to build search. It becomes a
  // contrast-mapped copy of half, from which the coarse candidates are read; half itself must stay
  // unmapped because the range means below come from it.
  std::copy_n(half, static_cast<std::size_t>(w2) * h2, box);
  bm::ContrastMap(box, st2, w2, h2);
  bm::ContrastMap(search, st2, w2 - 3, h2 - 3);

  // An upper bound on the records: a 16x16 source reserves 64 and writes 5 * 5 = 25.
  if (Status s = EnsureWorkBuffer(u64((w + 1) >> 1) * u64((h + 1) >> 1)); s.failed()) return s;

  // Coarse level: one record per block position.
  MatchRecord* rec = work_;
  for (int y2 = 0; y2 < h2 - 3; ++y2) {
    for (int x2 = 0; x2 < w2 - 3; ++x2, ++rec) {
      A r[16];
      LoadRange(c->src, 2 * x2, 2 * y2, r);
      const T* h0 = half + st2 * y2 + x2;
      // The mean of the 16 samples in r, rounded twice, so it can differ from (sum + 8) >> 4:
      // quarters summing to 2, 2, 0, 0 give half samples 1, 1, 0, 0 and m = 1, while the direct
      // mean is 0.
      const A m = (A{h0[0]} + h0[1] + h0[st2] + h0[st2 + 1] + 2) >> 2;
      A spread = 8;
      for (int k = 0; k < 16; ++k) spread += bm::Square<T>(r[k] - m);
      // With the initial 8 this rounds to a multiple of 16: a squared deviation sum of 407 becomes
      // 400 and counts as flat, 408 becomes 416 and is searched.
      spread &= ~A{15};
      rec->x2 = static_cast<u32>(x2);
      rec->y2 = static_cast<u32>(y2);
      if (spread <= 400) {
        // The corner is only a marker here, which the fine level tests through corner_x; rec still
        // advances, so the flat block keeps its record.
        rec->corner_x = bm::kFlatCorner;
        rec->corner_y = bm::kFlatCorner;
        rec->error = std::numeric_limits<A>::max();
        continue;
      }
      // Fallback when no candidate is accepted: the 4x4 domain centred on the block's 2x2 half
      // samples, clamped into the plane.
      int bx = x2 - 1 > 0 ? std::min(x2 - 1, w2 - 4) : 0;
      int by = y2 - 1 > 0 ? std::min(y2 - 1, h2 - 4) : 0;
      A best = std::numeric_limits<A>::max();
      for (int k = 0; k < 64; ++k) {
        const int X = x2 + bm::kDomainOffsets[k].dx;
        const int Y = y2 + bm::kDomainOffsets[k].dy;
        if (X < 0 || X > w2 - 4 || Y < 0 || Y > h2 - 4) continue;
        const std::ptrdiff_t at = st2 * Y + X;
        A err = weight ? A{weight[at]} : A{0};
        // The weight is a starting error to which terms only add, so it can rule out a candidate
        // before its samples are read. Strict comparison keeps the first of equal candidates, so
        // the order of kDomainOffsets affects the result.
        if (err >= best) continue;
        err = CoarseError<T>(box + at, st2, r, m - A{search[at]}, err, best);
        if (err < best) {
          best = err;
          bx = X;
          by = Y;
        }
      }
      rec->corner_x = static_cast<u32>(bx);
      rec->corner_y = static_cast<u32>(by);
      rec->error = best;
    }
  }
  const MatchRecord* const end = rec;

  // Fine level: the full-resolution planes of mode 0.
  if (Status s = BuildFinePlanes(c); s.failed()) return s;

  const std::ptrdiff_t st = c->stride;
  for (const MatchRecord* p = work_; p != end; ++p) {
    const int x = 2 * static_cast<int>(p->x2);
    const int y = 2 * static_cast<int>(p->y2);
    if (p->corner_x == bm::kFlatCorner) {
      bm::FlatBlock(*c, x, y);
      continue;
    }
    A rs[16];
    const A mean = (LoadRange(c->src, x, y, rs) + 8) >> 4;
    // A coarse corner is at most w2 - 4, so its double is at most w - 8: w = 21 gives 6, then 12
    // against a limit of 13. The same holds for height, so the initial d needs no bounds check,
    // while the shifted corners do.
    const int cx = 2 * static_cast<int>(p->corner_x);
    const int cy = 2 * static_cast<int>(p->corner_y);
    int bx = cx;
    int by = cy;
    A d = mean - A{c->search[st * cy + cx]};
    A best = std::numeric_limits<A>::max();
    for (const bm::Offset& o : bm::kRefineOffsets) {
      const int X = cx + o.dx;
      const int Y = cy + o.dy;
      if (X < 0 || X > w - 8 || Y < 0 || Y > h - 8) continue;
      const std::ptrdiff_t at = st * Y + X;
      A err = c->weight ? A{c->weight[at]} : A{0};
      if (err >= best) continue;
      const A dc = mean - A{c->search[at]};
      err = bm::PairError<T>(c->box + at, st, rs, dc, err, best);
      if (err < best) {
        best = err;
        bx = X;
        by = Y;
        // d belongs to the chosen corner and must change together with bx and by, since
        // WriteDomainBlock takes all three.
        d = dc;
      }
    }
    bm::WriteDomainBlock(*c, bx, by, d, x, y);
    bm::RefineBlock(*c, x, y);
  }
  return kStatusOk;
}

template Status CBlockMatchEnlarger<1>::EnlargeMode1<u8>(Context<u8>*);
template Status CBlockMatchEnlarger<1>::EnlargeMode1<i8>(Context<i8>*);
template Status CBlockMatchEnlarger<2>::EnlargeMode1<u16>(Context<u16>*);
template Status CBlockMatchEnlarger<2>::EnlargeMode1<i16>(Context<i16>*);
template Status CBlockMatchEnlarger<4>::EnlargeMode1<u32>(Context<u32>*);
template Status CBlockMatchEnlarger<4>::EnlargeMode1<i32>(Context<i32>*);

}  // namespace vx
