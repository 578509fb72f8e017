// Colour quantisers: they count the colours of an image in a tree and fill
// the reserved entries of a palette with the mean colours of its leaves.
#pragma once

#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/palette.h"
#include "imagemodel/types.h"

namespace vx {

// Protocol: CreateQuantizer; SetColorCount(entry count of the palette);
// SetSourcePalette(the image's palette) for an indexed image; AddImage for
// each band; BuildPalette once; delete when IsTransient.
class CQuantizer {
 public:
  explicit constexpr CQuantizer(ColorMode mode) : mode_(mode) {}
  CQuantizer(const CQuantizer&) = delete;
  CQuantizer& operator=(const CQuantizer&) = delete;

  // Adds every pixel of the view: 0, 1 when a node cannot be allocated (what
  // was added before stays), kStatusViewMismatch for a view without the
  // channels or sample width of the mode.
  virtual Status AddView(const ImageView& view) = 0;
  virtual ~CQuantizer() = default;
  // The most leaves the tree keeps.
  virtual void SetColorCount(u16 count) { color_count_ = count; }
  // The palette of an indexed image (not owned), needed before AddView. An
  // index at or past its count reads entry 0 (black without entries).
  virtual void SetSourcePalette(const Palette* /*palette*/) {}
  virtual u32 IsTransient() const { return 0; }
  // Discards the tree and the colour count.
  virtual void Reset() = 0;
  virtual Status AddImage(const ImageView& view) { return AddView(view); }
  // Writes the leaves' mean colours into the entries flagged reserved (which
  // become fixed) and drops the palette's maps. Fixed entries stay.
  virtual Status BuildPalette(Palette& palette) = 0;

  u16 color_count() const { return color_count_; }
  ColorMode mode() const { return mode_; }

 protected:
  u16 color_count_ = 0;
  ColorMode mode_;
};

// A new quad-tree quantiser for modes 0, 1, 2, 4 to 8, a new octree
// quantiser for 9, 10, 12 to 16 (IsTransient 1), the shared do-nothing
// quantiser for every other mode; null when memory runs out.
CQuantizer* CreateQuantizer(ColorMode mode);

}  // namespace vx
