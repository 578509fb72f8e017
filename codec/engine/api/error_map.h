// The one table from the codec's internal status numbers to the public
// CodecError codes.
#pragma once

#include "engine/vx_codec.h"
#include "imagemodel/types.h"

namespace vx {

// 0 -> 0; a number missing from the table -> -18014.
CodecError MapErrorCode(u32 status);

}  // namespace vx
