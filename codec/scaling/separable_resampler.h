// Separable floating-point resamplers: method 0 (cubic kernel, widened when
// reducing) and method 2 (narrow kernel of support 2), for 1-, 2- and 4-byte
// samples. A horizontal pass writes a transposed work buffer (work row j =
// target column j), a vertical pass rounds half up and clamps into the
// target. 1-byte samples compute in single precision, wider ones in double;
// every tap sum is formed in double precision.
#pragma once

#include "imagemodel/image_op.h"
#include "imagemodel/types.h"

namespace vx {

// A new CCubicResampler (method 0) or CNarrowResampler (method 2) for 1, 2
// or 4 bytes per sample; null when out of memory or for any other method or
// width. Reached through CreateResampler.
CImageOp* NewSeparableResampler(u32 method, u16 bytes_per_sample);

}  // namespace vx
