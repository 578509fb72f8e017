// Power-of-two enlargement operations: the base of the enlargement methods
// (4, 5, 7 and the combined method 6). ProcessImages accepts a target that
// is the source times 2^k in both directions and runs the k levels; any
// other pair of sizes (a smaller target among them), or an empty view, gives
// 53 with nothing written. With k = 0 (a target of the source's size) the
// source is copied into the target.
#pragma once

#include "imagemodel/geometry.h"
#include "imagemodel/image_op.h"
#include "imagemodel/types.h"

namespace vx {

class CResampleNode : public CImageOp {
 public:
  // Does nothing: the work is in Run.
  Status Process(const ImageView& source, const ImageView& target) override;
  // The power-of-two rule, then Run on the source's w x h and the target's
  // (w 2^k) x (h 2^k) top-left sub-views over the common channels.
  Status ProcessImages(const ImageView& source, const ImageView& target) override;
  u32 IsTransient() const override { return 1; }

  // The k levels of enlargement (k >= 1); the target is exactly the source
  // times 2^k in both directions.
  virtual Status Run(const ImageView& source, const ImageView& target, u32 k) = 0;
};

// The rule of ProcessImages: w, h = the smaller widths and heights, r = the
// smaller of target / w and target / h, k = floor(log2(floor(r))); true with
// *k when the target is exactly (w 2^k) x (h 2^k) and w x h is the source's
// size, false otherwise (a smaller target, an empty view).
bool PowerOfTwoLevels(i32 source_width, i32 source_height, i32 target_width,
                      i32 target_height, u32* k);

// A new CBlockMatchNode (method 4 unweighted, 5 weighted; 1, 2 or 4 bytes)
// or CEdgeDirectedNode (method 7; 1 or 2 bytes); null when out of memory or
// for any other combination. Reached through CreateResampler.
CImageOp* NewEnlargeNode(u32 method, u16 bytes_per_sample);

}  // namespace vx
