// Test reference for the Adam7 order and for the samples a cut Adam7
// stream decodes to, computed sample by sample (independently of the
// coder's block walk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vx::test {

// Positions (x, y) of a w x h channel in Adam7 order.
std::vector<std::pair<int, int>> Adam7Order(int w, int h);

// The channel (row by row) that a decode of the first n samples of the
// Adam7 order of `full` (row by row) gives: each sample takes the sample at
// the corner of its block on the finest grid that the passes placed
// complete, when that corner was placed; else the corner of its block on the
// grid of the passes before; else 0.
std::vector<uint8_t> Adam7Replicated(const std::vector<uint8_t>& full, int w, int h, size_t n);

}  // namespace vx::test
