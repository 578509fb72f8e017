// The edge-directed 2x enlarger: per-pixel edge classes and strengths, then a
// blend of a smooth and an edge-following 2x2 block for every interior pixel.
#include "scaling/edge_enlarger.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <type_traits>

#include "imagemodel/alloc.h"

namespace vx {

using namespace enlarge_internal;

namespace {

// Class of a 4-bit neighbour mask (first2~first, first~C, C~second,
// second~second2, from bit 3 down).
constexpr u8 kEdgeClassTable[16] = {10, 10, 1, 1, 0, 0, 2, 8, 10, 10, 1, 6, 0, 7, 9, 2};

// The table with the gradient weighting folded in: the class a mask ends with
// (6 becomes 1, 7 becomes 0) and the factor of its gradient; 10 is resolved
// from the samples.
struct MaskClass {
  u8 cls;
  u8 factor;
};
// Evaluated at compile time. Mask 13 (only c and second differ) holds class 7 and becomes class 0
// with factor 3; mask 11 (only first and c differ) holds class 6 and becomes class 1 with factor
// 3. A step with flat samples on both sides thus counts three times.
constexpr std::array<MaskClass, 16> MakeMaskClasses() {
  std::array<MaskClass, 16> t{};
  for (int m = 0; m < 16; ++m) {
    const int c = kEdgeClassTable[m];
    t[m] = c == 3   ? MaskClass{3, 0}
           : c == 5 ? MaskClass{5, 2}
           : c == 6 ? MaskClass{1, 3}
           : c == 7 ? MaskClass{0, 3}
                    : MaskClass{static_cast<u8>(c), 1};
  }
  return t;
}
constexpr std::array<MaskClass, 16> kMaskClasses = MakeMaskClasses();

inline int Abs(int v) { return v < 0 ? -v : v; }

// Class and weighted gradient of one direction.
struct Direction {
  int cls;
  int gradient;
};

// Class 10 resolved from the samples: the centre stands out (4) unless the
// run first, c, second is monotonic (c between two different neighbours);
// a monotonic run is steady (5) or not (3) by the quarter step q.
inline Direction Resolve10(int first2, int first, int c, int second, int second2, int g) {
  if (first == second || c < std::min(first, second) || c > std::max(first, second)) return {4, g};
  // The shift rounds down, so a rise of 21 gives 5 and a fall of 21 gives -6. For the run 10, 30,
  // 50 q is 10, and the class is 5 when first2 is at least 0 and second2 at most 60, that is, when
  // the outer samples do not continue by more than a quarter of the run.
  const int q = (second - first) >> 2;
  const bool five = q < 1 ? (first2 <= first - q && second2 >= second + q)
                          : !(first2 < first - q || second + q < second2);
  return five ? Direction{5, 2 * g} : Direction{3, 0};
}

inline Direction Classify(int first2, int first, int c, int second, int second2) {
  const int g = Abs(second - first);
  const int lo = std::min(first, std::min(c, second));
  const int hi = std::max(first, std::max(c, second));
  // The threshold adapts to local contrast but stays at 10 or more, so faint noise counts as flat.
  // For 10, 10, 10, 90, 90 it is 20, the mask is 13, and the result is class 0 with gradient 3 x
  // 80 = 240.
  const int threshold = std::max(10, (hi - lo) >> 2);
  const int mask = (Abs(first2 - first) < threshold ? 8 : 0) |
                   (Abs(first - c) < threshold ? 4 : 0) | (Abs(c - second) < threshold ? 2 : 0) |
                   (Abs(second - second2) < threshold ? 1 : 0);
  const MaskClass mc = kMaskClasses[mask];
  if (mc.cls != 10) return {mc.cls, g * mc.factor};
  return Resolve10(first2, first, c, second, second2, g);
}

// Classes and strengths of count pixels from column first + 2 of a row.
template <typename T>
void ComputeRowGradients(const T* up2, const T* up, const T* row, const T* down, const T* down2,
                         u8* classes, u8* strengths, int count, int cap, int first = 0) {
  for (int k = 0; k < count; ++k) {
    // Map entry 0 belongs to column 2, because the classification reads two samples on either
    // side. The caller keeps first + count within the width less 4.
    const int x = first + k + 2;
    const int c = row[x];
    const Direction hd = Classify(row[x - 2], row[x - 1], c, row[x + 1], row[x + 2]);
    // The column is read from below upwards, so first is the lower neighbour. Vertical class 0
    // therefore means a step towards the row above and class 1 a step towards the row below, which
    // InterpolatePixel depends on.
    const Direction vd = Classify(down2[x], down[x], c, up[x], up2[x]);
    // Weighted gradients that sum to less than 64 give strength 0 and leave the pixel smooth. A
    // sum of 240 gives t = 3 and strength 3 + 1 = 4. The cap is applied before the cast, since
    // 16-bit gradients would otherwise wrap in a byte.
    const int t = (hd.gradient + vd.gradient) >> 6;
    classes[k] = static_cast<u8>((hd.cls << 4) | vd.cls);
    strengths[k] = static_cast<u8>(std::min(t + t / 2, cap));
  }
}

// Classifies one pixel from the masks and gradients of its two directions;
// the rare masks of class 10 go back to the samples.
template <typename T>
inline void ClassifyPixel(int mh, int mv, int gh, int gv, const T* row, const T* up, const T* up2,
                          const T* down, const T* down2, int x, int cap, u8* cls, u8* str) {
  // Class 10 has factor 1, so Resolve10 receives the raw gradient and applies its own weight. The
  // results must equal those of ComputeRowGradients, which finishes the same row.
  Direction hd{kMaskClasses[mh].cls, gh * kMaskClasses[mh].factor};
  Direction vd{kMaskClasses[mv].cls, gv * kMaskClasses[mv].factor};
  if (hd.cls == 10) hd = Resolve10(row[x - 2], row[x - 1], row[x], row[x + 1], row[x + 2], gh);
  if (vd.cls == 10) vd = Resolve10(down2[x], down[x], row[x], up[x], up2[x], gv);
  const int t = (hd.gradient + vd.gradient) >> 6;
  *cls = static_cast<u8>((hd.cls << 4) | vd.cls);
  *str = static_cast<u8>(std::min(t + t / 2, cap));
}

// Masks and gradients of 8 pixels in unsigned 16-bit lanes. 8-bit samples
// are widened; signed 16-bit samples are biased by 0x8000, which keeps their
// order and differences.
template <typename T>
struct MaskKernel {
  __m128i zero = _mm_setzero_si128();
  __m128i bias = _mm_set1_epi16(std::is_signed_v<T> ? static_cast<short>(0x8000) : 0);
  __m128i ten = _mm_set1_epi16(10);
  __m128i bit[4] = {_mm_set1_epi16(1), _mm_set1_epi16(2), _mm_set1_epi16(4), _mm_set1_epi16(8)};

  __m128i Load(const T* p) const {
    if constexpr (sizeof(T) == 1) {
      // Widening with zeros is right for unsigned bytes only: a signed -1 would turn into 255.
      // EnlargeTyped therefore keeps i8 away from this kernel.
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    } else {
      return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bias);
    }
  }
  static __m128i AbsDiff(__m128i a, __m128i b) {
    // One of the two saturating differences is 0, so the OR yields the other: for 3 and 10 they
    // are 0 and 7.
    return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
  }
  // All ones where a < t (unsigned).
  __m128i Below(__m128i a, __m128i t) const {
    // t - a saturates to 0 exactly when a >= t; the comparison marks those lanes and the XOR
    // inverts them.
    return _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(t, a), zero), _mm_set1_epi16(-1));
  }
  // SSE2 has minimum and maximum for signed 16-bit lanes only, so the unsigned ones are built from
  // saturating subtraction: for 9 and 4 the minimum is 9 - 5 = 4 and the maximum 4 + 5 = 9.
  static __m128i MinU(__m128i a, __m128i b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
  static __m128i MaxU(__m128i a, __m128i b) { return _mm_add_epi16(b, _mm_subs_epu16(a, b)); }

  void Masks(__m128i first2, __m128i first, __m128i c, __m128i second, __m128i second2,
             __m128i* mask, __m128i* gradient) const {
    const __m128i lo = MinU(MinU(first, c), second);
    const __m128i hi = MaxU(MaxU(first, c), second);
    // The signed maximum is correct here because a 16-bit spread shifted right by 2 is at most
    // 16383.
    const __m128i t = _mm_max_epi16(ten, _mm_srli_epi16(_mm_sub_epi16(hi, lo), 2));
    __m128i m = _mm_and_si128(Below(AbsDiff(first2, first), t), bit[3]);
    m = _mm_or_si128(m, _mm_and_si128(Below(AbsDiff(first, c), t), bit[2]));
    m = _mm_or_si128(m, _mm_and_si128(Below(AbsDiff(c, second), t), bit[1]));
    m = _mm_or_si128(m, _mm_and_si128(Below(AbsDiff(second, second2), t), bit[0]));
    *mask = m;
    *gradient = AbsDiff(second, first);
  }
};

// ComputeRowGradients 8 pixels at a time (8-bit unsigned and 16-bit samples).
template <typename T>
void ComputeRowGradientsPacked(const T* up2, const T* up, const T* row, const T* down,
                               const T* down2, u8* classes, u8* strengths, int count, int cap) {
  const MaskKernel<T> kernel;
  alignas(16) u16 mh[8], mv[8], gh[8], gv[8];
  int k = 0;
  // With count = width - 4, the condition k + 8 <= count puts the last sample loaded, column k +
  // 11, at or before the last column of the row.
  for (; k + 8 <= count; k += 8) {
    const int x = k + 2;
    const __m128i c = kernel.Load(row + x);
    __m128i m, g;
    kernel.Masks(kernel.Load(row + x - 2), kernel.Load(row + x - 1), c, kernel.Load(row + x + 1),
                 kernel.Load(row + x + 2), &m, &g);
    _mm_store_si128(reinterpret_cast<__m128i*>(mh), m);
    _mm_store_si128(reinterpret_cast<__m128i*>(gh), g);
    kernel.Masks(kernel.Load(down2 + x), kernel.Load(down + x), c, kernel.Load(up + x),
                 kernel.Load(up2 + x), &m, &g);
    _mm_store_si128(reinterpret_cast<__m128i*>(mv), m);
    _mm_store_si128(reinterpret_cast<__m128i*>(gv), g);
    // The table lookup has no SSE2 counterpart, so the lanes are stored and classified one at a
    // time.
    for (int i = 0; i < 8; ++i) {
      ClassifyPixel(mh[i], mv[i], gh[i], gv[i], row, up, up2, down, down2, x + i, cap,
                    classes + k + i, strengths + k + i);
    }
  }
  if (k < count) {
    // The map pointers and the starting column both move on by k, so the tail's entries still line
    // up with their pixels.
    ComputeRowGradients(up2, up, row, down, down2, classes + k, strengths + k, count - k, cap, k);
  }
}

struct Bounds {
  int lo;
  int hi;
};

inline Bounds BoundsOf(int a, int b, int c) {
  return {std::min(a, std::min(b, c)), std::max(a, std::max(b, c))};
}

// The edge-following block of one interior pixel: corner estimates, then the
// centre's excess spread over them within each sample's bounds.
inline void EdgeBlock(int ul0, int u, int ur0, int l, int c, int r, int dl0, int d, int dr0, int vc,
                      int hc, int lo, int hi, int out[4]) {
  int v[4];  // UL, UR, LL, LR
  // Each corner weighs the diagonal neighbour by half and the two direct ones by a quarter each,
  // rounding up twice. With 10 to the left, above, below and in the centre and 90 throughout the
  // right column, the estimates are 10, 70, 10, 70.
  v[0] = (((u + l + 1) >> 1) + ul0 + 1) >> 1;
  v[1] = (((u + r + 1) >> 1) + ur0 + 1) >> 1;
  v[2] = (((l + d + 1) >> 1) + dl0 + 1) >> 1;
  v[3] = (((r + d + 1) >> 1) + dr0 + 1) >> 1;
  // The block should average to the centre sample. In that example the estimates average 40, so e
  // = 10 - 40 = -30.
  int e = c - ((v[0] + v[1] + v[2] + v[3] + 2) >> 2);
  if (e != 0) {
    Bounds b[4];
    // A centre that stands out lies beyond its neighbours, so bounds taken from them would flatten
    // it; the full sample range applies instead.
    if (vc == 4 || hc == 4) {
      for (Bounds& x : b) x = {lo, hi};
    } else {
      // With a one-sided step in both directions, the diagonal lying across both steps gives way
      // to the centre. This happens after the estimates are formed, so only that corner's bounds
      // change.
      if ((vc == 0 || vc == 1) && (hc == 0 || hc == 1)) {
        if (vc == 0) {
          (hc == 0 ? ur0 : ul0) = c;
        } else {
          (hc == 0 ? dr0 : dl0) = c;
        }
      }
      b[0] = BoundsOf(ul0, u, l);
      b[1] = BoundsOf(ur0, u, r);
      b[2] = BoundsOf(dl0, d, l);
      b[3] = BoundsOf(dr0, d, r);
    }
    // Each round adds e to the four samples and hands back what the bounds cut off. In the example
    // the left samples are pinned at 10, e runs -30, -15, -7, -3, -1, and the right samples end at
    // 14.
    while (true) {
      int t = 0;
      for (int k = 0; k < 4; ++k) {
        const int sum = v[k] + e;
        v[k] = std::min(std::max(sum, b[k].lo), b[k].hi);
        t += sum - v[k];  // the excess beyond the bound, signed
      }
      // If t equals 4e, the next e would be the same again, and with the four samples pinned at
      // their bounds the loop would not end.
      if (t == 4 * e) break;
      // Division truncates towards zero, so a remainder of at most 3 in either direction is
      // dropped and the loop stops.
      e = t / 4;
      if (e == 0) break;
    }
  }
  for (int k = 0; k < 4; ++k) out[k] = v[k];
}

// The target samples of the interior pixels of source row y.
// The 2x2 target block of the interior pixel at column x of source row y.
template <typename T>
inline void InterpolatePixel(const T* up, const T* row, const T* down, T* t0, T* t1, int x, u8 cls,
                             int strength, int lo, int hi) {
  auto clamp = [lo, hi](int v) { return v < lo ? lo : (v > hi ? hi : v); };
  const int hc = cls >> 4;
  const int vc = cls & 15;
  const int c = row[x];
  const int l0 = row[x - 1], r0 = row[x + 1], u0 = up[x], d0 = down[x];
  // A neighbour across a detected step is replaced by the centre, so its value does not bleed into
  // the smooth block.
  const int u = vc == 0 ? c : u0;
  const int d = vc == 1 ? c : d0;
  const int r = hc == 0 ? c : r0;
  const int l = hc == 1 ? c : l0;
  int sm[4];
  // The weights add up to 16, so a flat area keeps its value. The negative ones can overshoot: c =
  // l = u = 100 with r = d = 50 gives 113, hence the clamp.
  sm[0] = clamp((3 * (l + u) - 2 * (r + d) + 14 * c + 8) >> 4);  // UL
  sm[1] = clamp((3 * (u + r) - 2 * (l + d) + 14 * c + 8) >> 4);  // UR
  sm[2] = clamp((3 * (l + d) - 2 * (u + r) + 14 * c + 8) >> 4);  // LL
  sm[3] = clamp((3 * (r + d) - 2 * (l + u) + 14 * c + 8) >> 4);  // LR
  if (strength != 0) {
    int eb[4];
    // The edge block takes the neighbours as sampled, not the substitutes used for the smooth
    // block.
    EdgeBlock(up[x - 1], u0, up[x + 1], l0, c, r0, down[x - 1], d0, down[x + 1], vc, hc, lo, hi,
              eb);
    for (int k = 0; k < 4; ++k) {
      // The blend works in eighths with rounding: smooth 10, edge 14 and strength 4 give 10 + ((16
      // + 4) >> 3) = 12.
      sm[k] = strength >= 8 ? eb[k] : sm[k] + (((eb[k] - sm[k]) * strength + 4) >> 3);
    }
  }
  t0[2 * x] = static_cast<T>(sm[0]);
  t0[2 * x + 1] = static_cast<T>(sm[1]);
  t1[2 * x] = static_cast<T>(sm[2]);
  t1[2 * x + 1] = static_cast<T>(sm[3]);
}

// Smooth blocks of 8 pixels of 8-bit samples at once; pixels with a nonzero
// strength are then redone one by one. Returns the first column not done.
int InterpolateRowU8(const u8* up, const u8* row, const u8* down, u8* t0, u8* t1, int w,
                     const u8* cls, const u8* str, int lo, int hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low4 = _mm_set1_epi16(15);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i eight = _mm_set1_epi16(8);
  const __m128i vlo = _mm_set1_epi16(static_cast<short>(lo));
  const __m128i vhi = _mm_set1_epi16(static_cast<short>(hi));
  auto load = [&](const u8* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  auto pick = [](__m128i take, __m128i a, __m128i b) {  // take ? a : b
    return _mm_or_si128(_mm_and_si128(take, a), _mm_andnot_si128(take, b));
  };
  // The first two arguments weigh 3 and the next two -2. For bytes the sum stays between -1020 and
  // 5108, so signed 16-bit lanes suffice, but the shift must be arithmetic.
  auto smooth = [&](__m128i p3a, __m128i p3b, __m128i m2a, __m128i m2b, __m128i c14) {
    const __m128i three = _mm_add_epi16(p3a, p3b);
    const __m128i two = _mm_add_epi16(m2a, m2b);
    __m128i v = _mm_add_epi16(_mm_add_epi16(three, _mm_add_epi16(three, three)),
                              _mm_sub_epi16(c14, _mm_add_epi16(two, two)));
    v = _mm_srai_epi16(_mm_add_epi16(v, eight), 4);
    return _mm_min_epi16(_mm_max_epi16(v, vlo), vhi);
  };
  int x = 2;
  for (; x + 8 <= w - 2; x += 8) {
    const __m128i cb = load(cls + x - 2);
    const __m128i hc = _mm_srli_epi16(cb, 4);
    const __m128i vc = _mm_and_si128(cb, low4);
    const __m128i c = load(row + x);
    const __m128i u = pick(_mm_cmpeq_epi16(vc, zero), c, load(up + x));
    const __m128i d = pick(_mm_cmpeq_epi16(vc, one), c, load(down + x));
    const __m128i r = pick(_mm_cmpeq_epi16(hc, zero), c, load(row + x + 1));
    const __m128i l = pick(_mm_cmpeq_epi16(hc, one), c, load(row + x - 1));
    const __m128i c14 = _mm_sub_epi16(_mm_slli_epi16(c, 4), _mm_add_epi16(c, c));  // 14 c
    const __m128i ul = smooth(l, u, r, d, c14);
    const __m128i ur = smooth(u, r, l, d, c14);
    const __m128i ll = smooth(l, d, u, r, c14);
    const __m128i lr = smooth(r, d, l, u, c14);
    // Interleaving puts each pixel's left and right samples side by side, as the target row needs
    // them. The values are already clamped to the byte range, so packing does not alter them.
    const __m128i top = _mm_packus_epi16(_mm_unpacklo_epi16(ul, ur), _mm_unpackhi_epi16(ul, ur));
    const __m128i bottom = _mm_packus_epi16(_mm_unpacklo_epi16(ll, lr), _mm_unpackhi_epi16(ll, lr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t0 + 2 * x), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t1 + 2 * x), bottom);
    u64 strengths;
    // x86 is little-endian, so the lowest byte belongs to column x and shifting right by 8 moves
    // on one column. The loop ends once the remaining strengths are zero.
    std::memcpy(&strengths, str + x - 2, 8);
    for (int i = 0; strengths != 0; ++i, strengths >>= 8) {
      if (strengths & 0xFF) {
        InterpolatePixel(up, row, down, t0, t1, x + i, cls[x - 2 + i], str[x - 2 + i], lo, hi);
      }
    }
  }
  return x;
}

// The target samples of the interior pixels of source row y.
template <typename T>
void InterpolateRow(const Plane<T>& s, const Plane<T>& t, int y, const u8* cls, const u8* str,
                    int lo, int hi) {
  const int w = s.width;
  const T* up = s.Row(y - 1);
  const T* row = s.Row(y);
  const T* down = s.Row(y + 1);
  T* t0 = t.Row(2 * y);
  T* t1 = t.Row(2 * y + 1);
  int x = 2;
  if constexpr (std::is_same_v<T, u8>) {
    x = InterpolateRowU8(up, row, down, t0, t1, w, cls, str, lo, hi);
  }
  // Continues from the column the packed loop stopped at, or from column 2 for the other sample
  // types.
  for (; x < w - 2; ++x) {
    InterpolatePixel(up, row, down, t0, t1, x, cls[x - 2], str[x - 2], lo, hi);
  }
}

template <typename T>
Status EnlargeTyped(const ImageView& source, const ImageView& target, u8* classes, u8* strengths,
                    int cap) {
  const int w = source.rect.Width();
  const int h = source.rect.Height();
  if (std::min(w, h) == 1) {
    EnlargeReplicate<T>(source, target);
    return kStatusOk;
  }
  StagedPlane<T> src;
  StagedPlane<T> dst;
  if (Status s = src.Bind(source, true); s.failed()) return s;
  if (Status s = dst.Bind(target, false); s.failed()) return s;
  const Plane<T>& s = src.plane();
  const Plane<T>& t = dst.plane();
  // This limit must match the one in Prepare and Enlarge: at an extent of 5 or less no maps are
  // ensured, and the row loop below would write through them.
  if (std::min(w, h) <= 5) {
    EnlargeSmall(s, t);
  } else {
    EnlargeBorder(s, t, 2);
    const int n = w - 4;
    const SampleRange range = RangeOfView(source);
    // The depth's range is narrowed to what T can hold, since the clamped results are cast to T
    // without a further check.
    const int lo = static_cast<int>(std::max<i64>(range.lo, std::numeric_limits<T>::min()));
    const int hi =
        static_cast<int>(std::max<i64>(lo, std::min<i64>(range.hi, std::numeric_limits<T>::max())));
    // Row by row, each row classified just before it is interpolated.
    for (int y = 2; y < h - 2; ++y) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(n) * (y - 2);
      if constexpr (!std::is_same_v<T, i8>) {
        ComputeRowGradientsPacked(s.Row(y - 2), s.Row(y - 1), s.Row(y), s.Row(y + 1), s.Row(y + 2),
                                  classes + at, strengths + at, n, cap);
      } else {
        ComputeRowGradients(s.Row(y - 2), s.Row(y - 1), s.Row(y), s.Row(y + 1), s.Row(y + 2),
                            classes + at, strengths + at, n, cap);
      }
      InterpolateRow(s, t, y, classes + at, strengths + at, lo, hi);
    }
  }
  dst.Store();
  return kStatusOk;
}

}  // namespace

template <int kBytes>
CEdgeEnlarger<kBytes>::CEdgeEnlarger(u8 strength_cap) : cap_(strength_cap) {}

template <int kBytes>
CEdgeEnlarger<kBytes>::~CEdgeEnlarger() {
  Release();
}

template <int kBytes>
void CEdgeEnlarger<kBytes>::Release() {
  delete[] class_map_;
  delete[] strength_map_;
  class_map_ = nullptr;
  strength_map_ = nullptr;
  capacity_ = 0;
}

template <int kBytes>
Status CEdgeEnlarger<kBytes>::EnsureMaps(u64 count) {
  // The maps only grow; a smaller source reuses them. Their contents need not survive, because
  // each row is classified again before it is read.
  if (count <= capacity_) return kStatusOk;
  Release();
  if (count > std::numeric_limits<u32>::max()) return kStatusOutOfMemory;
  class_map_ = NewArray<u8>(static_cast<std::size_t>(count));
  strength_map_ = class_map_ ? NewArray<u8>(static_cast<std::size_t>(count)) : nullptr;
  // Catches a failure of either allocation. Capacity is set only after both succeed, so a nonzero
  // capacity means that both maps exist.
  if (strength_map_ == nullptr) {
    Release();
    return kStatusOutOfMemory;
  }
  capacity_ = static_cast<u32>(count);
  return kStatusOk;
}

template <int kBytes>
Status CEdgeEnlarger<kBytes>::Prepare(Rect source, Rect /*target*/) {
  const i64 w = source.Width();
  const i64 h = source.Height();
  if (w <= 5 || h <= 5) return kStatusOk;
  // Widening to 64 bits before multiplying lets EnsureMaps see the true count and reject one
  // beyond 32 bits.
  return EnsureMaps(u64(w - 4) * u64(h - 4));
}

template <int kBytes>
Status CEdgeEnlarger<kBytes>::Enlarge(const ImageView& source, const ImageView& target) {
  bool empty = false;
  if (Status s = CheckEnlargeViews(source, target, kBytes, &empty); s.failed() || empty) return s;
  const i64 w = source.rect.Width();
  const i64 h = source.rect.Height();
  if (w > 5 && h > 5) {
    // Prepare is optional: without it, or for a larger source than it was given, the maps grow
    // here.
    if (Status s = EnsureMaps(u64(w - 4) * u64(h - 4)); s.failed()) return s;
  }
  if (IsSignedView(source)) {
    return EnlargeTyped<typename SampleOf<kBytes, true>::type>(source, target, class_map_,
                                                               strength_map_, cap_);
  }
  return EnlargeTyped<typename SampleOf<kBytes, false>::type>(source, target, class_map_,
                                                              strength_map_, cap_);
}

// The member templates are defined in this source file, and the header declares both
// instantiations extern, so they must be emitted here for callers to link.
template class CEdgeEnlarger<1>;
template class CEdgeEnlarger<2>;

}  // namespace vx
