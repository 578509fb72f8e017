// Literal reference of the edge-directed enlarger (tests only).
#include <algorithm>
#include <cstdlib>

#include "scaling/enlarge_reference_testonly.h"

namespace vx::test {
namespace {

using i64 = int64_t;

i64 Abs(i64 v) { return v < 0 ? -v : v; }

// A separate copy, so that the reference shares no table with the enlarger. It has to hold the
// same values in the same mask order.
const int kEdgeClassTable[16] = {10, 10, 1, 1, 0, 0, 2, 8, 10, 10, 1, 6, 0, 7, 9, 2};

void Bilinear(const RefPlane& s, RefPlane* t, int x, int y) {
  // At the right and bottom edges the missing neighbour is the sample itself, so the last column
  // and row are repeated. Inside, the samples 10, 20 over 30, 41 give 10, 15, 20 and (101 + 2) >>
  // 2 = 25.
  const int xr = std::min(x + 1, s.w - 1);
  const int yd = std::min(y + 1, s.h - 1);
  const i64 a = s.at(x, y), b = s.at(xr, y), c = s.at(x, yd), d = s.at(xr, yd);
  t->at(2 * x, 2 * y) = a;
  t->at(2 * x + 1, 2 * y) = (a + b + 1) >> 1;
  t->at(2 * x, 2 * y + 1) = (a + c + 1) >> 1;
  t->at(2 * x + 1, 2 * y + 1) = (a + b + c + d + 2) >> 2;
}

// One direction of the classification: returns the class and sets g to the
// weighted gradient.
int ClassOf(i64 first2, i64 first, i64 c, i64 second, i64 second2, i64* g) {
  *g = Abs(second - first);
  const i64 lo = std::min({first, c, second});
  const i64 hi = std::max({first, c, second});
  // Monotonic: the centre lies between two different neighbours.
  const bool monotonic =
      first != second && std::min(first, second) <= c && c <= std::max(first, second);
  const i64 T = std::max<i64>(10, (hi - lo) >> 2);
  int mask = 0;
  if (Abs(first2 - first) < T) mask += 8;
  if (Abs(first - c) < T) mask += 4;
  if (Abs(c - second) < T) mask += 2;
  if (Abs(second - second2) < T) mask += 1;
  int cls = kEdgeClassTable[mask];
  // Class 10 arises only when the centre differs from both neighbours by at least T, as in masks
  // 0, 1, 8 and 9.
  if (cls == 10) {
    if (!monotonic) {
      cls = 4;
    } else {
      const i64 q = (second - first) >> 2;
      if (q < 1) {
        cls = (first2 <= first - q && second2 >= second + q) ? 5 : 3;
      } else {
        cls = (first2 < first - q || second + q < second2) ? 3 : 5;
      }
    }
  }
  if (cls == 3) {
    *g = 0;
  } else if (cls == 5) {
    *g = 2 * *g;
  } else if (cls == 6) {
    *g = 3 * *g;
    // Classes 6 and 7 exist only to triple the gradient. Callers receive 1 or 0, the values that
    // select the neighbour to replace.
    cls = 1;
  } else if (cls == 7) {
    *g = 3 * *g;
    cls = 0;
  }
  return cls;
}

}  // namespace

// Gives tests access to the classification of a single direction, which otherwise has internal
// linkage.
int ReferenceEdgeClass(int64_t first2, int64_t first, int64_t c, int64_t second, int64_t second2,
                       int64_t* gradient) {
  return ClassOf(first2, first, c, second, second2, gradient);
}

RefPlane ReferenceEdgeEnlarge(const RefPlane& s, int64_t lo, int64_t hi, int cap) {
  const int w = s.w, h = s.h;
  RefPlane t(2 * w, 2 * h);
  const int m = std::min(w, h);
  if (m == 1) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i) t.at(2 * x + i, 2 * y + j) = s.at(x, y);
    return t;
  }
  if (m <= 5) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Bilinear(s, &t, x, y);
    return t;
  }
  // Border frame of 2.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (y < 2 || y >= h - 2 || x < 2 || x >= w - 2) Bilinear(s, &t, x, y);
  // Maps.
  std::vector<int> class_map(size_t(w - 4) * (h - 4)), strength_map(class_map.size());
  // Both maps are filled completely before interpolation starts. This matches classifying row by
  // row, because the classes depend on the source alone.
  for (int y = 2; y < h - 2; ++y) {
    for (int x = 2; x < w - 2; ++x) {
      i64 gh = 0, gv = 0;
      const int hc =
          ClassOf(s.at(x - 2, y), s.at(x - 1, y), s.at(x, y), s.at(x + 1, y), s.at(x + 2, y), &gh);
      // Runs from the lower samples to the upper ones, so class 0 points up and class 1 down;
      // swapping the order would exchange the substitutions for U and D.
      const int vc =
          ClassOf(s.at(x, y + 2), s.at(x, y + 1), s.at(x, y), s.at(x, y - 1), s.at(x, y - 2), &gv);
      const i64 tt = (gh + gv) >> 6;
      const size_t k = size_t(y - 2) * (w - 4) + (x - 2);
      class_map[k] = (hc << 4) | vc;
      // A sum of 240 gives tt = 3 and strength 4, or the cap if that is lower.
      strength_map[k] = int(std::min<i64>(tt + tt / 2, cap));
    }
  }
  auto clamp = [&](i64 v) { return std::clamp(v, lo, hi); };
  for (int y = 2; y < h - 2; ++y) {
    for (int x = 2; x < w - 2; ++x) {
      const size_t k = size_t(y - 2) * (w - 4) + (x - 2);
      const int hc = class_map[k] >> 4, vc = class_map[k] & 15;
      const i64 st = strength_map[k];
      const i64 C = s.at(x, y);
      i64 L = s.at(x - 1, y), R = s.at(x + 1, y), U = s.at(x, y - 1), D = s.at(x, y + 1);
      // These substitutes serve the smooth samples only; the edge block reads its neighbours from
      // the source again.
      if (vc == 0) U = C;
      if (vc == 1) D = C;
      if (hc == 0) R = C;
      if (hc == 1) L = C;
      i64 sLL = clamp((3 * (L + D) - 2 * (U + R) + 14 * C + 8) >> 4);
      i64 sLR = clamp((3 * (R + D) - 2 * (L + U) + 14 * C + 8) >> 4);
      i64 sUL = clamp((3 * (L + U) - 2 * (R + D) + 14 * C + 8) >> 4);
      i64 sUR = clamp((3 * (U + R) - 2 * (L + D) + 14 * C + 8) >> 4);
      i64 out[4] = {sUL, sUR, sLL, sLR};
      if (st > 0) {
        // Edge block from the unchanged neighbours.
        i64 UL0 = s.at(x - 1, y - 1), Uu = s.at(x, y - 1), UR0 = s.at(x + 1, y - 1);
        i64 Ll = s.at(x - 1, y), Rr = s.at(x + 1, y);
        i64 DL0 = s.at(x - 1, y + 1), Dd = s.at(x, y + 1), DR0 = s.at(x + 1, y + 1);
        // The diagonal counts half and the direct neighbours a quarter each, rounded in two
        // stages. A single rounding of the weighted sum could differ by one, so the nesting has to
        // stay.
        i64 eLL = (((Ll + Dd + 1) >> 1) + DL0 + 1) >> 1;
        i64 eLR = (((Rr + Dd + 1) >> 1) + DR0 + 1) >> 1;
        i64 eUL = (((Uu + Ll + 1) >> 1) + UL0 + 1) >> 1;
        i64 eUR = (((Uu + Rr + 1) >> 1) + UR0 + 1) >> 1;
        // What the rounded mean of the four estimates lacks to reach the centre. When it is 0 the
        // estimates are used unchanged, without regard to the bounds.
        i64 e = C - ((eLL + eLR + eUL + eUR + 2) >> 2);
        if (e != 0) {
          i64 blo[4], bhi[4];  // UL, UR, LL, LR
          if (vc == 4 || hc == 4) {
            for (int i = 0; i < 4; ++i) blo[i] = lo, bhi[i] = hi;
          } else {
            const bool both = (vc == 0 || vc == 1) && (hc == 0 || hc == 1);
            // The corner estimates are already computed, so replacing the diagonal affects only
            // the bounds of that one corner.
            if (both && vc == 0 && hc == 0) UR0 = C;
            if (both && vc == 0 && hc == 1) UL0 = C;
            if (both && vc == 1 && hc == 0) DR0 = C;
            if (both && vc == 1 && hc == 1) DL0 = C;
            blo[0] = std::min({UL0, Uu, Ll}), bhi[0] = std::max({UL0, Uu, Ll});
            blo[1] = std::min({UR0, Uu, Rr}), bhi[1] = std::max({UR0, Uu, Rr});
            blo[2] = std::min({DL0, Dd, Ll}), bhi[2] = std::max({DL0, Dd, Ll});
            blo[3] = std::min({DR0, Dd, Rr}), bhi[3] = std::max({DR0, Dd, Rr});
          }
          i64 v[4] = {eUL, eUR, eLL, eLR};
          for (;;) {
            // Collects the signed amounts cut off at the bounds. A quarter of the total goes to
            // each sample in the next round, including those already at a bound, which return it
            // again.
            i64 tsum = 0;
            for (int i = 0; i < 4; ++i) {
              v[i] += e;
              if (v[i] > bhi[i]) {
                tsum += v[i] - bhi[i];
                v[i] = bhi[i];
              } else if (v[i] < blo[i]) {
                tsum += v[i] - blo[i];
                v[i] = blo[i];
              }
            }
            // An unchanged total would repeat the same round, endlessly if the four samples sit at
            // their bounds.
            if (tsum == 4 * e) break;
            e = tsum / 4;
            if (e == 0) break;
          }
          eUL = v[0], eUR = v[1], eLL = v[2], eLR = v[3];
        }
        const i64 edge[4] = {eUL, eUR, eLL, eLR};
        for (int i = 0; i < 4; ++i) {
          // On the right, out[i] is still the smooth sample; from strength 8 on it no longer
          // contributes.
          out[i] = st >= 8 ? edge[i] : out[i] + (((edge[i] - out[i]) * st + 4) >> 3);
        }
      }
      t.at(2 * x, 2 * y) = out[0];
      t.at(2 * x + 1, 2 * y) = out[1];
      t.at(2 * x, 2 * y + 1) = out[2];
      t.at(2 * x + 1, 2 * y + 1) = out[3];
    }
  }
  return t;
}

}  // namespace vx::test
