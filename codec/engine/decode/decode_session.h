// Decodes one image of an open native file into the caller's views: checks
// the output format, channels, palette and rectangles against the file,
// builds the renderer that fits the image and the processors, and turns its
// state into the three answers of a step.
//
// Order of calls for one image: Attach, SetScale, SetFormat, SetRects,
// Prepare, then SetViews whenever RunStep reports a band, RunStep until it
// reports the image finished, GetPalette after an indexed decode, Close.
#pragma once

#include "engine/decode/renderer.h"
#include "format/container/container_records.h"
#include "format/container/locked_container.h"
#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/palette.h"
#include "imagemodel/types.h"

namespace vx {

class CDecodeSession {
 public:
  CDecodeSession() = default;
  ~CDecodeSession();
  CDecodeSession(const CDecodeSession&) = delete;
  CDecodeSession& operator=(const CDecodeSession&) = delete;

  Status Attach(CLockedContainer* container);
  u32 IsOpen() const { return container_ != nullptr ? 1 : 0; }
  Status SetScale(u32 main_method, u32 reduction_method);
  // The palette (copied) is needed for the indexed modes 12 and 13 (21) and
  // refused with entries for every other mode (22); 31 for more than 24
  // extra channels, 37 for a palette without a normal or reserved entry.
  Status SetFormat(ColorMode mode, u16 extra_count, const u16* extra_list, const Palette* palette);
  // Source: the output's extent at the origin (23); target: a part of it
  // (24), empty for all of it.
  Status SetRects(const Rect& source, const Rect& target);
  // Checks the image against the settings, builds and starts its renderer;
  // *first is the first band it will produce.
  Status Prepare(u32 index, Rect* first);
  // The caller's views of the band that RunStep reported (36 when their
  // size differs from it).
  Status SetViews(const ImageView& color, const ImageView& extra);
  // *band: the band whose views are due (else empty); *written and
  // *finished once the image is done.
  Status RunStep(Rect* band, Rect* written, u32* finished);
  // The palette completed by a finished indexed decode.
  Status GetPalette(Palette* out);
  // Both end the decode (its threads joined), then free the palette.
  Status Close();
  Status Reset() { return Close(); }

  u32 Progress() const;
  u32 ProgressTotal() const;
  void GetDoneRect(Rect* rect) const;

  CRenderer* renderer() const { return renderer_; }
  const ImageInfo& image_info() const { return info_; }

 private:
  Status Validate();
  void EndDecode();

  CLockedContainer* container_ = nullptr;
  CRenderer* renderer_ = nullptr;
  ImageInfo info_;
  u32 format_set_ = 0;
  u32 rects_set_ = 0;
  u32 index_ = 0;
  ColorMode mode_ = 0;
  u16 extra_count_ = 0;
  u32 color_output_ = 0;
  u16 extra_list_[kMaxChannels] = {};
  Palette* palette_ = nullptr;
  Rect source_;
  Rect target_;
  u32 main_method_ = 4;
  u32 reduction_method_ = 0;
};

}  // namespace vx
