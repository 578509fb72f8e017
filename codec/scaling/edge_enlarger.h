// 2x edge-directed enlargement of one plane (resampling method 7).
//
// Every interior source pixel is classified by its horizontal and vertical
// neighbourhoods; its 2x2 target block blends a smooth interpolation with an
// edge-following one by the local edge strength. The outer two source pixels
// on each side are doubled bilinearly, sources of extent 2 to 5 wholly so, and
// sources one sample thin by replication.
#pragma once

#include "imagemodel/geometry.h"
#include "imagemodel/types.h"
#include "scaling/enlarger_common.h"

namespace vx {

// One class per sample width: kBytes = 1 or 2. Samples are read signed or
// unsigned by the sign of the source buffer's bit depth; results are clamped
// to that depth's range.
template <int kBytes>
class CEdgeEnlarger {
  static_assert(kBytes == 1 || kBytes == 2, "sample width");

 public:
  // strength_cap: the edge strength at which the edge block is used alone
  // (the enlargement node passes 8). Allocates nothing.
  explicit CEdgeEnlarger(u8 strength_cap);
  ~CEdgeEnlarger();
  CEdgeEnlarger(const CEdgeEnlarger&) = delete;
  CEdgeEnlarger& operator=(const CEdgeEnlarger&) = delete;

  // Grows the class and strength maps ahead for sources up to the size of
  // `source` (nothing when either extent is 5 or less); the target rectangle
  // is not used. 0, or 1 when out of memory (both maps are then freed).
  Status Prepare(Rect source, Rect target);

  // Frees both maps.
  void Release();

  // Writes into the first channel of `target` the 2x enlargement of the first
  // channel of `source`. Both views hold kBytes-wide samples and have the same
  // orientation; rows are taken in stored order except for one-sample-thin
  // sources, which follow each view's own row order. Returns 0; 1 when out of memory (the target is
  // then incomplete); kStatusEnlargeSizeMismatch (53) when the target is not exactly twice the
  // source in both directions or a view has no samples (nothing written). An empty source with an
  // empty target is 0. 4 when a view's samples are not kBytes wide.
  Status Enlarge(const ImageView& source, const ImageView& target);

  u8 strength_cap() const { return cap_; }
  // Bytes each map holds (0 when there are none).
  u32 map_capacity() const { return capacity_; }

 private:
  Status EnsureMaps(u64 count);

  u8* class_map_ = nullptr;
  u8* strength_map_ = nullptr;
  u32 capacity_ = 0;
  u8 cap_;
};

extern template class CEdgeEnlarger<1>;
extern template class CEdgeEnlarger<2>;

}  // namespace vx
