// The pixel-format converter interface and the shared do-nothing converter.
// Converters are reached through GetPixelConverter (converter_factory.h).
#pragma once

#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/image_op.h"
#include "imagemodel/types.h"

namespace vx {

struct Palette;

// A view without the channels, samples or sample width a converter reads
// or writes.
inline constexpr u32 kStatusViewMismatch = kStatusBadData;

// Turns the samples of a view in one ColorMode into those of another view
// in another mode. The shared converters are constant objects used by every
// thread at once; the palette and error-diffusion converters are made per
// request (IsTransient 1) and the caller deletes them after use.
class CPixelConverter : public CImageOp {
 public:
  constexpr CPixelConverter(ColorMode source, ColorMode target)
      : source_mode_(source), target_mode_(target) {}
  CPixelConverter(const CPixelConverter&) = delete;
  CPixelConverter& operator=(const CPixelConverter&) = delete;

  // The conversion over the common top-left size of both views. 0, or
  // kStatusViewMismatch (nothing written) when a view lacks a channel the
  // converter reads or writes or holds samples of another width.
  virtual Status Convert(const ImageView& source, const ImageView& target) = 0;
  Status Process(const ImageView& source, const ImageView& target) final {
    return Convert(source, target);
  }
  // Clips both views to their common top-left size, each keeping its own
  // channel count (a converter may read three channels and write one), then
  // Convert.
  virtual Status ConvertImages(const ImageView& source, const ImageView& target);
  Status ProcessImages(const ImageView& source, const ImageView& target) final {
    return ConvertImages(source, target);
  }
  // The three error views of the error-diffusion converters; nothing here.
  virtual void SetViews(const ImageView& /*a*/, const ImageView& /*b*/, const ImageView& /*c*/) {}
  // Palettes of the palette converters (which build the target's lookup
  // map here); 0 and nothing here.
  virtual Status SetPalette(Palette* /*source*/, Palette* /*target*/) { return kStatusOk; }

  ColorMode source_mode() const { return source_mode_; }
  ColorMode target_mode() const { return target_mode_; }

 protected:
  const ColorMode source_mode_;
  const ColorMode target_mode_;
};

// The shared converter of every pair without a conversion: writes nothing
// and reports success. Modes (0, 0).
CPixelConverter* GetNullConverter();

}  // namespace vx
