// Vectorised inverse lifting kernels (internal to the wavelet transform).
#pragma once

#include <cstddef>

#include "imagemodel/types.h"

namespace vx::wavelet_internal {

// Undoes one transform level over the top-left w x h samples of a plane of
// contiguous 16-bit samples (rows row_step bytes apart, negative for a
// bottom-up plane): rows first, then columns. w and h are even and at least
// 4; strip holds 32 x (h + 8) values (columns copied aside) and line w + 2
// values (they may be the same memory: the row and column phases use them in
// turn).
using InverseLevelKernel = void (*)(u8* origin, std::ptrdiff_t row_step, u32 w, u32 h, i16* strip,
                                    i16* line);

// The kernels built in (null where a kernel is not): SSE2 and AVX2. The
// caller checks that the processor has the instructions.
InverseLevelKernel Sse2InverseLevel();
InverseLevelKernel Avx2InverseLevel();
// The kernel the transform uses, chosen once from the processor's features
// (null: the line-by-line filter).
InverseLevelKernel ChosenInverseLevel();

// One forward level (columns, then rows) with the same arguments; SSE2.
InverseLevelKernel Sse2ForwardLevel();
InverseLevelKernel ChosenForwardLevel();

}  // namespace vx::wavelet_internal
