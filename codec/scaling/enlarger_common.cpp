// Shared pieces of the 2x enlargement engines.
#include "scaling/enlarger_common.h"

#include <algorithm>
#include <cstdint>

#include "imagemodel/alloc.h"
#include "imagemodel/sample_buffer.h"

namespace vx::enlarge_internal {

// Signed ranges are symmetric and leave out the type's lowest value: -9 gives 1 - 256 = -255 up to
// 255. The limits 62 and 63 keep the shifts at 62 bits or less, where the power still fits a
// signed 64-bit value.
SampleRange RangeOfDepth(int bits) {
  if (bits > 0) {
    const int d = std::min(bits, 62);
    return {0, (i64{1} << d) - 1};
  }
  if (bits < 0) {
    const int n = std::min(-bits, 63);
    return {1 - (i64{1} << (n - 1)), (i64{1} << (n - 1)) - 1};
  }
  return {0, 0};
}

SampleRange RangeOfView(const ImageView& view) {
  return view.buffer ? RangeOfDepth(view.buffer->bits()) : SampleRange{};
}

// The order matters: sizes first, so an empty source still needs a target of twice its size; then
// emptiness, so an empty view may lack a channel origin; the sample width last. *empty is written
// on every path.
Status CheckEnlargeViews(const ImageView& source, const ImageView& target, u16 bytes,
                         bool* empty) {
  const i64 w = source.rect.Width();
  const i64 h = source.rect.Height();
  *empty = false;
  if (target.rect.Width() != 2 * w || target.rect.Height() != 2 * h) {
    return kStatusEnlargeSizeMismatch;
  }
  if (w == 0 || h == 0) {
    *empty = true;
    return kStatusOk;
  }
  if (source.ChannelOrigin(0) == nullptr || target.ChannelOrigin(0) == nullptr) {
    return kStatusEnlargeSizeMismatch;
  }
  if (source.BytesPerSample() != bytes || target.BytesPerSample() != bytes) {
    return kStatusBadData;
  }
  return kStatusOk;
}

bool IsSignedView(const ImageView& view) {
  return view.buffer != nullptr && view.buffer->bits() < 0;
}

// Rows follow storage order; bottom_up is not looked at. The cast keeps the division signed, as a
// bare sizeof would turn a negative stride into a huge unsigned number.
template <typename T>
Plane<T> PlaneOf(const ImageView& view) {
  Plane<T> p;
  p.data = reinterpret_cast<T*>(view.ChannelOrigin(0));
  p.stride = view.row_stride / static_cast<std::ptrdiff_t>(sizeof(T));
  p.width = view.rect.Width();
  p.height = view.rect.Height();
  return p;
}

template <typename T>
Status StagedPlane<T>::Bind(const ImageView& view, bool load) {
  view_ = view;
  plane_ = PlaneOf<T>(view);
  if (plane_.data == nullptr) return kStatusOk;
  // All three must hold to index the view as an array of T: one of two interleaved 16-bit channels
  // has pixel stride 4, not 2, and an odd row stride is no whole number of 16-bit samples.
  const bool direct = view.pixel_stride == sizeof(T) &&
                      view.row_stride % static_cast<i32>(sizeof(T)) == 0 &&
                      reinterpret_cast<std::uintptr_t>(plane_.data) % alignof(T) == 0;
  if (direct) return kStatusOk;
  std::size_t count = 0;
  if (!ByteSize(static_cast<u64>(plane_.width), static_cast<u64>(plane_.height), &count)) {
    return kStatusOutOfMemory;
  }
  stage_ = NewArray<T>(count);
  if (stage_ == nullptr) return kStatusOutOfMemory;
  const u8* origin = view.ChannelOrigin(0);
  // A target's stage is not filled, so its user must write every sample before Store copies the
  // whole stage back.
  if (load) {
    for (int y = 0; y < plane_.height; ++y) {
      const u8* s = origin + static_cast<std::ptrdiff_t>(view.row_stride) * y;
      T* t = stage_ + static_cast<std::ptrdiff_t>(plane_.width) * y;
      for (int x = 0; x < plane_.width; ++x) {
        std::copy_n(s + static_cast<std::ptrdiff_t>(view.pixel_stride) * x, sizeof(T),
                    reinterpret_cast<u8*>(t + x));
      }
    }
  }
  plane_.data = stage_;
  plane_.stride = plane_.width;
  return kStatusOk;
}

// Without a stage the results are already in the view. With one, this has to be called after the
// last write, since the destructor drops the stage without storing it.
template <typename T>
void StagedPlane<T>::Store() const {
  if (stage_ == nullptr) return;
  u8* origin = view_.ChannelOrigin(0);
  for (int y = 0; y < plane_.height; ++y) {
    u8* t = origin + static_cast<std::ptrdiff_t>(view_.row_stride) * y;
    const T* s = stage_ + static_cast<std::ptrdiff_t>(plane_.width) * y;
    for (int x = 0; x < plane_.width; ++x) {
      std::copy_n(reinterpret_cast<const u8*>(s + x), sizeof(T),
                  t + static_cast<std::ptrdiff_t>(view_.pixel_stride) * x);
    }
  }
}

namespace {

// Bilinear 2x of the source pixels of row y from column x0 to x1 - 1.
template <typename T>
void BilinearRow(const Plane<T>& s, const Plane<T>& t, int y, int x0, int x1) {
  const int w = s.width;
  const T* a_row = s.Row(y);
  const T* c_row = s.Row(y + 1 < s.height ? y + 1 : y);
  T* t0 = t.Row(2 * y);
  T* t1 = t.Row(2 * y + 1);
  for (int x = x0; x < x1; ++x) {
    const int xr = x + 1 < w ? x + 1 : x;
    // 64 bits because the sum of four 32-bit samples can exceed 32 bits. The shifts round halves
    // upward for negative values too: -3 and 0 give (-3 + 0 + 1) >> 1 = -1. Means stay between
    // their inputs, so no clamp is needed.
    const i64 a = a_row[x];
    const i64 b = a_row[xr];
    const i64 c = c_row[x];
    const i64 d = c_row[xr];
    t0[2 * x] = static_cast<T>(a);
    t0[2 * x + 1] = static_cast<T>((a + b + 1) >> 1);
    t1[2 * x] = static_cast<T>((a + c + 1) >> 1);
    t1[2 * x + 1] = static_cast<T>((a + b + c + d + 2) >> 2);
  }
}

}  // namespace

template <typename T>
void EnlargeSmall(const Plane<T>& source, const Plane<T>& target) {
  for (int y = 0; y < source.height; ++y) BilinearRow(source, target, y, 0, source.width);
}

// In the middle rows, min and max keep the two column runs from overlapping on narrow planes: w =
// 5 and n = 3 give 0..2 and 3..4, and with w = 2 the second run is empty.
template <typename T>
void EnlargeBorder(const Plane<T>& source, const Plane<T>& target, int n) {
  const int w = source.width;
  const int h = source.height;
  for (int y = 0; y < h; ++y) {
    if (y < n || y >= h - n) {
      BilinearRow(source, target, y, 0, w);
    } else {
      BilinearRow(source, target, y, 0, std::min(n, w));
      BilinearRow(source, target, y, std::max(n, w - n), w);
    }
  }
}

template <typename T>
void EnlargeReplicate(const ImageView& source, const ImageView& target) {
  const int w = source.rect.Width();
  const int h = source.rect.Height();
  const u8* s_origin = source.ChannelOrigin(0);
  u8* t_origin = target.ChannelOrigin(0);
  if (s_origin == nullptr || t_origin == nullptr) return;
  const std::ptrdiff_t s_step = source.pixel_stride;
  const std::ptrdiff_t t_step = target.pixel_stride;
  // Turns a row counted from the top into its stored row: of 3 rows stored bottom-up, row 0 is
  // stored row 2. The target counts 2h rows, so views of opposite direction still match.
  auto row_of = [](const ImageView& v, int y, int rows) {
    const int stored = v.bottom_up ? rows - 1 - y : y;
    return static_cast<std::ptrdiff_t>(v.row_stride) * stored;
  };
  for (int y = 0; y < h; ++y) {
    const u8* s = s_origin + row_of(source, y, h);
    u8* t0 = t_origin + row_of(target, 2 * y, 2 * h);
    u8* t1 = t_origin + row_of(target, 2 * y + 1, 2 * h);
    for (int x = 0; x < w; ++x) {
      T v;
      std::copy_n(s + s_step * x, sizeof(T), reinterpret_cast<u8*>(&v));
      for (u8* t : {t0 + t_step * 2 * x, t0 + t_step * (2 * x + 1), t1 + t_step * 2 * x,
                    t1 + t_step * (2 * x + 1)}) {
        std::copy_n(reinterpret_cast<const u8*>(&v), sizeof(T), t);
      }
    }
  }
}

// The template bodies are defined in this source file, so other files can link just these six
// sample types; a further type needs its own line.
#define VX_INSTANTIATE(T)                                                \
  template class StagedPlane<T>;                                         \
  template Plane<T> PlaneOf<T>(const ImageView&);                        \
  template void EnlargeSmall<T>(const Plane<T>&, const Plane<T>&);       \
  template void EnlargeBorder<T>(const Plane<T>&, const Plane<T>&, int); \
  template void EnlargeReplicate<T>(const ImageView&, const ImageView&);
VX_INSTANTIATE(u8)
VX_INSTANTIATE(i8)
VX_INSTANTIATE(u16)
VX_INSTANTIATE(i16)
VX_INSTANTIATE(u32)
VX_INSTANTIATE(i32)
#undef VX_INSTANTIATE

}  // namespace vx::enlarge_internal
