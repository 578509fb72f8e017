// The smallest rectangle outside which two images are equal, found by
// scanning inward from each edge only as far as the first difference.
#pragma once

#include <cstddef>

#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

// The walk of one scan of a plane in one orientation code: start (bytes
// from the channel's origin), outer and inner counts, inner step, and the
// outer step added after each inner run. Follows the image's own
// orientation: for a bottom-up view the code is swapped through the pairs
// 0-2, 1-3, 4-5, 6-7 first.
// Byte offsets and steps are 64-bit so that planes beyond 2 GiB address
// correctly.
struct ScanIterator {
  std::ptrdiff_t start = 0;
  i32 outer_count = 0;
  i32 inner_count = 0;
  std::ptrdiff_t inner_step = 0;
  std::ptrdiff_t outer_step = 0;

  ScanIterator() = default;
  ScanIterator(u32 width, u32 height, u32 pixel_stride, i32 row_stride, u32 bottom_up, u32 code);
};

// Static, stateless; one per sample width.
class CDiffBounds {
 public:
  // out = (top, left, bottom, right) of the differing region relative to
  // the views' top-left corners; (0, 0, 0, 0) when the views are equal or
  // have no channels or no area. b is compared over a's size and channels
  // from its top-left. 0; 1 when memory runs out (out not written);
  // kStatusBadData (out not written) when b is smaller than a, has fewer
  // channels, or a view lacks samples of this width.
  virtual Status Compute(const ImageView& a, const ImageView& b, Rect& out) const = 0;
  virtual u32 IsTransient() const { return 0; }
};

// The object for 1, 2 or 4 bytes per sample; for any other width one whose
// Compute sets out to (0, 0, 0, 0) and returns 0. Never deleted.
const CDiffBounds* GetDiffBounds(u16 bytes_per_sample);

}  // namespace vx
