// Vectorised lifting kernels (internal to the wavelet transform).
#pragma once

#include <cstddef>

#include "imagemodel/types.h"

namespace vx::wavelet_internal {

// Row length, in values, of the inverse kernels' work rows for lines of w
// samples: w rounded up to whole 256-bit vectors.
constexpr u64 InverseWorkStride(u64 w) { return (w + 15) / 16 * 16; }
// Work rows the inverse kernels use for columns of h samples: a ring of
// h / 4 + 2 rows of low-pass values, one row of differences and one edge row.
constexpr u64 InverseWorkRows(u64 h) { return h / 4 + 4; }
// Work values an inverse kernel needs for a level of up to n x n samples.
constexpr u64 InverseWorkValues(u64 n) { return InverseWorkRows(n) * InverseWorkStride(n); }

// Undoes one transform level over the top-left w x h samples of a plane of
// contiguous 16-bit samples (rows row_step bytes apart, negative for a
// bottom-up plane): rows first, then columns, in one pass over the plane.
// w and h are even and at least 4; work holds InverseWorkValues(max(w, h))
// values. Bit-exact with the line filter for every input.
//
// The pass walks the output row pairs 2k, 2k + 1 top-down: each low-pass row
// is filtered into a ring of work rows just before its plane row is
// overwritten; high-pass row k is filtered group by group and each group
// goes straight into the column step, which writes both output rows to the
// plane (at the last step, whose output row 2k + 1 is that high-pass row, it
// is filtered into a work row first).
using InverseLevelKernel = void (*)(u8* origin, std::ptrdiff_t row_step, u32 w, u32 h,
                                    i16* work);

// One forward level (columns, then rows); strip holds 32 x (h + 8) values
// (columns copied aside) and line w + 2 values (they may be the same memory).
using ForwardLevelKernel = void (*)(u8* origin, std::ptrdiff_t row_step, u32 w, u32 h, i16* strip,
                                    i16* line);

// The kernels built in (null where a kernel is not): SSE2, AVX2 and AVX-512
// (BW and VL; it hands levels narrower than 64 to the AVX2 kernel). The
// caller checks that the processor has the instructions.
InverseLevelKernel Sse2InverseLevel();
InverseLevelKernel Avx2InverseLevel();
InverseLevelKernel Avx512InverseLevel();
// The kernel the transform uses, chosen once from the processor's features
// (null: the line-by-line filter).
InverseLevelKernel ChosenInverseLevel();

ForwardLevelKernel Sse2ForwardLevel();
ForwardLevelKernel ChosenForwardLevel();

}  // namespace vx::wavelet_internal
