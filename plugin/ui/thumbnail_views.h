// The open-options dialog's three views of the file: the crop view ("Thumbnail
// Item"), the navigator ("Thumbnail Nav Item") and the output preview
// ("Thumbnail Preview Item"). Each decodes the file's bytes in memory through
// the codec glue, converts the pixels to RGB through the host's colour
// services and draws them with the host's pixel display. One window of each
// class at a time. A decode that fails is reported and ends the dialog
// through the frame's guard; a view without an image paints a blank pane.
#pragma once

#include <windows.h>

#include <cstdint>

#include "read_dialog_state.h"

namespace vx::ui {

inline constexpr int kCropViewId = 700;
inline constexpr int kNavigatorId = 701;
inline constexpr int kPreviewId = 702;

// Where a view shows its thumbnail: size, thumbnail pixels per source pixel
// (never above 1) and the origin inside the 3-pixel inset of the window.
struct ThumbnailFit {
  int16_t width = 0, height = 0;
  double scale = 0;
  int16_t originV = 0, originH = 0;
};
// Fits an image of width x height into a window of the given size; an empty
// image gives an empty fit.
ThumbnailFit FitThumbnail(int windowWidth, int windowHeight, int imageWidth, int imageHeight);

// How many bytes of a native file of `size` bytes with a head of `head` bytes
// the crop view and the navigator decode.
uint32_t ThumbnailPrefixSize(uint32_t head, uint32_t size, uint32_t colorMode);

namespace CThumbnailItem {
void Register();
HWND Create(HWND parent, int x, int y, int width, int height, int id, ReadDlgState* state);
// Sets the dialog state's crop and the view's rectangle; repaints on request.
void SetCropRect(HWND window, double left, double right, double top, double bottom,
                 ReadDlgState* state, bool repaint);
// The crop rectangle in thumbnail coordinates, and single edges of it (set
// from a field's value in stored pixels; the caller repaints).
RECT GetCropRect();
void SetCropEdge(int edge, double value);  // 0 left, 1 right, 2 top, 3 bottom
const ThumbnailFit& Fit();
}  // namespace CThumbnailItem

namespace CThumbnailNavItem {
void Register();
HWND Create(HWND parent, int x, int y, int width, int height, int id, ReadDlgState* state);
// Sizes the frame for the preview and centres it (no repaint).
void Refresh(ReadDlgState* state);
RECT GetFrame();
uint32_t GetThumbnailSize();  // height low, width high
}  // namespace CThumbnailNavItem

namespace CThumbnailPreviewItem {
void Register();
HWND Create(HWND parent, int x, int y, int width, int height, int id, ReadDlgState* state);
uint32_t GetThumbnailSize();  // height low, width high
// The region of the output the preview decodes: output size and area (an
// area of zero width or height is the whole output); false while the scales
// or sizes are not finite and positive.
struct PreviewRegion {
  int32_t width = 0, height = 0;
  int32_t x = 0, y = 0, areaWidth = 0, areaHeight = 0;
};
bool PreviewRegionOf(const ReadDlgState& state, const ThumbnailFit& preview, uint32_t navigatorSize,
                     const RECT& frame, PreviewRegion* out);
}  // namespace CThumbnailPreviewItem

}  // namespace vx::ui
