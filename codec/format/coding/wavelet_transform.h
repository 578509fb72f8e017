// The reversible multi-level wavelet transform of the codec: a lifting filter
// applied separably (columns, then rows) to every channel of a view of signed
// 16-bit samples, in up to six dyadic levels, in place.
//
// Band layout after L levels over W x H samples: level j works on the
// top-left (W >> (j-1)) x (H >> (j-1)) region and leaves there four
// quadrants: top-left low-pass in both directions (transformed again by
// level j + 1), top-right vertical low / horizontal high, bottom-left
// vertical high / horizontal low, bottom-right high in both directions. The
// final low band is the top-left (W >> L) x (H >> L).
#pragma once

#include "format/coding/lifting_filter.h"
#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

// Most levels any transform runs.
inline constexpr u32 kMaxWaveletLevels = 6;

// Levels for a region: per axis of extent s (0 when negative), 0 for s = 0,
// else clamp(min(trailing zero bits, significant bits - 3), 0, 6); the smaller
// of the two axes. Every extent is then a multiple of 2^L, and the shortest
// line filtered is at least 8 samples long.
u16 WaveletLevelCount(i64 width, i64 height);

class CWaveletTransform {
 public:
  // The filter is not owned; the codec passes its CLiftingFilter, which also
  // enables the vectorised inverse.
  explicit CWaveletTransform(CFilter1D* filter) : filter_(filter) {}
  explicit CWaveletTransform(CLiftingFilter* filter) : filter_(filter), lifting_(filter) {}
  CWaveletTransform(const CWaveletTransform&) = delete;
  CWaveletTransform& operator=(const CWaveletTransform&) = delete;
  ~CWaveletTransform() = default;

  // Sizes the filter's work arrays for views up to a x b (either order): 0,
  // or 1 when memory runs out (the transform must then not be used).
  Status Prepare(u32 a, u32 b);

  // The transform with WaveletLevelCount(width, height) levels; 0 levels
  // leave the view unchanged.
  Status Forward(const ImageView& view);
  Status Inverse(const ImageView& view);

  // Explicit level counts. A reduced-resolution inverse passes the levels
  // still to undo here, since the count recomputed from a smaller view can
  // differ (a block capped at six levels).
  //
  // Statuses: 0; 2 when the view is larger than the prepared capacity; 4 when
  // the samples are not 2 bytes wide, L exceeds 6 or the extents cannot take
  // L levels (not multiples of 2^L, or a line shorter than 4 at level L).
  // On a failure the view is left unchanged.
  Status ForwardLevels(u32 levels, const ImageView& view);
  Status InverseLevels(u32 levels, const ImageView& view);

  // The plain line-by-line inverse through the filter interface, the
  // reference the vectorised inverse is checked against.
  Status InverseLevelsReference(u32 levels, const ImageView& view);

 private:
  Status Check(u32 levels, const ImageView& view) const;

  CFilter1D* filter_;
  CLiftingFilter* lifting_ = nullptr;
  u32 capacity_ = 0;
};

}  // namespace vx
