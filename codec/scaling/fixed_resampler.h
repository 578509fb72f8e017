// Fixed-point separable resamplers: method 1 (cubic) and method 3 (narrow)
// for 1- and 2-byte samples. Positions, taps and kernels are those of the
// floating-point resamplers; weights are 16-bit integers scaled by 2^12,
// products are summed in 32-bit integers and each pass ends with a rounding
// shift ((acc + 2048) >> 12). 1-byte samples use packed SSE2 loops when
// HasMMX() answers 1, with results identical to the plain loops; the plain
// loops take a shortcut for an exact enlargement by two.
#pragma once

#include "imagemodel/image_op.h"
#include "imagemodel/types.h"

namespace vx {

// A new CCubicFixedResampler (method 1) or CNarrowFixedResampler (method 3)
// for 1 or 2 bytes per sample; null when out of memory or for any other
// method or width. Reached through CreateResampler.
CImageOp* NewFixedResampler(u32 method, u16 bytes_per_sample);

}  // namespace vx
