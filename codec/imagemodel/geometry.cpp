/*
 * Scales coordinates with saturation, shifts them with rounding, and turns a rectangle plus a
 * buffer layout into the addresses and steps that pixel loops use. An ImageView is set up by one
 * of its Init methods, may then be narrowed or have its channels remapped, and finally yields a
 * RowWalker and channel origins. Those two belong together: the walker's start is an offset from
 * ChannelOrigin, so both must come from the same rect, stride and bottom_up. CopyFrom and Fill
 * pass the view on to an operation chosen by the buffer's sample width.
 */
#include "imagemodel/geometry.h"

#include <cmath>

#include "imagemodel/image_op.h"
#include "imagemodel/sample_buffer.h"

namespace vx {
namespace {

// Converting NaN or an out-of-range double to an integer is undefined, so those cases are settled
// before the cast. Both limits are exact in double.
i32 Saturate(double v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<i32>(v);
}

// v x f for f >= 1, (v + 0.5) x f otherwise, in double precision.
double ScaledProduct(i32 v, float f) {
  const double fd = static_cast<double>(f);
  return fd >= 1.0 ? static_cast<double>(v) * fd : (static_cast<double>(v) + 0.5) * fd;
}

u16 ClampChannels(u16 n) { return n > kMaxChannels ? static_cast<u16>(kMaxChannels) : n; }

u16 PixelStrideOf(const CSampleBuffer* b) { return b ? b->pixel_stride() : 0; }

}  // namespace

// Truncation goes toward zero, so negative values do not mirror a floor: -3 by 2.0 gives -5.5 and
// then -5. Below 1 the half is added before scaling: 7 by 0.75 is 7.5 x 0.75 = 5.625, giving 5.
i32 ScaleRound(i32 value, float factor) {
  const double fd = static_cast<double>(factor);
  const double v = fd >= 1.0 ? static_cast<double>(value) * fd + 0.5
                             : (static_cast<double>(value) + 0.5) * fd;
  return Saturate(std::trunc(v));
}

i32 ScaleFloor(i32 value, float factor) { return Saturate(std::floor(ScaledProduct(value, factor))); }

i32 ScaleCeil(i32 value, float factor) { return Saturate(std::ceil(ScaledProduct(value, factor))); }

i32 ShiftRound(i32 value, i16 shift) {
  if (shift >= 0) {
    // Shifting a 32-bit value by 32 or more is undefined; here every bit has left, so the result
    // is 0.
    if (shift >= 32) return 0;
    // The shift is done unsigned so that negative values and lost high bits wrap.
    return static_cast<i32>(static_cast<u32>(value) << shift);
  }
  // n is at least 1 here, which keeps n - 1 valid below. The cap at 62 keeps both 64-bit shifts
  // defined, and by then the result is already 0 for every i32.
  const int n = -static_cast<int>(shift) > 62 ? 62 : -static_cast<int>(shift);
  const i64 v = static_cast<i64>(value) + (i64{1} << (n - 1));
  return static_cast<i32>(v >> n);
}

Rect Rect::ScaleRound(float fx, float fy) const {
  return Rect(vx::ScaleRound(top, fy), vx::ScaleRound(left, fx), vx::ScaleRound(bottom, fy),
              vx::ScaleRound(right, fx));
}

void RowWalker::Init(u32 cols, u32 nrows, u32 step, i32 row_stride, u32 bottom_up) {
  const std::ptrdiff_t run = static_cast<std::ptrdiff_t>(cols) * step;
  if (bottom_up) {
    // Widening before the subtraction makes zero rows give -1 rather than a huge unsigned number.
    start = (static_cast<std::ptrdiff_t>(nrows) - 1) * row_stride;
    // Undoes the run just visited and goes one stored row back. With 4 one-byte samples and a
    // stride of 16 the step is -20.
    end_of_row_step = -(run + row_stride);
  } else {
    start = 0;
    end_of_row_step = row_stride - run;
  }
  rows = nrows;
  columns = cols;
  pixel_step = step;
}

void ImageView::Init(const Rect& r, CSampleBuffer* buf, i32 stride, u32 height, u16 channels,
                     const u16* map, u32 bu) {
  rect = r;
  row_stride = stride;
  plane_height = height;
  buffer = buf;
  channel_count = ClampChannels(channels);
  bottom_up = bu;
  pixel_stride = PixelStrideOf(buf);
  for (u16 c = 0; c < channel_count; ++c) channel_map[c] = map ? map[c] : c;
}

void ImageView::InitChannels(const ImageView& other, u16 count, const u16* index_list) {
  // Read the other's map first: other may be this view.
  u16 map[kMaxChannels];
  // The clamp also bounds the writes to the local map. An index of kMaxChannels or more selects
  // plane 0.
  const u16 n = ClampChannels(count);
  for (u16 c = 0; c < n; ++c) {
    const u16 i = index_list[c];
    map[c] = i < kMaxChannels ? other.channel_map[i] : 0;
  }
  rect = other.rect;
  row_stride = other.row_stride;
  plane_height = other.plane_height;
  buffer = other.buffer;
  bottom_up = other.bottom_up;
  pixel_stride = PixelStrideOf(buffer);
  channel_count = n;
  for (u16 c = 0; c < n; ++c) channel_map[c] = map[c];
}

void ImageView::InitFromBuffer(const Rect& r, CSampleBuffer* buf) {
  rect = r;
  plane_height = static_cast<u32>(r.Height());
  buffer = buf;
  if (buf) {
    channel_count = ClampChannels(buf->plane_count());
    pixel_stride = buf->pixel_stride();
    // The stride assumes rows packed without padding, since the planes are taken to be exactly as
    // wide as r.
    row_stride = static_cast<i32>(static_cast<i64>(r.Width()) * pixel_stride);
  } else {
    channel_count = 0;
    pixel_stride = 0;
    row_stride = r.Width();
  }
  bottom_up = 0;
  for (u16 c = 0; c < channel_count; ++c) channel_map[c] = c;
}

// Only the rectangle moves. Stride, plane_height and channel map still describe the whole planes,
// which the bottom-up row calculation depends on.
ImageView ImageView::SubView(const Rect& r) const {
  ImageView v = *this;
  if (rect.IsEmpty()) return v;
  v.rect = Rect(r.top + rect.top, r.left + rect.left, r.bottom + rect.top, r.right + rect.left);
  v.pixel_stride = PixelStrideOf(buffer);
  return v;
}

void ImageView::SetChannelMap(const u16* list) {
  for (u16 c = 0; c < channel_count && c < kMaxChannels; ++c) channel_map[c] = list[c];
}

RowWalker ImageView::GetRowWalker() const {
  RowWalker w;
  w.Init(static_cast<u32>(rect.Width()), static_cast<u32>(rect.Height()), pixel_stride, row_stride,
         bottom_up);
  return w;
}

u8* ImageView::ChannelOrigin(u16 c) const {
  if (c >= channel_count || c >= kMaxChannels || buffer == nullptr) return nullptr;
  u8* plane = buffer->PlaneData(channel_map[c]);
  if (plane == nullptr) return nullptr;
  // The last image row, bottom - 1, is stored at plane_height - 1 - (bottom - 1), the lowest
  // stored row of the view. For 10 stored rows and bottom 5 that is row 5.
  const std::ptrdiff_t row = bottom_up ? static_cast<std::ptrdiff_t>(plane_height) - rect.bottom
                                       : static_cast<std::ptrdiff_t>(rect.top);
  return plane + static_cast<std::ptrdiff_t>(pixel_stride) * rect.left + row * row_stride;
}

// x and y are not checked against the rectangle; the caller keeps them inside it.
u8* ImageView::SampleAddress(u16 c, i32 x, i32 y) const {
  u8* origin = ChannelOrigin(c);
  if (origin == nullptr) return nullptr;
  // Stored rows counted from the origin's row.
  const std::ptrdiff_t row =
      bottom_up ? static_cast<std::ptrdiff_t>(rect.Height()) - 1 - y : static_cast<std::ptrdiff_t>(y);
  return origin + static_cast<std::ptrdiff_t>(pixel_stride) * x + row * row_stride;
}

u16 ImageView::BytesPerSample() const { return buffer ? buffer->bytes_per_sample() : 0; }

Status ImageView::CopyFrom(const ImageView& source) const {
  if (buffer == nullptr) return kStatusOk;
  CImageOp* op = GetViewCopyOp(buffer->bytes_per_sample());
  const Status s = op->ProcessImages(source, *this);
  // Only a transient operation belongs to this call. The status is taken first because the
  // operation is gone after the delete.
  if (op->IsTransient()) delete op;
  return s;
}

void ImageView::Fill(u32 value) const {
  if (buffer == nullptr) return;
  GetViewFill(buffer->bytes_per_sample())->Fill(value, *this);
}

namespace {

ImageView Window(const ImageView& view, i32 row_offset, i32 col_offset, u32 width, u32 height,
                 u16 channels) {
  ImageView v = view;
  const i32 top = view.rect.top + row_offset;
  const i32 left = view.rect.left + col_offset;
  v.rect = Rect(top, left, top + static_cast<i32>(height), left + static_cast<i32>(width));
  v.channel_count = ClampChannels(channels);
  v.pixel_stride = PixelStrideOf(view.buffer);
  return v;
}

}  // namespace

ImageView MakeSubView(const ImageView& view, u32 width, u32 height, u16 channels) {
  if ((static_cast<u32>(view.rect.Width()) == width &&
       static_cast<u32>(view.rect.Height()) == height && view.channel_count == channels) ||
      view.rect.IsEmpty())
    return view;
  return Window(view, 0, 0, width, height, channels);
}

ImageView OrientedSubView(const ImageView& view, u32 width, u32 height, u16 channels, u32 code) {
  const u32 vw = static_cast<u32>(view.rect.Width());
  const u32 vh = static_cast<u32>(view.rect.Height());
  if ((vw == width && vh == height && view.channel_count == channels) || view.rect.IsEmpty())
    return view;
  // These codes read target pixel (0, 0) from the source's last row, and the codes of from_right
  // read it from the last column. For code 5, source (y, H-1-x) becomes (0, H-1).
  const bool from_bottom = code == 2 || code == 3 || code == 5 || code == 7;
  const bool from_right = code == 1 || code == 3 || code == 6 || code == 7;
  // The size test also guards the unsigned subtraction: a window larger than the view stays at
  // offset 0 instead of wrapping. Width and height are measured along the source's axes, even for
  // the transposing codes.
  const i32 row_offset = (vh > height && from_bottom) ? static_cast<i32>(vh - height) : 0;
  const i32 col_offset = (vw > width && from_right) ? static_cast<i32>(vw - width) : 0;
  return Window(view, row_offset, col_offset, width, height, channels);
}

}  // namespace vx
