// Plane margin fillers: complete a plane whose valid samples cover only its
// top-left part, so that a coding chain can treat the whole plane as image.
#pragma once

#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

// Filler codes that GetPlaneFilter serves.
inline constexpr u32 kPlaneFilterZero = 1;
inline constexpr u32 kPlaneFilterSmoothed = 4;

// A stateless, shared filler. Fill writes every sample of the view outside
// its top-left valid_width x valid_height region, in every channel, and
// returns 0. A view without a buffer is left alone. A valid size larger than
// the view counts as the view's size; a valid width or height of 0 leaves
// nothing valid, so the whole view is filled with 0.
class CPlaneFilter {
 public:
  virtual Status Fill(u32 valid_width, u32 valid_height, const ImageView& view) const = 0;
};

// Code 4: PadPlaneSmoothed; code 1: the zero filler; any other code: a filler
// that writes nothing. Never null, never deleted.
const CPlaneFilter* GetPlaneFilter(u32 code);

// Smoothed continuation: each margin column is the [1 2 1]/4 vertical
// smoothing of the column to its left over the valid rows, then each margin
// row the horizontal smoothing of the row above it, in display order.
Status PadPlaneSmoothed(u32 valid_width, u32 valid_height, const ImageView& view);

// out[i] = (in[i-1] + 2 in[i] + in[i+1] + 2) >> 2 over count samples spaced
// stride bytes apart in both lines, in[-1] and in[count] counting as 0.
// 1-byte samples are unsigned; 2- and 4-byte samples signed. Source and
// target must be distinct.
class CLineSmoother {
 public:
  virtual void SmoothLine(const u8* source, u8* target, u32 count, i32 stride) const = 0;
};

// The smoother for 1, 2 or 4 bytes per sample; any other width gets one that
// does nothing.
const CLineSmoother* GetLineSmoother(u16 bytes_per_sample);

}  // namespace vx
