// Plane passes and per-block steps of the block-matching enlarger.
#include <algorithm>
#include <limits>

#include "scaling/block_match_internal.h"

namespace vx::block_match_internal {

// Builds the enlarged plane by giving each textured 4 x 4 range block the contrast-scaled centre
// of a similar 8 x 8 domain of the same source. The box plane comes first and the domain means are
// taken from it; range weights need both unmapped, so ContrastMap may run on them only afterwards,
// before MatchBlocks reads them through the shared Context. MatchBlocks sends each block either to
// FlatBlock or through the search to WriteDomainBlock and then RefineBlock. Blocks advance by 2
// samples and each fills its own 4 x 4 target square, so the outermost target samples are not
// written here.
template <typename T>
void BuildBox(const Plane<T>& src, T* box, std::ptrdiff_t stride) {
  using A = Acc<T>;
  const int w = src.width;
  const int h = src.height;
  for (int y = 0; y < h; ++y) {
    const T* s0 = src.Row(y);
    T* b = box + stride * y;
    if (y + 1 < h) {
      const T* s1 = src.Row(y + 1);
      for (int x = 0; x + 1 < w; ++x) {
        b[x] = static_cast<T>((A{s0[x]} + s0[x + 1] + s1[x] + s1[x + 1] + 2) >> 2);
      }
      b[w - 1] = static_cast<T>((A{s0[w - 1]} + s1[w - 1] + 1) >> 1);
    } else {
      for (int x = 0; x + 1 < w; ++x) {
        b[x] = static_cast<T>((A{s0[x]} + s0[x + 1] + 1) >> 1);
      }
      b[w - 1] = s0[w - 1];
    }
  }
}

// Each row first sums box rows Y, Y + 2, Y + 4 and Y + 6 per column, so neighbouring corners share
// those sums. Entries past the last valid corner are left unwritten and must not be read.
template <typename T>
void BuildSearch8(const T* box, std::ptrdiff_t stride, int w, int h, T* search, Acc<T>* col) {
  for (int Y = 0; Y <= h - 8; ++Y) {
    const T* b0 = box + stride * Y;
    const T* b1 = b0 + 2 * stride;
    const T* b2 = b0 + 4 * stride;
    const T* b3 = b0 + 6 * stride;
    for (int x = 0; x < w; ++x) col[x] = Acc<T>{b0[x]} + b1[x] + b2[x] + b3[x];
    T* s = search + stride * Y;
    for (int X = 0; X <= w - 8; ++X) {
      s[X] = static_cast<T>((col[X] + col[X + 2] + col[X + 4] + col[X + 6] + 8) >> 4);
    }
  }
}

template <typename T>
void BuildSearch4(const T* box, std::ptrdiff_t stride, int w, int h, T* search) {
  using A = Acc<T>;
  for (int Y = 0; Y <= h - 4; ++Y) {
    const T* b0 = box + stride * Y;
    const T* b2 = b0 + 2 * stride;
    T* s = search + stride * Y;
    for (int X = 0; X <= w - 4; ++X) {
      s[X] = static_cast<T>((A{b0[X]} + b0[X + 2] + b2[X] + b2[X + 2] + 2) >> 2);
    }
  }
}

template <typename T>
void ComputeRangeWeights(const Plane<T>& src, const T* box, const T* search, std::ptrdiff_t stride,
                         u16* weight, Acc<T>* scratch) {
  using A = Acc<T>;
  const int w = src.width;
  const int h = src.height;
  A* col_max = scratch;
  A* col_min = scratch + w;
  A* box_max = scratch + 2 * w;
  A* box_min = scratch + 3 * w;
  // Loops run along rows so that they vectorise.
  for (int Y = 0; Y <= h - 8; ++Y) {
    // Column extremes of the 8 source rows and of the 4 box rows at stride 2.
    const T* s0 = src.Row(Y);
    const T* b0 = box + stride * Y;
    for (int x = 0; x < w; ++x) {
      col_max[x] = col_min[x] = s0[x];
      box_max[x] = box_min[x] = b0[x];
    }
    for (int j = 1; j < 8; ++j) {
      const T* sj = src.Row(Y + j);
      for (int x = 0; x < w; ++x) {
        col_max[x] = std::max(col_max[x], A{sj[x]});
        col_min[x] = std::min(col_min[x], A{sj[x]});
      }
    }
    for (int j = 2; j < 8; j += 2) {
      const T* bj = box + stride * (Y + j);
      for (int x = 0; x < w; ++x) {
        box_max[x] = std::max(box_max[x], A{bj[x]});
        box_min[x] = std::min(box_min[x], A{bj[x]});
      }
    }
    // Row extremes in place: windows of 8 (doubling) and of 4 at stride 2.
    for (int span = 1; span < 8; span *= 2) {
      // The ascending order matters: entry x + span must still hold the previous pass's window
      // when x reads it. Windows grow from 1 to 2, 4 and 8 columns; entries near the right edge
      // cover fewer, but corners up to w - 8 are complete.
      for (int x = 0; x + span < w; ++x) {
        col_max[x] = std::max(col_max[x], col_max[x + span]);
        col_min[x] = std::min(col_min[x], col_min[x + span]);
      }
    }
    for (int span = 2; span < 8; span *= 2) {
      for (int x = 0; x + span < w; ++x) {
        box_max[x] = std::max(box_max[x], box_max[x + span]);
        box_min[x] = std::min(box_min[x], box_min[x + span]);
      }
    }
    const T* sr = search + stride * Y;
    u16* wt = weight + stride * Y;
    for (int X = 0; X <= w - 8; ++X) {
      const A m = sr[X];
      // The larger distance from m to either extreme is the greatest absolute deviation. With m =
      // 100, source extremes 60 and 130 and box extremes 70 and 120, e1 = 40, e2 = 30 and the
      // weight is 100.
      const A e1 = std::max(col_max[X] - m, m - col_min[X]);
      const A e2 = std::max(box_max[X] - m, m - box_min[X]);
      wt[X] = RangeWeight(e1, e2);
    }
  }
}

// The result always fits T again: 255 becomes 1789 >> 3 = 223 and -128 becomes -892 >> 3 = -112. A
// second call would scale a second time, so each plane may pass through once.
template <typename T>
void ContrastMap(T* p, std::ptrdiff_t stride, int w, int h) {
  for (int y = 0; y < h; ++y) {
    T* row = p + stride * y;
    for (int x = 0; x < w; ++x) row[x] = static_cast<T>(Contrast<T>(row[x]));
  }
}

namespace {

// The 4 x 4 source samples of the range block at (x, y): every neighbour the
// four central samples look at.
template <typename T>
inline void LoadBlock(const Plane<T>& src, int x, int y, Acc<T> r[4][4]) {
  for (int j = 0; j < 4; ++j) {
    const T* s = src.Row(y + j) + x;
    for (int i = 0; i < 4; ++i) r[j][i] = s[i];
  }
}

}  // namespace

template <typename T>
void FlatBlock(const Context<T>& c, int x, int y) {
  using A = Acc<T>;
  A r[4][4];
  LoadBlock(c.src, x, y, r);
  for (int b = 1; b <= 2; ++b) {
    T* t0 = c.dst.Row(2 * (y + b)) + 2 * x;
    T* t1 = c.dst.Row(2 * (y + b) + 1) + 2 * x;
    for (int a = 1; a <= 2; ++a) {
      const A ex = 8 * (r[b][a + 1] - r[b][a - 1]);
      const A ey = 8 * (r[b + 1][a] - r[b - 1][a]);
      // 5152 is 80 * 64 + 32: a bias removed again after the shift, plus half a unit for rounding.
      // With centre 100, left 96, right 104 and equal rows, ex = 64, which gives 179 - 80 = 99 on
      // the left and 181 - 80 = 101 on the right.
      const A base = 64 * r[b][a] + 5152;
      t0[2 * a] = c.Clamp(((base - ey - ex) >> 6) - 80);
      t0[2 * a + 1] = c.Clamp(((base - ey + ex) >> 6) - 80);
      t1[2 * a] = c.Clamp(((base + ey - ex) >> 6) - 80);
      t1[2 * a + 1] = c.Clamp(((base + ey + ex) >> 6) - 80);
    }
  }
}

// Reads the source at full resolution rather than the box plane. The source is unmapped, hence the
// contrast step here, and d must be measured against the mapped search mean to agree with it.
template <typename T>
void WriteDomainBlock(const Context<T>& c, int X, int Y, Acc<T> d, int x, int y) {
  for (int j = 0; j < 4; ++j) {
    const T* s = c.src.Row(Y + 2 + j) + X + 2;
    T* t = c.dst.Row(2 * y + 2 + j) + 2 * x + 2;
    for (int i = 0; i < 4; ++i) t[i] = c.Clamp(Contrast<T>(s[i]) + d);
  }
}

namespace {

// cond ? a : b without a branch.
template <typename A>
inline A Select(bool cond, A a, A b) {
  // The negated condition is 0 or all ones, so the mask yields either b or b ^ a ^ b = a.
  return b ^ ((a ^ b) & -static_cast<A>(cond));
}

// Correction that pulls a target difference h back towards the source
// difference g when it exceeds it or runs against it. Written as selects: the
// cases are data-dependent and branches would mispredict.
template <typename A>
inline A Nudge(A g, A h) {
  // The caller adds the result on one side and subtracts it on the other, so h moves by twice as
  // much: g = 4, h = 10 gives 3 and ends at 4, while g = 4, h = -6 gives -3 and ends at 0.
  // Shifting a positive value and negating afterwards rounds towards zero for both signs.
  const A below = -((g - h) >> 1);  // g < 0, h < g
  const A above = (h - g) >> 1;     // g >= 0, h > g
  const A half = h >> 1;            // g < 0, h > 0
  const A neg_half = -((-h) >> 1);  // g >= 0, h < 0
  const A for_negative = Select(h < g, below, Select(h > 0, half, A{0}));
  const A for_positive = Select(h > g, above, Select(h < 0, neg_half, A{0}));
  return Select(g < 0, for_negative, for_positive);
}

// o + k, set to mn when it reaches mn and limited to mx (mn <= mx).
template <typename A>
inline A Correct(A o, A k, A mn, A mx) {
  return std::min(std::max(o + k, mn), mx);
}

}  // namespace

template <typename T>
void RefineBlock(const Context<T>& c, int x, int y) {
  using A = Acc<T>;
  A r[4][4];
  LoadBlock(c.src, x, y, r);
  // Column extremes of rows 0-2 and 1-3, for the 3 x 3 neighbourhoods.
  A col_min[2][4], col_max[2][4];
  for (int b = 0; b < 2; ++b) {
    for (int i = 0; i < 4; ++i) {
      col_min[b][i] = std::min(r[b][i], std::min(r[b + 1][i], r[b + 2][i]));
      col_max[b][i] = std::max(r[b][i], std::max(r[b + 1][i], r[b + 2][i]));
    }
  }
  for (int b = 1; b <= 2; ++b) {
    T* t0 = c.dst.Row(2 * (y + b)) + 2 * x;
    T* t1 = c.dst.Row(2 * (y + b) + 1) + 2 * x;
    for (int a = 1; a <= 2; ++a) {
      A o00 = t0[2 * a], o01 = t0[2 * a + 1];
      A o10 = t1[2 * a], o11 = t1[2 * a + 1];
      // ax and ay are both taken from the samples as loaded; applying one before measuring the
      // other would change the result.
      const A ax =
          Nudge<A>(r[b][a + 1] - r[b][a - 1], ((o01 + o11 + 1) >> 1) - ((o00 + o10 + 1) >> 1));
      const A ay =
          Nudge<A>(r[b + 1][a] - r[b - 1][a], ((o10 + o11 + 1) >> 1) - ((o00 + o01 + 1) >> 1));
      o00 = c.Clamp(o00 + ax + ay);
      o01 = c.Clamp(o01 - ax + ay);
      o10 = c.Clamp(o10 + ax - ay);
      o11 = c.Clamp(o11 - ax - ay);
      const A* cn = col_min[b - 1];
      const A* cx = col_max[b - 1];
      const A mn = std::min(cn[a - 1], std::min(cn[a], cn[a + 1]));
      const A mx = std::max(cx[a - 1], std::max(cx[a], cx[a + 1]));
      const A centre = r[b][a];
      // The mean correction, then once more from the corrected four (a second
      // pass with k = 0 changes nothing: all four are within mn..mx by then).
      for (int pass = 0; pass < 2; ++pass) {
        // With centre 100, mx = 102 and samples 90, 94, 96, 100, the mean is 95 and k = 5 gives
        // 95, 99, 101, 102 after limiting. Their mean is 99, so the second pass adds 1 and reaches
        // 96, 100, 102, 102 with mean 100.
        const A k = centre - ((o00 + o01 + o10 + o11 + 2) >> 2);
        o00 = Correct(o00, k, mn, mx);
        o01 = Correct(o01, k, mn, mx);
        o10 = Correct(o10, k, mn, mx);
        o11 = Correct(o11, k, mn, mx);
      }
      t0[2 * a] = static_cast<T>(o00);
      t0[2 * a + 1] = static_cast<T>(o01);
      t1[2 * a] = static_cast<T>(o10);
      t1[2 * a + 1] = static_cast<T>(o11);
    }
  }
}

template <typename T>
void MatchBlocks(const Context<T>& c) {
  using A = Acc<T>;
  const int w = c.src.width;
  const int h = c.src.height;
  const std::ptrdiff_t st = c.stride;
  for (int y = 0; y < h - 3; y += 2) {
    for (int x = 0; x < w - 3; x += 2) {
      A r[16];
      A sum = 0;
      for (int j = 0; j < 4; ++j) {
        const T* s = c.src.Row(y + j) + x;
        for (int i = 0; i < 4; ++i) sum += (r[4 * j + i] = s[i]);
      }
      const A mean = (sum + 8) >> 4;
      A spread = 8;
      for (int k = 0; k < 16; ++k) spread += Square<T>(r[k] - mean);
      // Starting at 8 and clearing the low four bits rounds the sum to a multiple of 16, so
      // squared deviations up to 407 in total count as flat and 408 becomes 416 and is matched.
      spread &= ~A{15};
      if (spread <= 400) {
        FlatBlock(c, x, y);
        continue;
      }
      // The fallback is the domain centred on the block, moved inside the plane. It is needed: a
      // block at x = w - 4, y = h - 4 could only use offsets with dx and dy of -4 or less, and the
      // list ends before (-4, -4).
      int bx = x - 2 > 0 ? std::min(x - 2, w - 8) : 0;
      int by = y - 2 > 0 ? std::min(y - 2, h - 8) : 0;
      A d = mean - A{c.search[st * by + bx]};
      A best = std::numeric_limits<A>::max();
      for (const Offset& o : kDomainOffsets) {
        const int X = x + o.dx;
        const int Y = y + o.dy;
        if (X < 0 || X > w - 8 || Y < 0 || Y > h - 8) continue;
        const std::ptrdiff_t at = st * Y + X;
        A err = c.weight ? A{c.weight[at]} : A{0};
        if (err >= best) continue;
        err = PairError<T>(c.box + at, st, r, mean - A{c.search[at]}, err, best);
        if (err < best) {
          // The strict comparison keeps the earlier candidate on a tie, so the order of
          // kDomainOffsets affects the output.
          best = err;
          bx = X;
          by = Y;
          d = mean - A{c.search[at]};
        }
      }
      WriteDomainBlock(c, bx, by, d, x, y);
      RefineBlock(c, x, y);
    }
  }
}

// The header only declares these templates, so other translation units can link just the sample
// types instantiated below.
#define VX_INSTANTIATE(T)                                                                         \
  template void BuildBox<T>(const Plane<T>&, T*, std::ptrdiff_t);                                 \
  template void BuildSearch8<T>(const T*, std::ptrdiff_t, int, int, T*, Acc<T>*);                 \
  template void BuildSearch4<T>(const T*, std::ptrdiff_t, int, int, T*);                          \
  template void ComputeRangeWeights<T>(const Plane<T>&, const T*, const T*, std::ptrdiff_t, u16*, \
                                       Acc<T>*);                                                  \
  template void ContrastMap<T>(T*, std::ptrdiff_t, int, int);                                     \
  template void FlatBlock<T>(const Context<T>&, int, int);                                        \
  template void WriteDomainBlock<T>(const Context<T>&, int, int, Acc<T>, int, int);               \
  template void RefineBlock<T>(const Context<T>&, int, int);                                      \
  template void MatchBlocks<T>(const Context<T>&);
VX_INSTANTIATE(u8)
VX_INSTANTIATE(i8)
VX_INSTANTIATE(u16)
VX_INSTANTIATE(i16)
VX_INSTANTIATE(u32)
VX_INSTANTIATE(i32)
#undef VX_INSTANTIATE

}  // namespace vx::block_match_internal
