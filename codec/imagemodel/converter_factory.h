// GetPixelConverter: the converter for a pair of ColorModes.
#pragma once

#include "imagemodel/color_mode.h"
#include "imagemodel/pixel_converter.h"

namespace vx {

// A shared converter (never deleted), the shared do-nothing converter for a
// pair without a conversion (or a mode above 19), or, for the palette and
// error-diffusion pairs, a new converter that the caller deletes after use
// (IsTransient 1); null only when that allocation fails.
CPixelConverter* GetPixelConverter(ColorMode source, ColorMode target);

}  // namespace vx
