// Packed (SSE2) passes of the floating-point resampler for 1-byte samples.
// Each output's taps are summed in double precision in the same order as in
// the plain loops, several outputs side by side, so the results are the same
// to the bit.
#pragma once

#include <cstddef>

#include "imagemodel/types.h"
#include "scaling/resample_plane.h"
#include "scaling/resample_taps.h"

namespace vx::resample_internal {

// Doubles of scratch FloatRows8 needs for a source of this width.
std::size_t FloatRowsScratch(i32 source_width);

// Horizontal pass: work[j * source.height + r] = float(norm_j * sum_k w_jk
// s[r][first_j + k]) for the output columns j_begin <= j < j_end.
void FloatRows8(const PlaneRef& source, const CWeightPlan<float>& plan, u32 j_begin, u32 j_end,
                float* work, double* scratch);

// Vertical pass: target[i][j] = clamp(floor(norm_i * sum_k w_ik work[j][first_i + k] + 0.5))
// for the target columns j_begin <= j < j_end of every row.
void FloatColumns8(const float* work, i32 work_row, const CWeightPlan<float>& plan,
                   const PlaneRef& target, i32 lo, i32 hi, i32 j_begin, i32 j_end);

}  // namespace vx::resample_internal
