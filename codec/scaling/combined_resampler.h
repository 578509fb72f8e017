// Method 6, the combined enlargement: every 2x level is two passes of 2x
// block matching (a method-4 node), each followed by a reduction to about
// 17/24 with the fixed-point narrow kernel (method 3; the floating-point
// narrow kernel, method 2, for 4-byte samples), the second landing exactly
// on twice the level's size. The target holds the reduced images; one plane
// receives every 2x step.
#pragma once

#include "imagemodel/image_op.h"
#include "imagemodel/types.h"

namespace vx {

// The reduction factor 17/24 in single precision (0.70833331).
inline constexpr float kCombinedReduction = 17.0f / 24.0f;

// The reduced length of v: trunc((v + 0.5) x 17/24), in double precision.
i32 CombinedReducedLength(i32 v);

// A new CCombinedResampler for 1, 2 or 4 bytes per sample; null when out
// of memory or for any other width. Reached through CreateResampler.
CImageOp* NewCombinedResampler(u16 bytes_per_sample);

}  // namespace vx
