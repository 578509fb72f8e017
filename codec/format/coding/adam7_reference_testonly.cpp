/*
 * Builds the expected result of an interleaved decode straight from the pass tables. Adam7Order
 * lists the positions pass by pass, and Adam7Replicated inverts that list to learn whether a
 * sample is among the first n, then copies block corners.
 */
#include "format/coding/adam7_reference_testonly.h"

#include "format/coding/deflate_channel_coder.h"

namespace vx::test {

std::vector<std::pair<int, int>> Adam7Order(int w, int h) {
  std::vector<std::pair<int, int>> out;
  for (u32 p = 0; p < kAdam7Passes; ++p)
    for (int y = static_cast<int>(kAdam7RowStart[p]); y < h;
         y += static_cast<int>(kAdam7RowStep[p]))
      for (int x = static_cast<int>(kAdam7ColumnStart[p]); x < w;
           x += static_cast<int>(kAdam7ColumnStep[p]))
        out.push_back({x, y});
  return out;
}

std::vector<uint8_t> Adam7Replicated(const std::vector<uint8_t>& full, int w, int h, size_t n) {
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  // With n below count from here on, the search for the pass of sample n - 1 ends inside the
  // table.
  if (n >= count) return full;
  std::vector<uint8_t> out(count, 0);
  if (n == 0) return out;
  const auto order = Adam7Order(w, h);
  std::vector<size_t> index(count);
  for (size_t i = 0; i < order.size(); ++i)
    index[static_cast<size_t>(order[i].second) * w + order[i].first] = i;
  // The pass of sample n - 1.
  u32 pass = 0;
  size_t seen = 0;
  for (u32 p = 0; p < kAdam7Passes; ++p) {
    for (int y = static_cast<int>(kAdam7RowStart[p]); y < h;
         y += static_cast<int>(kAdam7RowStep[p]))
      for (int x = static_cast<int>(kAdam7ColumnStart[p]); x < w;
           x += static_cast<int>(kAdam7ColumnStep[p]))
        ++seen;
    if (n <= seen) {
      pass = p;
      break;
    }
  }
  // The steps of pass p describe the grid filled before p, so those of pass + 1 give the grid that
  // this pass completes. In an 8 x 8 channel with n = 2, position (5, 0) takes the second sample,
  // at (4, 0).
  const int fw = static_cast<int>(kAdam7ColumnStep[pass + 1]);
  const int fh = static_cast<int>(kAdam7RowStep[pass + 1]);
  const int cw = static_cast<int>(kAdam7ColumnStep[pass]);
  const int ch = static_cast<int>(kAdam7RowStep[pass]);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t fine = static_cast<size_t>(y - y % fh) * w + (x - x % fw);
      const size_t coarse = static_cast<size_t>(y - y % ch) * w + (x - x % cw);
      uint8_t v = 0;
      if (index[fine] < n)
        v = full[fine];
      else if (index[coarse] < n)
        v = full[coarse];
      out[static_cast<size_t>(y) * w + x] = v;
    }
  return out;
}

}  // namespace vx::test
