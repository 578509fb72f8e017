// The resampling factory: every resampling in the codec is made here, by
// method number and sample width, and used through the CImageOp protocol:
//
//   CImageOp* op = CreateResampler(method, bytes_per_sample);
//   if (op == nullptr) -> status 1 (out of memory)
//   if (op->NeedsPrepare()) status = op->Prepare(source_rect, target_rect);
//   status = op->ProcessImages(source_view, target_view);   // any number of times
//   if (op->IsTransient()) delete op;
//
// ProcessImages of the separable methods (0 to 3) scales the source view to
// the target view's size (each axis by its own factor) over their common
// leading channels. The enlargement methods (4 to 7) accept only a target
// that is the source times 2^k in both directions (k >= 0), else 53.
#pragma once

#include "imagemodel/image_op.h"
#include "imagemodel/types.h"

namespace vx {

// Resampling method numbers.
using ResampleMethod = u32;
inline constexpr ResampleMethod kResampleCubic = 0;          // separable cubic, floating point
inline constexpr ResampleMethod kResampleCubicFixed = 1;     // separable cubic, fixed point
inline constexpr ResampleMethod kResampleNarrow = 2;         // narrow kernel, floating point
inline constexpr ResampleMethod kResampleNarrowFixed = 3;    // narrow kernel, fixed point
inline constexpr ResampleMethod kResampleBlockMatch = 4;     // 2x block matching per level
inline constexpr ResampleMethod kResampleBlockMatchWeighted = 5;  // with range weights
inline constexpr ResampleMethod kResampleCombined = 6;       // block matching + reductions
inline constexpr ResampleMethod kResampleEdgeDirected = 7;   // 2x edge-directed per level

// Target not the source enlarged by a power of two (enlargement methods).
inline constexpr u32 kStatusNotPowerOfTwo = 53;

// A new resampling operation (IsTransient 1, NeedsPrepare 1) that the caller
// deletes, for method 0..7 and 1, 2 or 4 bytes per sample. Combinations
// without an implementation (methods 1, 3 and 7 for 4-byte samples, methods
// above 7, widths other than 1, 2 and 4) give the shared do-nothing
// operation (IsTransient 0, never deleted, ProcessImages returns 0 and writes
// nothing). Null when memory runs out.
CImageOp* CreateResampler(ResampleMethod method, u16 bytes_per_sample);

// The shared do-nothing operation CreateResampler hands out.
CImageOp* SharedNullResampler();

// 1 for methods 4 to 7 (power-of-two enlargement), else 0.
u32 IsEnlargementMethod(ResampleMethod method);

}  // namespace vx
