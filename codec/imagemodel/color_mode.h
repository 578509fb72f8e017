// The codec's pixel-format codes (ColorMode 0 to 19), the kinds of coded
// image data (ImageKind 0 to 6) and their traits.
#pragma once

#include "imagemodel/types.h"

namespace vx {

using ColorMode = u32;
using ImageKind = u8;

inline constexpr ColorMode kColorModeCount = 20;

// Signed bits per sample (negative: signed samples); 0 above 19.
i16 BitsOfColorMode(ColorMode mode);
// Colour channels; 0 for the band modes 0 to 5 and above 19.
u16 ChannelsOfColorMode(ColorMode mode);
// The kind of the mode's coded data; the code's low byte above 19.
ImageKind KindOfColorMode(ColorMode mode);
// The mode an image of that kind decodes to; other values unchanged.
ColorMode ColorModeOfKind(u32 kind);

// How an output frame holds an image of a mode: colour planes, their bits
// and the bits of extra channels (1 plane, 8, 8 above 19).
struct FrameLayout {
  u16 color_planes;
  i16 color_bits;
  i16 extra_bits;
};
FrameLayout FrameLayoutOfColorMode(ColorMode mode);

}  // namespace vx
