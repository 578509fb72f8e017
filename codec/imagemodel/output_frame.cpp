/*
 * Holds a frame's color and extra channels in two separately allocated buffers, with views whose
 * rectangles start at (0, 0). SetFormat and SetRect must both come before Allocate, which
 * otherwise returns an error. SetRect and Reset free the buffers, so Allocate has to follow again
 * before there are samples to use.
 */
#include "imagemodel/output_frame.h"

namespace vx {

void COutputFrame::SetFormat(ColorMode mode, u16 extra_channels) {
  mode_ = mode;
  extra_count_ = extra_channels;
  const FrameLayout f = FrameLayoutOfColorMode(mode);
  color_planes_ = f.color_planes;
  color_bits_ = f.color_bits;
  extra_bits_ = f.extra_bits;
  format_set_ = 1;
}

void COutputFrame::SetRect(const Rect& r) {
  origin_ = Point{r.left, r.top};
  local_ = Rect(0, 0, r.Height(), r.Width());
  FreeBuffers();
  rect_set_ = 1;
}

namespace {

Status MakePlanes(u16 planes, i16 bits, const Rect& local, CSampleBuffer** buffer,
                  ImageView* view) {
  *view = ImageView();
  if (planes == 0) return kStatusOk;
  *buffer = CreateSampleBufferForRect(planes, bits, local, true);
  if (*buffer == nullptr) return kStatusOutOfMemory;
  const Status s = (*buffer)->Allocate();
  // The buffer is already in the caller's member here, so FreeBuffers deletes it later.
  if (s.failed()) return s;
  view->InitFromBuffer(local, *buffer);
  return kStatusOk;
}

}  // namespace

Status COutputFrame::Allocate() {
  if (!format_set_) return kStatusFrameNoFormat;
  if (!rect_set_) return kStatusFrameNoRect;
  if (extra_count_ > kMaxChannels) return kStatusBadData;
  FreeBuffers();
  Status s = MakePlanes(color_planes_, color_bits_, local_, &color_buffer_, &color_view_);
  if (s.failed()) return s;
  return MakePlanes(extra_count_, extra_bits_, local_, &extra_buffer_, &extra_view_);
}

ImageView COutputFrame::ColorSubView(const Rect& r) const {
  // r is given in the coordinates passed to SetRect; with an origin at x = 100, a left edge of 110
  // becomes 10 in the view.
  return color_view_.SubView(r.Offsetted(Point{-origin_.x, -origin_.y}));
}

ImageView COutputFrame::ExtraSubView(const Rect& r) const {
  return extra_view_.SubView(r.Offsetted(Point{-origin_.x, -origin_.y}));
}

void COutputFrame::FreeBuffers() {
  delete color_buffer_;
  delete extra_buffer_;
  color_buffer_ = nullptr;
  extra_buffer_ = nullptr;
  color_view_ = ImageView();
  extra_view_ = ImageView();
}

void COutputFrame::Reset() {
  FreeBuffers();
  format_set_ = 0;
  rect_set_ = 0;
}

}  // namespace vx
