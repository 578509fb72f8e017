// Literal reference of the block-matching enlarger (tests only).
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <utility>

#include "scaling/enlarge_reference_testonly.h"

namespace vx::test {
namespace {

using i64 = int64_t;

// A plain 64-bit model of the enlarger that tests can hold against the engine's results.
// ReferenceBlockMatch replicates or interpolates small planes; for larger ones it builds the
// lookup tables, fills a bilinear border and then runs Mode0 or Mode1 over the interior, so the
// matched blocks overwrite part of that border. Mode0 searches domains once at full resolution,
// while Mode1 first searches a halved plane, records a winner per block and then refines around
// its doubled position. Both modes treat the best error so far as a budget from which each
// candidate's weight and row errors are paid.
i64 Abs(i64 v) { return v < 0 ? -v : v; }

// The three lookup tables, sized from the sample range. Ranges too wide for
// tables (4-byte samples) compute the same entries on the fly. Squares of
// 4-byte members saturate at 2^58 from differences of 2^29 on.
struct Tables {
  bool computed = false;
  bool saturate = false;
  i64 lo = 0, hi = 0;
  int b = 0;
  std::vector<i64> contrast;  // base: -lo when lo < 0
  i64 contrast_base = 0;
  std::vector<i64> clamp;  // base: 2^(b+1)
  std::vector<i64> square;
  i64 mid = 0;

  // Picks the smallest b with 2^b above the largest magnitude, plus one bit for signed ranges. For
  // 0..255 that is b = 8, so contrast has 256 entries, clamp and square have 1024, and mid is 512;
  // for -128..127 it is b = 9 and mid is 1024.
  void Build(i64 l, i64 h) {
    lo = l;
    hi = h;
    const i64 a = std::max(Abs(l), Abs(h));
    b = 1;
    while (!((i64{1} << b) > a)) ++b;
    if (l < 0) ++b;
    // Set before the early return because cl and sq check their arguments against mid even when no
    // tables exist.
    mid = i64{1} << (b + 1);
    if (b > 20) {
      computed = true;
      return;
    }
    contrast.assign(size_t(1) << b, 0);
    contrast_base = l < 0 ? -l : 0;
    clamp.assign(size_t(1) << (b + 2), 0);
    square.assign(size_t(1) << (b + 2), 0);
    // The index v + mid maps -mid..mid - 1 onto the whole table, so negative differences and
    // overshooting sums can be looked up directly.
    for (i64 v = -mid; v < mid; ++v) {
      square[size_t(v + mid)] = v * v;
      clamp[size_t(v + mid)] = v < lo ? lo : (v < hi ? v : hi);
    }
    for (i64 v = lo; v <= hi; ++v) {
      // floor(0.875 v + 0.5) as (7v + 4) >> 3.
      contrast[size_t(v + contrast_base)] = (7 * v + 4) >> 3;
    }
  }
  i64 ct(i64 v) const {
    assert(v >= lo && v <= hi);
    if (computed) return (7 * v + 4) >> 3;
    return contrast[size_t(v + contrast_base)];
  }
  i64 cl(i64 v) const {
    assert(v >= -mid && v < mid);
    if (computed) return v < lo ? lo : (v < hi ? v : hi);
    return clamp[size_t(v + mid)];
  }
  i64 sq(i64 v) const {
    assert(v >= -mid && v < mid);
    // Must come before the computed product, since the square of a full 32-bit difference would
    // overflow i64. The cut is seamless: 2^29 squared is exactly 2^58.
    if (saturate && Abs(v) >= (i64{1} << 29)) return i64{1} << 58;
    if (computed) return v * v;
    return square[size_t(v + mid)];
  }
};

void Bilinear(const RefPlane& s, RefPlane* t, int x, int y) {
  // Past the edge the sample itself stands in for its neighbour, so in the last column (a + a + 1)
  // >> 1 gives back a.
  const int xr = std::min(x + 1, s.w - 1);
  const int yd = std::min(y + 1, s.h - 1);
  const i64 a = s.at(x, y), b = s.at(xr, y), c = s.at(x, yd), d = s.at(xr, yd);
  t->at(2 * x, 2 * y) = a;
  t->at(2 * x + 1, 2 * y) = (a + b + 1) >> 1;
  t->at(2 * x, 2 * y + 1) = (a + c + 1) >> 1;
  t->at(2 * x + 1, 2 * y + 1) = (a + b + c + d + 2) >> 2;
}

// Fills every sample within n of an edge. The two-level mode needs n = 6: at width 17 the halved
// width is 8, the last block starts at x = 8 and fills samples 9 and 10, leaving 11 to 16 to the
// border.
void Border(const RefPlane& s, RefPlane* t, int n) {
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      if (y < n || y >= s.h - n || x < n || x >= s.w - n) Bilinear(s, t, x, y);
    }
  }
}

RefPlane BoxPlane(const RefPlane& s) {
  RefPlane b(s.w, s.h);
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      const bool last_col = x == s.w - 1, last_row = y == s.h - 1;
      if (last_col && last_row) {
        b.at(x, y) = s.at(x, y);
      } else if (last_col) {
        b.at(x, y) = (s.at(x, y) + s.at(x, y + 1) + 1) >> 1;
      } else if (last_row) {
        b.at(x, y) = (s.at(x, y) + s.at(x + 1, y) + 1) >> 1;
      } else {
        b.at(x, y) = (s.at(x, y) + s.at(x + 1, y) + s.at(x, y + 1) + s.at(x + 1, y + 1) + 2) >> 2;
      }
    }
  }
  return b;
}

// Only corners whose whole 8 x 8 domain lies in the plane get a mean; readers must check the
// corner before using an entry.
RefPlane Search8(const RefPlane& B) {
  RefPlane S(B.w, B.h);
  for (int Y = 0; Y <= B.h - 8; ++Y) {
    for (int X = 0; X <= B.w - 8; ++X) {
      i64 sum = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) sum += B.at(X + 2 * i, Y + 2 * j);
      S.at(X, Y) = (sum + 8) >> 4;
    }
  }
  return S;
}

i64 Weight16(i64 e1, i64 e2) {
  const i64 d = Abs(e1 - e2);
  // 255 squared is 65025 and still fits 16 bits, while 256 squared is 65536 and does not, so
  // saturation starts at a difference of 256.
  return d >= 256 ? 65535 : std::min<i64>(d * d, 65535);
}

// Compares how far the 64 source samples and the 16 box values of a domain stray from the same
// mean. The weight is 0 when the reduction keeps the extremes and grows as averaging flattens
// them. B and S must still be unmapped here.
RefPlane Weights8(const RefPlane& s, const RefPlane& B, const RefPlane& S) {
  RefPlane W(s.w, s.h);
  for (int Y = 0; Y <= s.h - 8; ++Y) {
    for (int X = 0; X <= s.w - 8; ++X) {
      const i64 m = S.at(X, Y);
      i64 mx = s.at(X, Y), mn = mx;
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
          mx = std::max(mx, s.at(X + i, Y + j));
          mn = std::min(mn, s.at(X + i, Y + j));
        }
      const i64 e1 = std::max(Abs(mx - m), Abs(mn - m));
      i64 e2 = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) e2 = std::max(e2, Abs(B.at(X + 2 * i, Y + 2 * j) - m));
      W.at(X, Y) = Weight16(e1, e2);
    }
  }
  return W;
}

void Flat(const Tables& tb, const RefPlane& s, RefPlane* t, int x, int y) {
  const int cs[4][2] = {{x + 1, y + 1}, {x + 2, y + 1}, {x + 1, y + 2}, {x + 2, y + 2}};
  for (auto& p : cs) {
    const int cx = p[0], cy = p[1];
    const i64 c = s.at(cx, cy), l = s.at(cx - 1, cy), rr = s.at(cx + 1, cy);
    const i64 u = s.at(cx, cy - 1), dd = s.at(cx, cy + 1);
    // The 5152 holds a bias of 80 * 64, taken off after the shift, and 32 for rounding. For c =
    // 50, l = 40, rr = 60 and equal rows, ex = 160 and base = 8352, giving 8192 >> 6 = 128 and
    // 8512 >> 6 = 133, hence 48 on the left and 53 on the right.
    const i64 ex = 8 * (rr - l), ey = 8 * (dd - u), base = 64 * c + 5152;
    t->at(2 * cx, 2 * cy) = tb.cl(((base - ey - ex) >> 6) - 80);
    t->at(2 * cx + 1, 2 * cy) = tb.cl(((base - ey + ex) >> 6) - 80);
    t->at(2 * cx, 2 * cy + 1) = tb.cl(((base + ey - ex) >> 6) - 80);
    t->at(2 * cx + 1, 2 * cy + 1) = tb.cl(((base + ey + ex) >> 6) - 80);
  }
}

void WriteDomain(const Tables& tb, const RefPlane& s, RefPlane* t, int X, int Y, i64 d, int x,
                 int y) {
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      t->at(2 * x + 2 + i, 2 * y + 2 + j) = tb.cl(tb.ct(s.at(X + 2 + i, Y + 2 + j)) + d);
}

// Returns half of what must be removed, because Refine applies it to both sides with opposite
// signs. For g = 2, h = 7 it is 5 >> 1 = 2, which leaves 7 - 4 = 3; a difference lying between 0
// and g is left alone.
i64 NudgeOf(i64 g, i64 h) {
  if (g < 0) {
    if (h < g) return -((g - h) >> 1);
    if (h > 0) return h >> 1;
    return 0;
  }
  if (h > g) return (h - g) >> 1;
  if (h < 0) return -((-h) >> 1);
  return 0;
}

void Refine(const Tables& tb, const RefPlane& s, RefPlane* t, int x, int y) {
  const int cs[4][2] = {{x + 1, y + 1}, {x + 2, y + 1}, {x + 1, y + 2}, {x + 2, y + 2}};
  for (auto& p : cs) {
    const int cx = p[0], cy = p[1];
    // These are references into the target, so every later assignment changes the plane at once.
    // Both nudges therefore have to be computed before the first clamped write.
    i64& o00 = t->at(2 * cx, 2 * cy);
    i64& o01 = t->at(2 * cx + 1, 2 * cy);
    i64& o10 = t->at(2 * cx, 2 * cy + 1);
    i64& o11 = t->at(2 * cx + 1, 2 * cy + 1);
    const i64 l = s.at(cx - 1, cy), rr = s.at(cx + 1, cy), u = s.at(cx, cy - 1),
              dd = s.at(cx, cy + 1), c = s.at(cx, cy);
    const i64 gx = rr - l;
    const i64 hx = ((o01 + o11 + 1) >> 1) - ((o00 + o10 + 1) >> 1);
    const i64 ax = NudgeOf(gx, hx);
    const i64 gy = dd - u;
    const i64 vy = ((o10 + o11 + 1) >> 1) - ((o00 + o01 + 1) >> 1);
    const i64 ay = NudgeOf(gy, vy);
    o00 = tb.cl(o00 + ax + ay);
    o01 = tb.cl(o01 - ax + ay);
    o10 = tb.cl(o10 + ax - ay);
    o11 = tb.cl(o11 - ax - ay);
    i64 mn = c, mx = c;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        mn = std::min(mn, s.at(cx + i, cy + j));
        mx = std::max(mx, s.at(cx + i, cy + j));
      }
    auto correct = [&](i64 k) {
      for (i64* o : {&o00, &o01, &o10, &o11}) *o = (*o + k <= mn) ? mn : std::min(*o + k, mx);
    };
    correct(c - ((o00 + o01 + o10 + o11 + 2) >> 2));
    // Limiting to mn..mx can leave the mean off centre, so the remainder is measured again from
    // the corrected samples and applied once more; it may still not vanish.
    const i64 k2 = c - ((o00 + o01 + o10 + o11 + 2) >> 2);
    if (k2 != 0) correct(k2);
  }
}

// Charges one candidate against the budget with pairs rounded together;
// returns false when it is dropped or does not win.
bool ChargePairs(const Tables& tb, const i64 r[4][4], const RefPlane& Bm, int X, int Y, i64 dc,
                 i64* budget) {
  i64 t[4][4];
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) t[j][i] = tb.sq(r[j][i] - Bm.at(X + 2 * i, Y + 2 * j) - dc);
  *budget -= ((t[0][1] + t[0][2] + 1) >> 1) + ((t[0][0] + t[0][3] + 2) >> 2);
  if (*budget < 0) return false;
  *budget -= ((t[1][0] + t[1][3] + 1) >> 1) + t[1][1] + t[1][2];
  if (*budget < 0) return false;
  *budget -= ((t[2][0] + t[2][3] + 1) >> 1) + t[2][1] + t[2][2];
  if (*budget < 0) return false;
  *budget -= ((t[3][1] + t[3][2] + 1) >> 1) + ((t[3][0] + t[3][3] + 2) >> 2);
  // An exactly spent budget equals the best error and loses the tie, so the earlier candidate
  // stays. After a false return the budget may be only partly charged and must not be used.
  return *budget > 0;
}

void Mode0(const Tables& tb, const RefPlane& s, RefPlane* t, bool weighted, i64 start_best) {
  const int w = s.w, h = s.h;
  const RefPlane B = BoxPlane(s);
  const RefPlane S = Search8(B);
  RefPlane W;
  if (weighted) W = Weights8(s, B, S);
  RefPlane Bm = B, Sm = S;
  // Mapping works on copies made after the weights, which need the plain planes. Sm is mapped only
  // at valid corners, the ones Search8 filled.
  for (auto& v : Bm.s) v = tb.ct(v);
  for (int Y = 0; Y <= h - 8; ++Y)
    for (int X = 0; X <= w - 8; ++X) Sm.at(X, Y) = tb.ct(S.at(X, Y));
  const auto offsets = ReferenceDomainOffsets();
  for (int y = 0; y < h - 3; y += 2) {
    for (int x = 0; x < w - 3; x += 2) {
      i64 r[4][4], sum = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) sum += (r[j][i] = s.at(x + i, y + j));
      const i64 mean = (sum + 8) >> 4;
      i64 spread = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) spread += tb.sq(r[j][i] - mean);
      // Rounds to a multiple of 16, so a sum of 407 gives 400 and is flat while 408 gives 416 and
      // goes to the search.
      spread = (spread + 8) & ~i64{15};
      if (spread <= 400) {
        Flat(tb, s, t, x, y);
        continue;
      }
      // Used when no offset fits, as for the block at x = w - 4, y = h - 4, which would need dx
      // and dy of at most -4 while the offset list stops before (-4, -4).
      int CX = x - 2 > 0 ? std::min(x - 2, w - 8) : 0;
      int CY = y - 2 > 0 ? std::min(y - 2, h - 8) : 0;
      i64 d = mean - Sm.at(CX, CY);
      i64 best = start_best;
      for (auto [dx, dy] : offsets) {
        const int X = x + dx, Y = y + dy;
        if (!(0 <= X && X <= w - 8 && 0 <= Y && Y <= h - 8)) continue;
        const i64 dc = mean - Sm.at(X, Y);
        i64 budget = best;
        if (weighted) {
          budget = best - W.at(X, Y);
          if (budget < 0) continue;
        }
        if (ChargePairs(tb, r, Bm, X, Y, dc, &budget)) {
          // What remains of the budget is the margin of the win, so best minus budget is the new
          // error. With best 1000, weight 100 and row errors of 300, 600 remain and best becomes
          // 400.
          best = best - budget;
          CX = X;
          CY = Y;
          d = dc;
        }
      }
      WriteDomain(tb, s, t, CX, CY, d, x, y);
      Refine(tb, s, t, x, y);
    }
  }
}

void Mode1(const Tables& tb, const RefPlane& s, RefPlane* t, bool weighted, i64 start_best) {
  // Halving drops an odd last column or row, so width 17 gives w2 = 8. A corner (X, Y) in the
  // halved plane stands for (2X, 2Y) in the source.
  const int w = s.w, h = s.h, w2 = w >> 1, h2 = h >> 1;
  RefPlane H(w2, h2);
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x)
      H.at(x, y) = (s.at(2 * x, 2 * y) + s.at(2 * x + 1, 2 * y) + s.at(2 * x, 2 * y + 1) +
                    s.at(2 * x + 1, 2 * y + 1) + 2) >>
                   2;
  const RefPlane BH = BoxPlane(H);
  RefPlane S4(w2, h2);
  for (int Y = 0; Y <= h2 - 4; ++Y)
    for (int X = 0; X <= w2 - 4; ++X)
      S4.at(X, Y) =
          (BH.at(X, Y) + BH.at(X + 2, Y) + BH.at(X, Y + 2) + BH.at(X + 2, Y + 2) + 2) >> 2;
  RefPlane W1(w2, h2);
  if (weighted) {
    for (int Y = 0; Y <= h2 - 4; ++Y)
      for (int X = 0; X <= w2 - 4; ++X) {
        i64 sum = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) sum += H.at(X + i, Y + j);
        // This mean is rounded once from 16 halved samples, whereas S4 averages values already
        // rounded in BH, so the two can differ by rounding and must not be swapped.
        const i64 m = (sum + 8) >> 4;
        i64 e1 = 0, e2 = 0;
        for (int j = 0; j < 8; ++j)
          for (int i = 0; i < 8; ++i) e1 = std::max(e1, Abs(s.at(2 * X + i, 2 * Y + j) - m));
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) e2 = std::max(e2, Abs(H.at(X + i, Y + j) - m));
        W1.at(X, Y) = Weight16(e1, e2);
      }
  }
  RefPlane Hm = H, S4m = S4;
  for (auto& v : Hm.s) v = tb.ct(v);
  for (int Y = 0; Y <= h2 - 4; ++Y)
    for (int X = 0; X <= w2 - 4; ++X) S4m.at(X, Y) = tb.ct(S4.at(X, Y));
  const auto offsets = ReferenceDomainOffsets();
  struct Record {
    int x2, y2, cx, cy;
    bool flat;
  };
  std::vector<Record> records;
  for (int y2 = 0; y2 < h2 - 3; ++y2) {
    for (int x2 = 0; x2 < w2 - 3; ++x2) {
      i64 r[4][4];
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) r[j][i] = s.at(2 * x2 + i, 2 * y2 + j);
      // The four halved samples cover exactly the block's 16 source samples, but the mean is
      // rounded twice, unlike the single rounding used in the second level.
      const i64 m =
          (H.at(x2, y2) + H.at(x2 + 1, y2) + H.at(x2, y2 + 1) + H.at(x2 + 1, y2 + 1) + 2) >> 2;
      i64 spread = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) spread += tb.sq(r[j][i] - m);
      spread = (spread + 8) & ~i64{15};
      if (spread <= 400) {
        // Flat blocks are recorded too, so the second loop visits every position in the same
        // order; their corner values are never read.
        records.push_back({x2, y2, 32767, 32767, true});
        continue;
      }
      int CX = x2 - 1 > 0 ? std::min(x2 - 1, w2 - 4) : 0;
      int CY = y2 - 1 > 0 ? std::min(y2 - 1, h2 - 4) : 0;
      i64 best = start_best;
      // Ring r has 4r offsets, so 64 candidates are rings 1 to 5 (60 offsets) and the first four
      // of ring 6.
      for (int k = 0; k < 64; ++k) {
        const int X = x2 + offsets[k].first, Y = y2 + offsets[k].second;
        if (!(0 <= X && X <= w2 - 4 && 0 <= Y && Y <= h2 - 4)) continue;
        const i64 dc = m - S4m.at(X, Y);
        i64 tt[4][4];
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) tt[j][i] = tb.sq(r[j][i] - Hm.at(X + i, Y + j) - dc);
        i64 budget = best;
        if (weighted) {
          budget -= W1.at(X, Y);
          if (budget < 0) continue;
        }
        // Each halved or quartered term is rounded on its own, so these sums can exceed those of
        // ChargePairs for the same errors.
        auto outer = [&](int j) {
          return ((tt[j][0] + 2) >> 2) + ((tt[j][1] + 1) >> 1) + ((tt[j][2] + 1) >> 1) +
                 ((tt[j][3] + 2) >> 2);
        };
        auto inner = [&](int j) {
          return ((tt[j][0] + 1) >> 1) + tt[j][1] + tt[j][2] + ((tt[j][3] + 1) >> 1);
        };
        budget -= outer(0);
        if (budget < 0) continue;
        budget -= inner(1);
        if (budget < 0) continue;
        budget -= inner(2);
        if (budget < 0) continue;
        budget -= outer(3);
        if (budget > 0) {
          best -= budget;
          CX = X;
          CY = Y;
        }
      }
      records.push_back({x2, y2, CX, CY, false});
    }
  }
  const RefPlane B = BoxPlane(s);
  const RefPlane S = Search8(B);
  RefPlane W;
  if (weighted) W = Weights8(s, B, S);
  RefPlane Bm = B, Sm = S;
  for (auto& v : Bm.s) v = tb.ct(v);
  for (int Y = 0; Y <= h - 8; ++Y)
    for (int X = 0; X <= w - 8; ++X) Sm.at(X, Y) = tb.ct(S.at(X, Y));
  static const int kRefine[25][2] = {
      {0, 0},  {-2, -2}, {2, -2}, {-2, 2}, {2, 2},   {0, -1}, {-1, 0}, {0, 1}, {1, 0},
      {0, -2}, {-2, 0},  {0, 2},  {2, 0},  {-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {-2, -1},
      {-2, 1}, {-1, 2},  {1, 2},  {2, 1},  {2, -1},  {1, -2}, {-1, -2}};
  for (const Record& rec : records) {
    const int x = 2 * rec.x2, y = 2 * rec.y2;
    if (rec.flat) {
      Flat(tb, s, t, x, y);
      continue;
    }
    i64 r[4][4], sum = 0;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) sum += (r[j][i] = s.at(x + i, y + j));
    const i64 mean = (sum + 8) >> 4;
    // A coarse corner is at most w2 - 4, so its double is at most w - 8 and always a valid domain.
    // The offset (0, 0) therefore always passes the range check below, and being first it wins
    // ties.
    int CX = 2 * rec.cx, CY = 2 * rec.cy;
    i64 d = mean - Sm.at(CX, CY);
    i64 best = start_best;
    for (auto& o : kRefine) {
      const int X = 2 * rec.cx + o[0], Y = 2 * rec.cy + o[1];
      if (!(0 <= X && X <= w - 8 && 0 <= Y && Y <= h - 8)) continue;
      const i64 dc = mean - Sm.at(X, Y);
      i64 budget = best;
      if (weighted) {
        budget = best - W.at(X, Y);
        if (budget < 0) continue;
      }
      if (ChargePairs(tb, r, Bm, X, Y, dc, &budget)) {
        best -= budget;
        CX = X;
        CY = Y;
        d = dc;
      }
    }
    WriteDomain(tb, s, t, CX, CY, d, x, y);
    Refine(tb, s, t, x, y);
  }
}

}  // namespace

// Walks each ring in four arms of r steps, each ending one step before the next corner so that no
// offset appears twice. Rings 1 to 7 give 4 * 28 = 112 entries and ring 8 is cut after 16.
std::vector<std::pair<int, int>> ReferenceDomainOffsets() {
  std::vector<std::pair<int, int>> out;
  for (int r = 1; out.size() < 128; ++r) {
    std::vector<std::pair<int, int>> ring;
    for (int k = 0; k < r; ++k) ring.push_back({k, -r + k});   // up to (r, 0)
    for (int k = 0; k < r; ++k) ring.push_back({r - k, k});    // up to (0, r)
    for (int k = 0; k < r; ++k) ring.push_back({-k, r - k});   // up to (-r, 0)
    for (int k = 0; k < r; ++k) ring.push_back({-r + k, -k});  // back to the start
    for (auto& p : ring)
      if (out.size() < 128) out.push_back(p);
  }
  return out;
}

RefPlane ReferenceBlockMatch(const RefPlane& src, int64_t lo, int64_t hi, int mode, bool weighted,
                             int bytes) {
  const bool wide = bytes > 1;
  RefPlane t(2 * src.w, 2 * src.h);
  const int m = std::min(src.w, src.h);
  if (m == 1) {
    for (int y = 0; y < src.h; ++y)
      for (int x = 0; x < src.w; ++x)
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i) t.at(2 * x + i, 2 * y + j) = src.at(x, y);
    return t;
  }
  // Weights, mode and sample range have no influence up to this size. Beyond it both sides are at
  // least 17, so the halved plane is at least 8 x 8 and has room for 4 x 4 domains.
  if (m <= 16) {
    for (int y = 0; y < src.h; ++y)
      for (int x = 0; x < src.w; ++x) Bilinear(src, &t, x, y);
    return t;
  }
  Tables tb;
  tb.saturate = bytes == 4;
  tb.Build(lo, hi);
  // The start value has to match the accumulator width, 32 bits for 1-byte samples and 64 bits for
  // wider ones.
  const i64 start_best = wide ? INT64_MAX : 2147483647;
  if (mode == 1) {
    Border(src, &t, 6);
    Mode1(tb, src, &t, weighted, start_best);
  } else {
    Border(src, &t, 4);
    Mode0(tb, src, &t, weighted, start_best);
  }
  return t;
}

}  // namespace vx::test
