// Vectorised inverse lifting kernels (internal to the wavelet transform).
#pragma once

#include <cstddef>

#include "imagemodel/types.h"

namespace vx::wavelet_internal {

// Undoes one transform level over the top-left w x h samples of a plane of
// contiguous 16-bit samples (rows row_step bytes apart, negative for a
// bottom-up plane): rows first, then columns. w and h are even and at least
// 4; strip holds 8 x h values and line w values (they may be the same
// memory: the row and column phases use them one after the other).
using InverseLevelKernel = void (*)(u8* origin, std::ptrdiff_t row_step, u32 w, u32 h,
                                    i16* strip, i16* line);

// The SSE2 kernel, or null where SSE2 is not built in.
InverseLevelKernel Sse2InverseLevel();

}  // namespace vx::wavelet_internal
