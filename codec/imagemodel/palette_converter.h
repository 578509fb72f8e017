// The converters that need a palette: into palette indices (target 12) by
// one lookup in a map of the target palette, and out of palette indices
// (source 12) through the entries of the source palette.
#pragma once

#include "imagemodel/color_mode.h"
#include "imagemodel/palette.h"
#include "imagemodel/pixel_converter.h"

namespace vx {

// Makes sure the target palette has the lookup map that a conversion from
// `source` needs (grey map for 0-2 and 4-8, Y/U/V map for 9 and 10, RGB
// map for 12-16, none otherwise): 0, 1 out of memory, 50 no usable entry.
Status BuildMapForSource(ColorMode source, Palette* target);

// Made per request; the caller deletes it after use. The palettes stay the
// caller's and must outlive the converter's use.
class CPaletteConverter : public CPixelConverter {
 public:
  CPaletteConverter(ColorMode source, ColorMode target) : CPixelConverter(source, target) {}
  // Keeps both (either may be null) and, with a target palette and a source
  // mode of 16 or less, builds the map the source mode needs.
  Status SetPalette(Palette* source, Palette* target) override;
  u32 IsTransient() const override { return 1; }

 protected:
  Palette* source_palette_ = nullptr;
  Palette* target_palette_ = nullptr;
};

// The palette converter of the class (source, target), for source 2, 6, 7,
// 8, 9, 10 or 16 into 12 and source 12 into 6, 7, 8, 9, 10, 12, 14 or 16;
// null for other pairs or when memory runs out. Convert answers 50 when the
// palette or map the pair needs was not given; an index at or past the
// source palette's count reads entry 0 (black when there is none).
CPixelConverter* NewPaletteConverter(ColorMode source, ColorMode target);

}  // namespace vx
