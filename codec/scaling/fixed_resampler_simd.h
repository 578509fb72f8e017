// Packed (SSE2) passes of the fixed-point resampler for 1-byte samples. They
// compute exactly the integers of the plain passes: 32-bit wrapping sums of
// 16-bit products, (acc + 2048) >> 12, low 16 bits into the work buffer, and
// the vertical pass clamped to the plane's range.
#pragma once

#include <cstddef>

#include "imagemodel/types.h"
#include "scaling/resample_plane.h"
#include "scaling/resample_taps.h"

namespace vx::resample_internal {

// i16 entries of scratch PackedRows8 needs for a source of this width.
std::size_t PackedRowsScratch(i32 source_width);

// Horizontal pass: work[j * source.height + r] for the output columns
// j_begin <= j < j_end of the plan and every source row r.
void PackedRows8(const PlaneRef& source, const CWeightPlan<i16>& plan, u32 j_begin, u32 j_end,
                 i16* work, i16* scratch);

// Vertical pass: the target columns j_begin <= j < j_end of every target row
// from the work rows (each work_row entries long, readable 16 entries past
// the last row).
void PackedColumns8(const i16* work, i32 work_row, const CWeightPlan<i16>& plan,
                    const PlaneRef& target, i32 lo, i32 hi, i32 j_begin, i32 j_end);

}  // namespace vx::resample_internal
