// The converter that turns the decoded samples into an output mode. Where
// the converter factory has no conversion for a pair, an exact equivalent is
// used (a mode of the same sample layout, or two conversions in a row); a
// pair without any exact conversion is refused instead of writing nothing.
#pragma once

#include "imagemodel/color_mode.h"
#include "imagemodel/pixel_converter.h"
#include "imagemodel/types.h"

namespace vx {

// 0 with *out set (delete it after use when IsTransient), 1 out of memory,
// 35 when no conversion produces the target from the source.
Status ChooseConverter(ColorMode source, ColorMode target, CPixelConverter** out);

}  // namespace vx
