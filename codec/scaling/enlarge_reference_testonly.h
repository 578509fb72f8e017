// Slow, literal reference forms of the two 2x enlargement engines, for tests
// only: written step by step from the engines' rules, with the lookup tables
// the rules describe, on plain integer images.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vx::test {

// A plane of integer samples, row-major, top-down.
struct RefPlane {
  int w = 0;
  int h = 0;
  std::vector<int64_t> s;

  RefPlane() = default;
  RefPlane(int width, int height) : w(width), h(height), s(size_t(width) * height, 0) {}
  int64_t& at(int x, int y) { return s[size_t(y) * w + x]; }
  int64_t at(int x, int y) const { return s[size_t(y) * w + x]; }
};

// The block-matching enlarger. lo..hi: the sample range of the source's bit
// depth; bytes: the member's sample width (the 2- and 4-byte members sum
// errors in 64 bits from the largest 64-bit value; the 1-byte member in 32
// bits). Unknown modes act as 0.
RefPlane ReferenceBlockMatch(const RefPlane& src, int64_t lo, int64_t hi, int mode, bool weighted,
                             int bytes);

// The edge-directed enlarger with the given strength cap; results clamped to
// lo..hi.
RefPlane ReferenceEdgeEnlarge(const RefPlane& src, int64_t lo, int64_t hi, int cap);

// The edge enlarger's class of one direction (first2, first, centre c,
// second, second2) and its weighted gradient.
int ReferenceEdgeClass(int64_t first2, int64_t first, int64_t c, int64_t second, int64_t second2,
                       int64_t* gradient);

// The 128 candidate offsets (dx, dy) in search order, walked ring by ring.
std::vector<std::pair<int, int>> ReferenceDomainOffsets();

}  // namespace vx::test
