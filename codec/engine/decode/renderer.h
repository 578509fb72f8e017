// The renderer interface: turns one image of an open native file into the
// caller's output, band by band. The decode session drives it:
//   Attach; SetScaleMethod, SetFormat, SetRects, SetImage, Configure,
//   Start (on failure Stop), Begin, GetOutputRect; then while not finished:
//   idle -> GetOutputRect and SetViews, busy -> Step; finished ->
//   GetSourceRect and Finish. The session deletes the renderer.
#pragma once

#include "format/container/container_records.h"
#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/palette.h"
#include "imagemodel/types.h"

namespace vx {

class CLockedContainer;

// Answers of GetState.
enum : u32 { kRendererIdle = 0, kRendererBusy = 1, kRendererFinished = 2 };

// More than 24 channels.
inline constexpr u32 kStatusTooManyChannels = 31;

class CRenderer {
 public:
  CRenderer() = default;
  CRenderer(const CRenderer&) = delete;
  CRenderer& operator=(const CRenderer&) = delete;
  virtual ~CRenderer() = default;

  // kRendererIdle: the next band's rectangle is known and SetViews is due;
  // kRendererBusy: Step must be called; kRendererFinished.
  virtual u32 GetState() = 0;
  // Bounding rectangle of the bands written so far (target-area
  // coordinates).
  virtual void GetSourceRect(Rect* rect) = 0;
  // The band the next SetViews must cover, relative to the target area.
  virtual void GetOutputRect(Rect* rect) = 0;
  // (0, 0, height, width) of the largest band handed out.
  virtual void GetDoneRect(Rect* rect) = 0;
  virtual u32 Progress() = 0;
  // Work units of the whole image, at least 1.
  virtual u32 ProgressTotal() = 0;
  virtual u32 IsEnlarging() = 0;
  // Resampling methods of the scaling layer; reduction 0 = chosen by the
  // renderer.
  virtual void SetScaleMethod(u32 main_method, u32 reduction_method) = 0;
  // Output mode, the extra channels to deliver (indices of the image's
  // coded extra channels) and the output palette (not owned; null for
  // non-indexed outputs). 31 for more than 24 extra channels.
  virtual Status SetFormat(ColorMode mode, u16 extra_count, const u16* extra_list, Palette* palette) = 0;
  // The output image's extent (origin 0, 0) and the part of it to produce.
  virtual void SetRects(const Rect& extent, const Rect& area) = 0;
  // The caller's views of the next band (ignored unless idle).
  virtual void SetViews(const ImageView& color, const ImageView& extra) = 0;
  virtual Status SetImage(u32 image, const ImageInfo& info) = 0;
  // Computes the plan.
  virtual Status Configure() = 0;
  // Binds to the container (creates the shared job).
  virtual Status Attach(CLockedContainer* container) = 0;
  // Creates the working objects (and threads).
  virtual Status Start() = 0;
  // Releases the working objects (stops and joins threads).
  virtual void Stop() = 0;
  // Takes the first part.
  virtual Status Begin() = 0;
  virtual Status Step() = 0;
  // Ends the image.
  virtual Status Finish() = 0;
};

// An indexed output whose palette has an entry flagged reserved: the palette
// is built from the image in a first pass.
bool NeedsTwoPasses(ColorMode output_mode, const Palette* palette);

// A new renderer, not yet attached: the single-thread renderer for fewer
// than two processors or a two-pass decode, else the parallel renderer with
// one worker per processor. Null when out of memory.
CRenderer* NewRenderer(u16 processors, bool two_pass);

}  // namespace vx
