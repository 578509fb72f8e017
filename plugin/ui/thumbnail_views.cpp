/*
 * Shows an image file in three linked child windows: a crop view with draggable edges, a navigator
 * with a movable red frame, and a preview of the part that frame selects. Each view's state sits
 * in one file-level object, filled at WM_CREATE from the ReadDlgState given to Create, so one
 * window of each kind can be live at a time. The crop view and the navigator decode at creation,
 * the preview while painting, when its inputs have changed. The frame's size depends on the
 * preview's fit and its position picks the preview's region, so both windows must exist before
 * Refresh.
 */
#include "thumbnail_views.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "Interface.h"
#include "PIUtil.h"
#include "QRFGUtil.h"
#include "ZEPUtil.h"
#include "draw.h"
#include "gdi_holders.h"
#include "ui_env.h"

namespace vx::ui {

namespace {

// Margin in pixels between a window's edge and its picture. Fitting, drawing and mouse conversion
// all use it and must agree, or clicks land beside the pixels they aim at.
constexpr int kInset = 3;
constexpr uint32_t kTurboKey = FourCC("vx2^");
constexpr uint32_t kHighQualityKey = FourCC("vx2%");

// One view's pictures: the decoded pixels, their RGB form and the copy that
// is marked up at each paint.
struct ViewImage {
  ViewImage() = default;
  // The members start out null, so the swap leaves the source empty and the pixel block has one
  // owner.
  ViewImage(ViewImage&& other) noexcept { *this = std::move(other); }
  // Swapping hands the old picture to the source, whose destructor frees it. Assigning a temporary
  // ViewImage() therefore releases the current picture at the end of that statement.
  ViewImage& operator=(ViewImage&& other) noexcept {
    std::swap(decodedBlock, other.decodedBlock);
    std::swap(decoded, other.decoded);
    std::swap(rgb, other.rgb);
    std::swap(display, other.display);
    std::swap(displayMap, other.displayMap);
    return *this;
  }
  ~ViewImage() {
    if (decodedBlock) DisposeMemBlock(decodedBlock);
  }
  // Finish sets this address as its last step, so a default image counts as no picture and gives a
  // blank pane.
  bool Valid() const { return displayMap.baseAddr != nullptr; }

  MemBlock* decodedBlock = nullptr;
  PSPixelMap decoded{};
  OwnedPixelMap rgb;
  ScopedBlock display;
  PSPixelMap displayMap{};
};

// The key the views decode a file's colour mode to, and the host mode of
// the decoded pixels.
std::pair<uint32_t, int32_t> DecodedModeOf(uint32_t key) {
  switch (key) {
    case kModeKeyGray:
    // Duotone is requested from the codec under its own key, but the decoded pixels are passed on
    // as plain gray.
    case kModeKeyDuotone: return {key, kModeGrayScale};
    case kModeKeyCMYK: return {key, kModeCMYKColor};
    case kModeKeyLab: return {key, kModeLabColor};
    case kModeKeyMultichannel: return {key, kModeMultichannel};
    // Modes not listed above are decoded straight to RGB.
    default: return {kModeKeyRGB, kModeRGBColor};
  }
}

// Finishes an image from its decoded pixels: RGB through the host, and a
// display buffer of its own.
void Finish(ViewImage& image, int32_t width, int32_t height, int32_t mode, uint8_t* pixels,
            int32_t rowBytes, int32_t bytesPerPixel) {
  image.decoded.version = 1;
  // The order is top, left, bottom, right, so the height comes before the width.
  image.decoded.bounds = {0, 0, height, width};
  image.decoded.imageMode = mode;
  image.decoded.rowBytes = rowBytes;
  image.decoded.colBytes = bytesPerPixel;
  // Channels are interleaved: the next channel is one byte on, the next pixel bytesPerPixel on.
  image.decoded.planeBytes = 1;
  image.decoded.baseAddr = pixels;
  image.rgb = ConvertToRGB(image.decoded);
  // The map's header is copied from the RGB form, then pointed at the separate buffer. Rows there
  // are packed: a 200 by 100 picture has 600 bytes a row and 60000 in all.
  image.displayMap = image.rgb.map;
  image.display = ScopedBlock(width * height * 3, true);
  image.displayMap.rowBytes = width * 3;
  image.displayMap.baseAddr = image.display.data();
}

// One request to the native codec. The full size is that of the whole scaled output, and x, y and
// the area choose a part of it in the same pixels. The file data is borrowed for the length of the
// call.
struct NativeDecode {
  const uint8_t* data;
  uint32_t size;
  uint32_t fileMode;
  int32_t fullWidth, fullHeight;
  int32_t x, y, areaWidth, areaHeight;
  uint32_t method;
  int32_t shownWidth, shownHeight;  // the part of the decoded pixels shown
};

ViewImage DecodeNative(const NativeDecode& d) {
  auto [key, mode] = DecodedModeOf(d.fileMode);
  NativeDecodeRequest r;
  r.data = d.data;
  r.size = d.size;
  r.colorMode = key;
  r.fullWidth = d.fullWidth;
  r.fullHeight = d.fullHeight;
  r.regionX = d.x;
  r.regionY = d.y;
  r.regionWidth = d.areaWidth;
  r.regionHeight = d.areaHeight;
  r.scaleMethod = d.method;
  DecodeNativeImage(&r);
  ViewImage image;
  image.decodedBlock = r.pixelBlock;
  Finish(image, d.shownWidth, d.shownHeight, mode, r.pixels, r.rowBytes, r.bytesPerPixel);
  return image;
}

// Decodes the whole picture from the whole file, scaled by the decoder to the fitted size. The
// caller checks beforehand that the file is there and that the fit is not empty.
ViewImage DecodeZEPThumbnail(const ReadDlgState& s, const ThumbnailFit& fit) {
  ZEPDecodeRequest r{};
  r.data = s.globals->fileData;
  r.byteCount = s.globals->fileSize;
  r.colorMode = kModeKeyRGB;
  r.outputWidth = fit.width;
  r.outputHeight = fit.height;
  DecodeZEP(r);
  ViewImage image;
  image.decodedBlock = r.outputBlock;
  Finish(image, fit.width, fit.height, kModeRGBColor, r.output, static_cast<int32_t>(r.rowBytes), 3);
  return image;
}

bool HasFile(const ReadDlgState* s) {
  return s && s->info && s->globals && s->globals->fileData && s->globals->fileSize > 0;
}

// The crop view's and the navigator's picture: the whole image at the
// thumbnail size, with the turbo method, from a prefix of the file.
ViewImage DecodeWholeThumbnail(const ReadDlgState& s, const ThumbnailFit& fit) {
  // An empty fit gives an image that is not valid, which is painted as a blank pane.
  if (fit.width <= 0 || fit.height <= 0) return {};
  if (s.info->fileKind == kFileZEP) return DecodeZEPThumbnail(s, fit);
  const uint8_t* data = s.globals->fileData;
  uint32_t size = s.globals->fileSize;
  uint32_t head = GetNativeHeadLength(data, size);
  // The fitted size is requested as the full output size, so the decoder does the reduction and
  // each decoded pixel is one thumbnail pixel. The zero area stands for the whole image.
  return DecodeNative({data, ThumbnailPrefixSize(head, size, s.info->colorMode), s.info->colorMode,
                       fit.width, fit.height, 0, 0, 0, 0, kTurboKey, fit.width, fit.height});
}

ThumbnailFit FitWindow(HWND window, const ReadDlgState* s) {
  RECT r{};
  // Only differences of this rectangle are used, so it does not matter that it is in screen
  // coordinates.
  GetWindowRect(window, &r);
  if (!s || !s->info) return {};
  return FitThumbnail(r.right - r.left, r.bottom - r.top, s->info->width, s->info->height);
}

// The markup's source: the RGB pixels copied into the display buffer.
void CopyForDisplay(ViewImage& image) {
  const PSPixelMap& m = image.displayMap;
  size_t bytes = static_cast<size_t>(m.bounds.bottom) * static_cast<size_t>(m.rowBytes);
  if (bytes) std::memcpy(image.display.data(), image.rgb.pixels.data(), bytes);
}

// Draws the view: its frame, then the display image or, without one, a
// blank pane.
void PaintView(HWND window, const PAINTSTRUCT& ps, ViewImage& image, const ThumbnailFit& fit) {
  RECT client{};
  GetClientRect(window, &client);
  Draw3DFrame(window, ps, 0, 0, client.right - 1, client.bottom - 1);
  if (!image.Valid()) {
    RECT pane{kInset, kInset, client.right - kInset, client.bottom - kInset};
    FillRect(ps.hdc, &pane, GetSysColorBrush(COLOR_3DFACE));
    return;
  }
  DisplayPixels(image.displayMap, image.displayMap.bounds, fit.originV + kInset,
                fit.originH + kInset, ps.hdc);
}

// A position of a mouse message in thumbnail coordinates.
POINT ThumbnailPoint(LPARAM lp, const ThumbnailFit& fit) {
  return {static_cast<int16_t>(LOWORD(lp)) - fit.originH - kInset,
          static_cast<int16_t>(HIWORD(lp)) - fit.originV - kInset};
}

template <typename T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Truncation toward zero of a value that may be out of range.
int32_t Truncate(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::trunc(v);
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Values strictly between 0 and 1 count as 1: a reduced output is previewed
// at its stored scale.
double PreviewScale(double s) { return s > 0 && s < 1 ? 1.0 : s; }

bool FinitePositive(double v) { return std::isfinite(v) && v > 0; }

// ---- crop view ----

struct CropView {
  HWND window = nullptr;
  ReadDlgState* state = nullptr;
  ViewImage image;
  ThumbnailFit fit;
  // The crop in thumbnail pixels. The state holds the same crop in image pixels, and code that
  // changes one has to keep the other in step.
  RECT crop{};
  // Two edge flags are set together when a corner is dragged; move excludes the edge flags.
  bool dragLeft = false, dragRight = false, dragTop = false, dragBottom = false, move = false;
  // Where the mouse took hold, measured from the crop's top left corner.
  POINT grab{};
};
CropView gCrop;
bool gCropRegistered = false;
constexpr char kCropClass[] = "Thumbnail Item";

void EndDrags() {
  gCrop.dragLeft = gCrop.dragRight = gCrop.dragTop = gCrop.dragBottom = gCrop.move = false;
}

// Compares image pixels, not the rectangle on screen, so a crop that merely rounds to the full
// thumbnail does not count as whole.
bool CropIsWhole() {
  const ReadDlgState* s = gCrop.state;
  return s && s->cropLeft == 0 && s->cropRight == s->info->width && s->cropTop == 0 &&
         s->cropBottom == s->info->height;
}

// Reddens and darkens the pixels of one rectangle, clipped to the thumbnail.
void Tint(ViewImage& image, int left, int top, int right, int bottom) {
  const PSPixelMap& m = image.displayMap;
  left = std::max(left, 0), top = std::max(top, 0);
  right = std::min(right, static_cast<int>(m.bounds.right));
  bottom = std::min(bottom, static_cast<int>(m.bounds.bottom));
  for (int y = top; y < bottom; ++y) {
    uint8_t* p = image.display.data() + static_cast<size_t>(y) * m.rowBytes + static_cast<size_t>(left) * 3;
    for (int x = left; x < right; ++x, p += 3) {
      p[0] = static_cast<uint8_t>(p[0] * 0.5 + 127.5);
      p[1] = static_cast<uint8_t>(p[1] * 0.5);
      p[2] = static_cast<uint8_t>(p[2] * 0.5);
    }
  }
}

void PaintCrop(HWND w) {
  PaintScope paint(w);
  if (gCrop.image.Valid()) {
    CopyForDisplay(gCrop.image);
    const RECT& c = gCrop.crop;
    int tw = gCrop.fit.width, th = gCrop.fit.height;
    // Four bands cover the outside of the crop without overlapping, so no pixel is tinted twice.
    // In a 100 by 80 thumbnail with a crop from (20, 10) to (60, 50), left and right take the full
    // 80 rows, while top and bottom span only columns 20 to 59.
    if (c.right >= c.left && c.bottom >= c.top) {
      Tint(gCrop.image, 0, 0, c.left, th);
      Tint(gCrop.image, c.left, 0, c.right, c.top);
      Tint(gCrop.image, c.right, 0, tw, th);
      Tint(gCrop.image, c.left, c.bottom, c.right, th);
    }
  }
  PaintView(w, paint.Get(), gCrop.image, gCrop.fit);
}

void CropButtonDown(HWND w, POINT p) {
  const RECT& c = gCrop.crop;
  // More than about three pixels inside all edges the press moves the crop; nearer to an edge it
  // drags that edge. With a crop from 20 to 60, columns 23 to 56 move it and 17 to 22 take the
  // left edge. A whole crop has no room to move, so that press is ignored.
  if (c.left + 3 <= p.x && p.x < c.right - 3 && c.top + 3 <= p.y && p.y < c.bottom - 3) {
    if (CropIsWhole()) return;
    gCrop.move = true;
    gCrop.grab = {p.x - c.left, p.y - c.top};
    SetCapture(w);
    return;
  }
  if (c.left - 3 <= p.x && p.x <= c.left + 3 && c.top <= p.y && p.y <= c.bottom) gCrop.dragLeft = true;
  if (c.right - 3 <= p.x && p.x <= c.right + 3 && c.top <= p.y && p.y <= c.bottom) gCrop.dragRight = true;
  if (c.top - 3 <= p.y && p.y <= c.top + 3 && c.left <= p.x && p.x <= c.right) gCrop.dragTop = true;
  if (c.bottom - 3 <= p.y && p.y <= c.bottom + 3 && c.left <= p.x && p.x <= c.right)
    gCrop.dragBottom = true;
  // Capture keeps the moves and the button release coming here when the mouse leaves the window.
  if (gCrop.dragLeft || gCrop.dragRight || gCrop.dragTop || gCrop.dragBottom) SetCapture(w);
}

void SetCursorShape(const char* id) { SetCursor(LoadCursorA(nullptr, id)); }

void CropMouseMove(HWND w, WPARAM wp, POINT p) {
  ReadDlgState* s = gCrop.state;
  // With a resolution of 0 the crop cannot be edited, and a drag already begun has no effect.
  if (!s || s->resolution == 0) {
    SetCursorShape(IDC_ARROW);
    return;
  }
  RECT client{};
  GetClientRect(w, &client);
  RECT& c = gCrop.crop;
  // Back to client coordinates, as the point came in relative to the thumbnail. A move inside the
  // window with the button up means the release was missed, so the drag is ended here.
  POINT window{p.x + gCrop.fit.originH + kInset, p.y + gCrop.fit.originV + kInset};
  if (PtInRect(&client, window) && !(wp & MK_LBUTTON)) EndDrags();

  // 1 is left and 2 right, to which 4 for top or 8 for bottom is added. Corners are sums: 5 is top
  // left, 10 bottom right, 6 top right and 9 bottom left.
  int hover = 0;
  if (c.left - 3 < p.x && p.x < c.left + 3 && c.top <= p.y && p.y <= c.bottom) hover = 1;
  else if (c.right - 3 < p.x && p.x < c.right + 3 && c.top <= p.y && p.y <= c.bottom) hover = 2;
  if (c.top - 3 < p.y && p.y < c.top + 3 && c.left <= p.x && p.x <= c.right) hover += 4;
  else if (c.bottom - 3 < p.y && p.y < c.bottom + 3 && c.left <= p.x && p.x <= c.right) hover += 8;
  switch (hover) {
    case 1: case 2: SetCursorShape(IDC_SIZEWE); break;
    case 4: case 8: SetCursorShape(IDC_SIZENS); break;
    case 5: case 10: SetCursorShape(IDC_SIZENWSE); break;
    case 6: case 9: SetCursorShape(IDC_SIZENESW); break;
    default:
      // Over a whole crop nothing moves, unless an edge is being dragged
      // (a quick drag leaves the edge's reach at its first step).
      if (CropIsWhole() && !(gCrop.dragLeft || gCrop.dragRight || gCrop.dragTop || gCrop.dragBottom)) {
        SetCursorShape(IDC_ARROW);
        return;
      }
      bool inside = c.left + 3 <= p.x && p.x <= c.right - 3 && c.top + 3 <= p.y && p.y <= c.bottom - 3;
      SetCursorShape(inside ? IDC_SIZEALL : IDC_ARROW);
  }

  // The steps below set the cursor again after the hover test, so a drag keeps its shape even when
  // the mouse has outrun the edge.
  const double scale = gCrop.fit.scale;
  const int tw = gCrop.fit.width, th = gCrop.fit.height;
  bool leftMoved = false, rightMoved = false;
  if (gCrop.dragLeft) {
    // Up to one pixel short of the opposite edge.
    int x = std::min<int>(std::max<int>(p.x, 0), c.right - 1);
    // With the opposite edge at 0 the clamp gives -1, and the step is dropped. Otherwise the
    // column is divided by the scale to get image pixels: 30 at a scale of 0.25 gives 120.
    if (x >= 0) {
      c.left = x;
      s->cropLeft = Truncate(x / scale);
      leftMoved = true;
      SetCursorShape(IDC_SIZEWE);
    }
  }
  if (gCrop.dragRight) {
    // The right edge stays at least one pixel past the left one. If the left edge is already at
    // the thumbnail's width, the result lies beyond it and the step is dropped.
    int x = std::max<int>(std::min<int>(p.x, tw), c.left + 1);
    if (x <= tw) {
      c.right = x;
      s->cropRight = Truncate(x / scale);
      rightMoved = true;
      SetCursorShape(IDC_SIZEWE);
    }
  }
  // The vertical edges come after the horizontal ones, whose flags tell which diagonal cursor a
  // corner needs.
  if (gCrop.dragTop) {
    int y = std::min<int>(std::max<int>(p.y, 0), c.bottom - 1);
    if (y >= 0) {
      c.top = y;
      s->cropTop = Truncate(y / scale);
      SetCursorShape(leftMoved ? IDC_SIZENWSE : rightMoved ? IDC_SIZENESW : IDC_SIZENS);
    }
  }
  if (gCrop.dragBottom) {
    int y = std::max<int>(std::min<int>(p.y, th), c.top + 1);
    if (y <= th) {
      c.bottom = y;
      s->cropBottom = Truncate(y / scale);
      SetCursorShape(leftMoved ? IDC_SIZENESW : rightMoved ? IDC_SIZENWSE : IDC_SIZENS);
    }
  }
  if (gCrop.move) {
    SetCursorShape(IDC_SIZEALL);
    int cw = c.right - c.left, ch = c.bottom - c.top;
    // The size in image pixels is taken before any edge changes and added back at the end, so
    // moving cannot alter it by rounding. At a scale of 0.25 a crop 401 wide stays 401, though its
    // 100 thumbnail pixels would give 400.
    int32_t imageWidth = Truncate(s->cropRight - s->cropLeft);
    int32_t imageHeight = Truncate(s->cropBottom - s->cropTop);
    c.left = std::max<int>(p.x - gCrop.grab.x, 0);
    c.top = std::max<int>(p.y - gCrop.grab.y, 0);
    c.right = c.left + cw;
    c.bottom = c.top + ch;
    // Overshoot shifts the crop back without shrinking it: in a thumbnail 200 wide, an 80 wide
    // crop at 150 ends at 230 and is put at 120 to 200.
    if (c.right > tw) c.right = tw, c.left = tw - cw;
    if (c.bottom > th) c.bottom = th, c.top = th - ch;
    s->cropLeft = Truncate(c.left / scale);
    s->cropTop = Truncate(c.top / scale);
    s->cropRight = s->cropLeft + imageWidth;
    s->cropBottom = s->cropTop + imageHeight;
  }
  bool dragging = gCrop.dragLeft || gCrop.dragRight || gCrop.dragTop || gCrop.dragBottom || gCrop.move;
  // The callback runs once the rectangle and the state both hold the new crop, so the dialog can
  // read either. It is optional.
  if (dragging && s->cropDragged) s->cropDragged(GetParent(w));
  InvalidateRect(w, nullptr, TRUE);
}

LRESULT CropMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      gCrop.window = w;
      gCrop.state = static_cast<ReadDlgState*>(cs->lpCreateParams);
      // Drops any picture left from an earlier window before the new one is set up.
      gCrop.image = ViewImage();
      EndDrags();
      // The fit has to come first: SetCropRect multiplies by its scale, and the decode uses its
      // size. The crop then starts as the whole image, with no repaint asked for.
      gCrop.fit = FitWindow(w, gCrop.state);
      if (gCrop.state && gCrop.state->info)
        CThumbnailItem::SetCropRect(w, 0, gCrop.state->info->width, 0, gCrop.state->info->height,
                                    gCrop.state, false);
      if (HasFile(gCrop.state)) gCrop.image = DecodeWholeThumbnail(*gCrop.state, gCrop.fit);
      return 0;
    }
    case WM_PAINT: PaintCrop(w); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: CropButtonDown(w, ThumbnailPoint(lp, gCrop.fit)); return 0;
    case WM_MOUSEMOVE: CropMouseMove(w, wp, ThumbnailPoint(lp, gCrop.fit)); return 0;
    case WM_LBUTTONUP:
      EndDrags();
      ReleaseCapture();
      return 0;
    // The state is not owned here, so its pointer is just cleared. The fit and the crop rectangle
    // keep their last values.
    case WM_DESTROY:
      gCrop.image = ViewImage();
      gCrop.window = nullptr;
      gCrop.state = nullptr;
      return 0;
    default: return DefWindowProcA(w, msg, wp, lp);
  }
}

LRESULT CALLBACK CropProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(w, 0, [&] { return CropMessage(w, msg, wp, lp); });
}

// ---- navigator ----

struct Navigator {
  HWND window = nullptr;
  ReadDlgState* state = nullptr;
  ViewImage image;
  ThumbnailFit fit;
  // In navigator thumbnail pixels. It is also what PreviewRegionOf turns into a position in the
  // output.
  RECT frame{};
  bool dragging = false;
};
Navigator gNav;
bool gNavRegistered = false;
constexpr char kNavClass[] = "Thumbnail Nav Item";

struct Preview {
  HWND window = nullptr;
  ReadDlgState* state = nullptr;
  ViewImage image;
  ThumbnailFit fit;
  bool decoded = false;  // the copies below hold what the image shows
  // The crop is stored as left, right, top, bottom, the order UpdateView compares it in.
  double lastCrop[4]{}, lastScale[2]{}, lastResolution = 0;
  int32_t lastFileSize = 0;
  uint32_t lastColorMode = 0;
  RECT lastFrame{};
};
Preview gPreview;
bool gPreviewRegistered = false;
constexpr char kPreviewClass[] = "Thumbnail Preview Item";

// The frame's size: the part of the scaled output the preview shows, in
// navigator pixels (empty while the output has no finite positive size).
SIZE FrameSize() {
  const ReadDlgState* s = gNav.state;
  if (!s || !s->options) return {0, 0};
  double outW = s->options->outputWidth * PreviewScale(s->scaleX);
  double outH = s->options->outputHeight * PreviewScale(s->scaleY);
  if (!FinitePositive(outW) || !FinitePositive(outH)) return {0, 0};
  return {Truncate(gNav.fit.width * static_cast<double>(gPreview.fit.width) / outW),
          Truncate(gNav.fit.height * static_cast<double>(gPreview.fit.height) / outH)};
}

// Centres the frame on a point, then pushes it back inside at its size. The right and bottom tests
// come last and win: a frame 200 wide in a navigator of 100 ends at -100 to 100.
void CentreFrame(RECT& f, int column, int row) {
  int w = f.right - f.left, h = f.bottom - f.top;
  f.left = column - w / 2;
  f.top = row - h / 2;
  f.right = f.left + w;
  f.bottom = f.top + h;
  const int nw = gNav.fit.width, nh = gNav.fit.height;
  if (f.left < 0) f.left = 0, f.right = w;
  if (f.top < 0) f.top = 0, f.bottom = h;
  if (f.right > nw) f.right = nw, f.left = nw - w;
  if (f.bottom > nh) f.bottom = nh, f.top = nh - h;
}

// Points outside the thumbnail are ignored, so callers can draw frames and lines that stick out.
void SetRed(ViewImage& image, int x, int y) {
  const PSPixelMap& m = image.displayMap;
  if (x < 0 || y < 0 || x >= m.bounds.right || y >= m.bounds.bottom) return;
  uint8_t* p = image.display.data() + static_cast<size_t>(y) * m.rowBytes + static_cast<size_t>(x) * 3;
  p[0] = 255, p[1] = 0, p[2] = 0;
}

void PaintNavigator(HWND w) {
  PaintScope paint(w);
  if (gNav.image.Valid()) {
    CopyForDisplay(gNav.image);
    // The scale may have changed since the frame was placed, so its size is worked out again from
    // the same top left corner. The result is stored in the shared frame, where UpdateView notices
    // the difference.
    SIZE size = FrameSize();
    RECT& f = gNav.frame;
    f.right = f.left + size.cx;
    f.bottom = f.top + size.cy;
    for (int x = f.left; x <= f.right; ++x) SetRed(gNav.image, x, f.top), SetRed(gNav.image, x, f.bottom);
    for (int y = f.top; y <= f.bottom; ++y) SetRed(gNav.image, f.left, y), SetRed(gNav.image, f.right, y);
    const int midRow = (f.top + f.bottom) / 2, midColumn = (f.left + f.right) / 2;
    const int nw = gNav.fit.width, nh = gNav.fit.height;
    // Lines run from the middle of each side of the frame to the thumbnail's border.
    for (int x = 0; x <= f.left; ++x) SetRed(gNav.image, x, midRow);
    for (int y = 0; y <= f.top; ++y) SetRed(gNav.image, midColumn, y);
    if (f.right < nw - 1)
      for (int x = f.right; x <= nw - 1; ++x) SetRed(gNav.image, x, midRow);
    if (f.bottom < nh - 1)
      for (int y = f.bottom; y <= nh - 1; ++y) SetRed(gNav.image, midColumn, y);
  }
  PaintView(w, paint.Get(), gNav.image, gNav.fit);
}

// Builds the frame anew at the current size around the mouse. Only the navigator is invalidated
// here; the preview is left for the button's release.
void FrameAt(HWND w, POINT p) {
  SIZE size = FrameSize();
  gNav.frame = {0, 0, size.cx, size.cy};
  CentreFrame(gNav.frame, p.x, p.y);
  InvalidateRect(w, nullptr, TRUE);
}

LRESULT NavMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      gNav.window = w;
      gNav.state = static_cast<ReadDlgState*>(cs->lpCreateParams);
      gNav.image = ViewImage();
      gNav.dragging = false;
      gNav.frame = {};
      gNav.fit = FitWindow(w, gNav.state);
      if (HasFile(gNav.state)) gNav.image = DecodeWholeThumbnail(*gNav.state, gNav.fit);
      return 0;
    }
    case WM_PAINT: PaintNavigator(w); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
      SetCapture(w);
      gNav.dragging = true;
      FrameAt(w, ThumbnailPoint(lp, gNav.fit));
      return 0;
    case WM_MOUSEMOVE:
      if (gNav.dragging) FrameAt(w, ThumbnailPoint(lp, gNav.fit));
      return 0;
    case WM_LBUTTONUP:
      gNav.dragging = false;
      ReleaseCapture();
      // The preview is found as a sibling by its id. Its repaint is requested once the drag is
      // over, and decodes if the frame has moved.
      if (HWND preview = GetDlgItem(GetParent(w), kPreviewId)) InvalidateRect(preview, nullptr, TRUE);
      return 0;
    case WM_DESTROY:
      gNav.image = ViewImage();
      gNav.window = nullptr;
      gNav.state = nullptr;
      return 0;
    default: return DefWindowProcA(w, msg, wp, lp);
  }
}

LRESULT CALLBACK NavProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(w, 0, [&] { return NavMessage(w, msg, wp, lp); });
}

// ---- preview ----

ViewImage DecodePreview(const ReadDlgState& s, bool* skipped) {
  *skipped = false;
  const ThumbnailFit& fit = gPreview.fit;
  if (fit.width <= 0 || fit.height <= 0) return {};
  // A ZEP preview shows the whole picture, wherever the navigator's frame is.
  if (s.info->fileKind == kFileZEP) return DecodeZEPThumbnail(s, fit);
  CThumbnailPreviewItem::PreviewRegion region;
  if (!CThumbnailPreviewItem::PreviewRegionOf(s, fit, CThumbnailNavItem::GetThumbnailSize(),
                                              gNav.frame, &region)) {
    *skipped = true;
    return {};
  }
  // The whole file is passed here, not a prefix as for the thumbnails.
  return DecodeNative({s.globals->fileData, s.globals->fileSize, s.info->colorMode, region.width,
                       region.height, region.x, region.y, region.areaWidth, region.areaHeight,
                       kHighQualityKey, fit.width, fit.height});
}

// Decodes again when what the preview shows has changed. The previous image
// stays until a new one has been made; inputs that give no output size show
// a blank pane.
void UpdateView() {
  const ReadDlgState* s = gPreview.state;
  if (!HasFile(s)) return;
  const double crop[4] = {s->cropLeft, s->cropRight, s->cropTop, s->cropBottom};
  const double scale[2] = {s->scaleX, s->scaleY};
  // Comparing bytes makes a NaN equal to itself, so an unusable scale does not by itself force a
  // new decode; with == it would differ at each paint.
  bool same = gPreview.decoded && std::memcmp(crop, gPreview.lastCrop, sizeof crop) == 0 &&
              std::memcmp(scale, gPreview.lastScale, sizeof scale) == 0 &&
              std::memcmp(&s->resolution, &gPreview.lastResolution, sizeof(double)) == 0 &&
              s->fileSize == gPreview.lastFileSize && s->colorMode == gPreview.lastColorMode &&
              EqualRect(&gNav.frame, &gPreview.lastFrame);
  if (same) return;
  bool skipped = false;
  // The picture and the remembered inputs change only after this returns. If it throws, the old
  // picture stays and the next paint tries again.
  ViewImage next = DecodePreview(*s, &skipped);
  gPreview.image = std::move(next);
  std::memcpy(gPreview.lastCrop, crop, sizeof crop);
  std::memcpy(gPreview.lastScale, scale, sizeof scale);
  gPreview.lastResolution = s->resolution;
  gPreview.lastFileSize = s->fileSize;
  gPreview.lastColorMode = s->colorMode;
  gPreview.lastFrame = gNav.frame;
  gPreview.decoded = !skipped;
}

void PaintPreview(HWND w) {
  UpdateView();
  PaintScope paint(w);
  if (gPreview.image.Valid()) CopyForDisplay(gPreview.image);
  PaintView(w, paint.Get(), gPreview.image, gPreview.fit);
}

LRESULT PreviewMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      gPreview.window = w;
      gPreview.state = static_cast<ReadDlgState*>(cs->lpCreateParams);
      gPreview.image = ViewImage();
      // Nothing is decoded yet. The first paint does it, using the navigator's frame as it is by
      // then.
      gPreview.decoded = false;
      gPreview.fit = FitWindow(w, gPreview.state);
      return 0;
    }
    case WM_PAINT: PaintPreview(w); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_DESTROY:
      gPreview.image = ViewImage();
      gPreview.decoded = false;
      gPreview.window = nullptr;
      gPreview.state = nullptr;
      return 0;
    default: return DefWindowProcA(w, msg, wp, lp);
  }
}

LRESULT CALLBACK PreviewProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(w, 0, [&] { return PreviewMessage(w, msg, wp, lp); });
}

// Registering a class name twice fails, so the flag makes later calls return at once.
void RegisterView(bool& registered, const char* name, WNDPROC proc) {
  if (registered) return;
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = ModuleInstance();
  wc.lpszClassName = name;
  RegisterClassA(&wc);
  registered = true;
}

// The class must be registered first. The state travels as the creation parameter and is picked up
// in WM_CREATE; for a child window the menu argument carries the id.
HWND CreateView(const char* cls, HWND parent, int x, int y, int width, int height, int id,
                ReadDlgState* state) {
  return CreateWindowExA(WS_EX_TRANSPARENT, cls, "", WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(), state);
}

}  // namespace

// Shrinks to fit but does not enlarge. A 206 by 106 window leaves 200 by 100, so a 1000 by 400
// image gets a scale of 0.2, a size of 200 by 80 and an origin of 0, 10. A 50 by 40 image keeps
// scale 1 and is centred at 75, 30.
ThumbnailFit FitThumbnail(int windowWidth, int windowHeight, int imageWidth, int imageHeight) {
  ThumbnailFit fit;
  const int aw = windowWidth - 2 * kInset, ah = windowHeight - 2 * kInset;
  if (aw <= 0 || ah <= 0 || imageWidth <= 0 || imageHeight <= 0) return fit;
  fit.scale = imageWidth > aw || imageHeight > ah
                  ? std::min(static_cast<double>(aw) / imageWidth, static_cast<double>(ah) / imageHeight)
                  : 1.0;
  // A very flat image can truncate to zero: 10000 by 10 in that window has a height of 0, which
  // the decode functions answer with a blank pane.
  fit.width = static_cast<int16_t>(imageWidth * fit.scale);
  fit.height = static_cast<int16_t>(imageHeight * fit.scale);
  fit.originH = static_cast<int16_t>((aw - fit.width) / 2);
  fit.originV = static_cast<int16_t>((ah - fit.height) / 2);
  return fit;
}

uint32_t ThumbnailPrefixSize(uint32_t head, uint32_t size, uint32_t colorMode) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (head >= size) return size;
  const uint32_t rest = size - head;
  // With 20000000 bytes after the head a fifth is used, 4000000. With 999000 it is 65536, or
  // 204800 for an indexed mode. The head is added in full on top.
  uint32_t limit = rest > 10485760u ? static_cast<uint32_t>(rest * 0.2)
                   : IsIndexedMode(colorMode) ? 204800u
                                              : 65536u;
  return head + std::min(rest, limit);
}

namespace CThumbnailItem {
void Register() { RegisterView(gCropRegistered, kCropClass, CropProc); }
HWND Create(HWND parent, int x, int y, int width, int height, int id, ReadDlgState* state) {
  return CreateView(kCropClass, parent, x, y, width, height, id, state);
}
// Takes image pixels in the order left, right, top, bottom, while RECT wants left, top, right,
// bottom. At a scale of 0.2, 100 to 900 becomes 20 to 180. With a null state only the rectangle on
// screen changes.
void SetCropRect(HWND window, double left, double right, double top, double bottom,
                 ReadDlgState* state, bool repaint) {
  if (state) {
    state->cropLeft = left, state->cropRight = right;
    state->cropTop = top, state->cropBottom = bottom;
  }
  const double s = gCrop.fit.scale;
  gCrop.crop = {Truncate(left * s), Truncate(top * s), Truncate(right * s), Truncate(bottom * s)};
  if (repaint && window) InvalidateRect(window, nullptr, TRUE);
}
RECT GetCropRect() { return gCrop.crop; }
// Moves one edge of the rectangle on screen, from a value in image pixels. The state is not
// updated and no repaint is requested, so both are up to the caller.
void SetCropEdge(int edge, double value) {
  int32_t v = Truncate(value * gCrop.fit.scale);
  switch (edge) {
    case 0: gCrop.crop.left = v; break;
    case 1: gCrop.crop.right = v; break;
    case 2: gCrop.crop.top = v; break;
    default: gCrop.crop.bottom = v; break;
  }
}
const ThumbnailFit& Fit() { return gCrop.fit; }
}  // namespace CThumbnailItem

namespace CThumbnailNavItem {
void Register() { RegisterView(gNavRegistered, kNavClass, NavProc); }
HWND Create(HWND parent, int x, int y, int width, int height, int id, ReadDlgState* state) {
  return CreateView(kNavClass, parent, x, y, width, height, id, state);
}
// Puts the frame back in the middle at its current size, dropping any position the user chose. It
// does not request a repaint.
void Refresh(ReadDlgState* state) {
  if (state) gNav.state = state;
  SIZE size = FrameSize();
  gNav.frame = {0, 0, size.cx, size.cy};
  CentreFrame(gNav.frame, gNav.fit.width / 2, gNav.fit.height / 2);
}
RECT GetFrame() { return gNav.frame; }
uint32_t GetThumbnailSize() {
  // Width in the upper 16 bits, height in the lower, the layout PreviewRegionOf unpacks. Narrowing
  // to 16 bits first keeps a sign from spreading into the other half.
  return static_cast<uint16_t>(gNav.fit.height) | static_cast<uint32_t>(static_cast<uint16_t>(gNav.fit.width)) << 16;
}
}  // namespace CThumbnailNavItem

namespace CThumbnailPreviewItem {
void Register() { RegisterView(gPreviewRegistered, kPreviewClass, PreviewProc); }
HWND Create(HWND parent, int x, int y, int width, int height, int id, ReadDlgState* state) {
  return CreateView(kPreviewClass, parent, x, y, width, height, id, state);
}
uint32_t GetThumbnailSize() {
  return static_cast<uint16_t>(gPreview.fit.height) |
         static_cast<uint32_t>(static_cast<uint16_t>(gPreview.fit.width)) << 16;
}

// Turns the navigator's frame into the part of the scaled output to decode. On false, *out is left
// untouched.
bool PreviewRegionOf(const ReadDlgState& s, const ThumbnailFit& preview, uint32_t navigatorSize,
                     const RECT& frame, PreviewRegion* out) {
  const double sx = PreviewScale(s.scaleX), sy = PreviewScale(s.scaleY);
  if (!s.options || !FinitePositive(sx) || !FinitePositive(sy)) return false;
  // Adding 0.5 makes the later truncation round to nearest. The range test is written as a
  // negation so that NaN fails it too.
  const double w = s.options->outputWidth * sx + 0.5, h = s.options->outputHeight * sy + 0.5;
  // The codec takes sizes of at most 2^31 - 1.
  if (!(w >= 1 && w < 2147483647.0 && h >= 1 && h < 2147483647.0)) return false;
  PreviewRegion r;
  r.width = static_cast<int32_t>(w);
  r.height = static_cast<int32_t>(h);
  const int64_t nw = navigatorSize >> 16, nh = navigatorSize & 0xFFFF;
  if (r.width >= preview.width) {
    // The frame's share of the navigator is applied to the output: column 30 of 100 in an output
    // 1000 wide gives 300. The product is 64-bit because it can exceed 32 bits.
    r.x = nw ? static_cast<int32_t>(frame.left * int64_t{r.width} / nw) : 0;
    r.areaWidth = preview.width;
  } else {
    // An output narrower than the pane is requested at the pane's width instead, with x and the
    // area's width left at their defaults. Height is treated the same way on its own.
    r.width = preview.width;
  }
  if (r.height >= preview.height) {
    r.y = nh ? static_cast<int32_t>(frame.top * int64_t{r.height} / nh) : 0;
    r.areaHeight = preview.height;
  } else {
    r.height = preview.height;
  }
  // Keep the area inside the output (never before its first pixel).
  if (r.x + r.areaWidth > r.width) r.x = std::max(r.width - r.areaWidth - 1, 0);
  if (r.y + r.areaHeight > r.height) r.y = std::max(r.height - r.areaHeight - 1, 0);
  r.x = std::max(r.x, 0);
  r.y = std::max(r.y, 0);
  *out = r;
  return true;
}
}  // namespace CThumbnailPreviewItem

}  // namespace vx::ui
