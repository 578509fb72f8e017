// Error-diffusion converters into palette indices (target 13) and RGB 5-5-5
// (target 15): each pixel is rounded to the nearest available colour and
// the error is spread 12/32 to the right, 9/32 below and 5/32 below-left.
// The error state lives in the caller's buffers, handed over as three
// views, so that it crosses from one tile to the next.
#pragma once

#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/palette.h"
#include "imagemodel/pixel_converter.h"

namespace vx {

// Error values are signed 16-bit samples in 1/32 of a colour level, one
// error channel for grey sources and three for the others (R, G, B for
// sources 12 and 16, Y, U, V for 9 and 10). For a tile W wide and H high:
//   A: the error row above the tile, W samples (persistent);
//   B: the error column, the value of row r in view row r (persistent);
//   C: the work row, addressed from one sample left of its origin to W
//      samples right of it (C[-1] .. C[W]); its buffer must hold them.
class CDiffusionConverter : public CPixelConverter {
 public:
  CDiffusionConverter(ColorMode source, ColorMode target) : CPixelConverter(source, target) {}
  void SetViews(const ImageView& a, const ImageView& b, const ImageView& c) override {
    a_ = a;
    b_ = b;
    c_ = c;
  }
  u32 IsTransient() const override { return 1; }

 protected:
  ImageView a_;
  ImageView b_;
  ImageView c_;
  Palette* source_palette_ = nullptr;
  Palette* target_palette_ = nullptr;
};

// The converter of the class (source, target) for source 2, 6, 7, 8, 9, 10,
// 12 or 16 into 13 or 15; null for other pairs or when memory runs out.
// Convert answers kStatusViewMismatch when a view (error views included)
// lacks its channels, its 16-bit samples or, for C, the samples at -1 and
// W; 50 when a palette or map the pair needs was not given. Indices at or
// past the source palette's count read entry 0.
CPixelConverter* NewDiffusionConverter(ColorMode source, ColorMode target);

}  // namespace vx
