// Passes of the block-matching enlarger, shared by its single-level and
// two-level pipelines. Internal to the engine.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "imagemodel/types.h"
#include "scaling/enlarger_common.h"

namespace vx::block_match_internal {

using enlarge_internal::Plane;

struct Offset {
  i8 dx;
  i8 dy;
};
inline constexpr int kDomainCount = 128;

// Candidate domain offsets in search order: the diamond rings |dx| + |dy| = r
// for r = 1 to 7, then the first 16 offsets of ring 8; each ring runs
// clockwise (y pointing down) from straight above, (0, -r).
constexpr std::array<Offset, kDomainCount> MakeDomainOffsets() {
  std::array<Offset, kDomainCount> t{};
  int n = 0;
  for (int r = 1; n < kDomainCount; ++r) {
    const int start_x[4] = {0, r, 0, -r};
    const int start_y[4] = {-r, 0, r, 0};
    const int step_x[4] = {1, -1, -1, 1};
    const int step_y[4] = {1, 1, -1, -1};
    for (int q = 0; q < 4 && n < kDomainCount; ++q) {
      for (int k = 0; k < r && n < kDomainCount; ++k, ++n) {
        t[n].dx = static_cast<i8>(start_x[q] + k * step_x[q]);
        t[n].dy = static_cast<i8>(start_y[q] + k * step_y[q]);
      }
    }
  }
  return t;
}
inline constexpr std::array<Offset, kDomainCount> kDomainOffsets = MakeDomainOffsets();

// Second-level offsets around the doubled coarse winner, in search order.
inline constexpr std::array<Offset, 25> kRefineOffsets = {{
    {0, 0},  {-2, -2}, {2, -2}, {-2, 2}, {2, 2},   {0, -1}, {-1, 0},  {0, 1}, {1, 0},
    {0, -2}, {-2, 0},  {0, 2},  {2, 0},  {-1, -1}, {1, -1}, {-1, 1},  {1, 1}, {-2, -1},
    {-2, 1}, {-1, 2},  {1, 2},  {2, 1},  {2, -1},  {1, -2}, {-1, -2},
}};

// Arithmetic type of a sample type: 32 bits serve 1-byte samples, wider samples
// compute (and sum errors) in 64 bits.
template <typename T>
using Acc = std::conditional_t<sizeof(T) == 1, i32, i64>;

// Signed bit depth of a work plane of T.
template <typename T>
constexpr i16 PlaneBits() {
  return static_cast<i16>(std::is_signed_v<T> ? -8 * int{sizeof(T)} : 8 * int{sizeof(T)});
}

// Squared difference. For 4-byte samples a term is saturated at 2^58 so that a
// sum of 16 terms and a weight cannot overflow; no difference below 2^29 is
// affected.
inline constexpr i64 kSquareLimit = i64{1} << 29;
inline constexpr i64 kSquareSaturated = i64{1} << 58;
template <typename T>
inline Acc<T> Square(Acc<T> d) {
  if constexpr (sizeof(T) == 4) {
    if (d >= kSquareLimit || d <= -kSquareLimit) return kSquareSaturated;
  }
  return d * d;
}

// Contrast scaling by 7/8, rounded: (7v + 4) >> 3.
template <typename T>
inline Acc<T> Contrast(Acc<T> v) {
  return (7 * v + 4) >> 3;
}

// Range weight of a domain from its deviations: (e1 - e2)^2 saturated to 16 bits.
inline u16 RangeWeight(i64 e1, i64 e2) {
  const i64 d = e1 - e2;
  if (d >= 256 || d <= -256) return 0xFFFF;
  const i64 sq = d * d;
  return static_cast<u16>(sq > 0xFFFF ? 0xFFFF : sq);
}

// Everything one pass over a plane needs. The box, search and weight planes
// share `stride` (in samples); lo..hi is the sample range results are
// clamped to.
template <typename T>
struct Context {
  Plane<T> src;
  Plane<T> dst;
  T* box = nullptr;
  T* search = nullptr;
  u16* weight = nullptr;  // null when unweighted
  std::ptrdiff_t stride = 0;
  Acc<T> lo = 0;
  Acc<T> hi = 0;
  // Work rows of the packed matcher (PackedRingCount(src.width) entries,
  // held by the engine); null: the matcher allocates its own.
  i16* ring = nullptr;

  T Clamp(Acc<T> v) const { return static_cast<T>(v < lo ? lo : (v > hi ? hi : v)); }
};

// Error of the domain whose (mapped) reduction starts at d in a box plane of
// stride st, against the range samples r (row by row) with the offset dc:
// the terms sq(r - D - dc) weighted by (1/2, 1, 1, 1/2) in both directions,
// each pair rounded, added to err. Stops early once err reaches best (the
// candidate cannot win then), so any result >= best means "not better".
template <typename T>
inline Acc<T> PairError(const T* d, std::ptrdiff_t st, const Acc<T>* r, Acc<T> dc, Acc<T> err,
                        Acc<T> best) {
  using A = Acc<T>;
  for (int j = 0; j < 4; ++j, d += 2 * st, r += 4) {
    const A t0 = Square<T>(r[0] - d[0] - dc);
    const A t1 = Square<T>(r[1] - d[2] - dc);
    const A t2 = Square<T>(r[2] - d[4] - dc);
    const A t3 = Square<T>(r[3] - d[6] - dc);
    if (j == 0 || j == 3) {
      err += ((t1 + t2 + 1) >> 1) + ((t0 + t3 + 2) >> 2);
    } else {
      err += ((t0 + t3 + 1) >> 1) + t1 + t2;
    }
    if (err >= best) break;
  }
  return err;
}

// One record of the two-level search per coarse block position.
struct MatchRecord {
  u32 x2;
  u32 y2;
  u32 corner_x;  // kFlatCorner for a flat block
  u32 corner_y;
  i64 error;
};
inline constexpr u32 kFlatCorner = 0xFFFFFFFFu;

// 2x2 box average of a w x h plane into `box` (stride `stride`), with the
// last column and row averaged along the one available direction.
template <typename T>
void BuildBox(const Plane<T>& src, T* box, std::ptrdiff_t stride);
// Domain means for spacing 8: S(X, Y) = mean of B(X + 2i, Y + 2j), i, j < 4,
// for X <= w - 8, Y <= h - 8. `scratch` holds w values.
template <typename T>
void BuildSearch8(const T* box, std::ptrdiff_t stride, int w, int h, T* search, Acc<T>* scratch);
// Domain means for spacing 4: S(X, Y) = mean of B at (X, Y), (X + 2, Y),
// (X, Y + 2), (X + 2, Y + 2), for X <= w - 4, Y <= h - 4.
template <typename T>
void BuildSearch4(const T* box, std::ptrdiff_t stride, int w, int h, T* search);
// Range weights of every domain corner X <= w - 8, Y <= h - 8 from the
// unmapped box and search planes. `scratch` holds 4 w values.
template <typename T>
void ComputeRangeWeights(const Plane<T>& src, const T* box, const T* search, std::ptrdiff_t stride,
                         u16* weight, Acc<T>* scratch);
// The same for 8-bit unsigned samples with SSE2; identical results.
// `scratch` holds 4 w bytes.
void ComputeRangeWeightsU8Sse2(const Plane<u8>& src, const u8* box, const u8* search,
                               std::ptrdiff_t stride, u16* weight, u8* scratch);
// Maps a w x h region through the contrast rule in place.
template <typename T>
void ContrastMap(T* p, std::ptrdiff_t stride, int w, int h);

// The gradient rule of a flat range block with corner (x, y).
template <typename T>
void FlatBlock(const Context<T>& c, int x, int y);
// The contrast-scaled central 4 x 4 of domain (X, Y) plus d, into the target
// block of range block (x, y).
template <typename T>
void WriteDomainBlock(const Context<T>& c, int X, int Y, Acc<T> d, int x, int y);
// Gradient nudge and extreme-bounded mean correction of the target block of
// range block (x, y).
template <typename T>
void RefineBlock(const Context<T>& c, int x, int y);

// Single-level matching over the whole plane (flat, matched and refined
// blocks); the box and search planes are mapped.
template <typename T>
void MatchBlocks(const Context<T>& c);
// The same with SSE2, for T = u8, and for T = u16 or i16 when every source
// sample lies within +-kPackedLimit; identical results. 0, or 1 when its work
// rows cannot be allocated.
inline constexpr int kPackedLimit = 4095;
template <typename T>
Status MatchBlocksPacked(const Context<T>& c);
// Rows of packed domains kept in a ring by the packed matcher: corner rows
// y - 8 to y + 7 serve block row y.
inline constexpr int kPackedRingRows = 16;
// The i16 entries of its ring for a source of width w (0 below 8).
inline std::size_t PackedRingCount(int w) {
  return w < 8 ? 0 : static_cast<std::size_t>(kPackedRingRows) * 16 * static_cast<std::size_t>(w - 7);
}

}  // namespace vx::block_match_internal
