#include "format/coding/deflate_channel_coder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "format/container/zlib_stream_coder.h"
#include "imagemodel/alloc.h"

namespace vx {

namespace {

// One channel of a view of 1-byte samples, addressed from its top-left
// sample in image order whatever the view's memory order.
struct BytePlane {
  u8* top_left = nullptr;
  std::ptrdiff_t column_step = 0;
  std::ptrdiff_t row_step = 0;
  u32 width = 0;
  u32 height = 0;

  u8* At(u32 x, u32 y) const {
    return top_left + static_cast<std::ptrdiff_t>(x) * column_step +
           static_cast<std::ptrdiff_t>(y) * row_step;
  }
};

bool ChannelPlane(const ImageView& view, u16 c, BytePlane* plane) {
  u8* origin = view.ChannelOrigin(c);
  if (origin == nullptr) return false;
  const RowWalker w = view.GetRowWalker();
  plane->top_left = origin + w.start;
  plane->column_step = w.pixel_step;
  plane->row_step = view.bottom_up ? -static_cast<std::ptrdiff_t>(view.row_stride)
                                   : static_cast<std::ptrdiff_t>(view.row_stride);
  plane->width = static_cast<u32>(view.rect.Width());
  plane->height = static_cast<u32>(view.rect.Height());
  return true;
}

// Samples of the plane in Adam7 order into out (width x height bytes).
void Gather(const BytePlane& plane, u8* out) {
  for (u32 p = 0; p < kAdam7Passes; ++p) {
    for (u32 y = kAdam7RowStart[p]; y < plane.height; y += kAdam7RowStep[p]) {
      const u8* row = plane.At(0, y);
      for (u32 x = kAdam7ColumnStart[p]; x < plane.width; x += kAdam7ColumnStep[p])
        *out++ = row[static_cast<std::ptrdiff_t>(x) * plane.column_step];
    }
  }
}

struct Placed {
  u32 pass = 0;
  u32 x = 0;
  u32 y = 0;
};

// Places the first n bytes of in at their Adam7 positions; returns the pass
// and position of the last sample placed (n must be at least 1).
Placed Scatter(const u8* in, std::size_t n, const BytePlane& plane) {
  Placed last;
  for (u32 p = 0; p < kAdam7Passes; ++p) {
    for (u32 y = kAdam7RowStart[p]; y < plane.height; y += kAdam7RowStep[p]) {
      u8* row = plane.At(0, y);
      for (u32 x = kAdam7ColumnStart[p]; x < plane.width; x += kAdam7ColumnStep[p]) {
        row[static_cast<std::ptrdiff_t>(x) * plane.column_step] = *in++;
        if (--n == 0) return Placed{p, x, y};
      }
    }
  }
  return last;
}

// Copies the sample at (x, y) over the block of bw x bh samples there,
// cut at the plane's right and bottom edges.
void FillBlock(const BytePlane& plane, u32 x, u32 y, u32 bw, u32 bh) {
  const u8 v = *plane.At(x, y);
  const u32 x_end = std::min(plane.width, x + bw);
  const u32 y_end = std::min(plane.height, y + bh);
  for (u32 yy = y; yy < y_end; ++yy) {
    u8* row = plane.At(0, yy);
    for (u32 xx = x; xx < x_end; ++xx) row[static_cast<std::ptrdiff_t>(xx) * plane.column_step] = v;
  }
}

// Fills the samples a cut stream lacks. The walk goes in raster order over
// blocks of the grid that passes 0 to last.pass complete, up to the block of
// the last sample placed, and on from there over the coarser grid of the
// passes before it.
void Replicate(const BytePlane& plane, const Placed& last) {
  const u32 fine_w = kAdam7ColumnStep[last.pass + 1];
  const u32 fine_h = kAdam7RowStep[last.pass + 1];
  const u32 coarse_w = kAdam7ColumnStep[last.pass];
  const u32 coarse_h = kAdam7RowStep[last.pass];
  u32 bw = fine_w;
  u32 bh = fine_h;
  bool fine = true;
  u32 y = 0;
  u32 x = 0;
  while (y < plane.height) {
    FillBlock(plane, x, y, bw, bh);
    const bool was_last = fine && x == last.x && y == last.y;
    x += bw;
    if (x >= plane.width) {
      x = 0;
      y += bh;
    }
    if (was_last) {
      if (x % coarse_w != 0 && x >= fine_w) x -= fine_w;
      if (y % coarse_h != 0 && y >= fine_h) y -= fine_h;
      bw = coarse_w;
      bh = coarse_h;
      fine = false;
    }
  }
}

bool ByteView(const ImageView& view) {
  return view.BytesPerSample() == 1 && view.channel_count <= kMaxChannels;
}

}  // namespace

void CDeflateChannelCoder::SetSize(u32 /*width*/, u32 /*height*/) {}

Status CDeflateChannelCoder::Allocate() { return kStatusOk; }

Status CDeflateChannelCoder::Encode(const ImageView& view, CByteStream* const* streams) {
  if (view.channel_count > kMaxChannels) return kStatusBadData;
  if (view.channel_count != 0 && !ByteView(view)) return kStatusBadData;
  const u32 w = static_cast<u32>(view.rect.Width());
  const u32 h = static_cast<u32>(view.rect.Height());
  std::size_t n = 0;
  if (!ByteSize(w, h, &n) || n > 0xFFFFFFFFu) return kStatusOverflow;
  u8* work = NewArray<u8>(n);
  if (work == nullptr) return kStatusOutOfMemory;
  channel_count_ = view.channel_count;
  Status status = kStatusOk;
  for (u16 c = 0; c < view.channel_count && status.ok(); ++c) {
    CByteStream* out = streams[c];
    if (out == nullptr) {
      status = kStatusBadData;
      break;
    }
    BytePlane plane;
    if (n != 0) {
      if (ChannelPlane(view, c, &plane))
        Gather(plane, work);
      else
        std::memset(work, 0, n);  // a channel without samples codes as 0
    }
    out->end = 0;
    out->position = 0;
    out->status = 0;
    CMemoryStream source(work, static_cast<u32>(n));
    CZlibStreamCoder zlib;
    status = zlib.Compress(&source, out);
    layer_counts_[c] = 1;
    layer_sizes_[c][0] = out->end;
  }
  delete[] work;
  return status;
}

Status CDeflateChannelCoder::Decode(CByteStream* const* streams, const ImageView& view) {
  if (view.channel_count > kMaxChannels) return kStatusBadData;
  if (view.channel_count == 0) return kStatusOk;
  if (!ByteView(view)) return kStatusBadData;
  view.Fill(0);
  const u32 w = static_cast<u32>(view.rect.Width());
  const u32 h = static_cast<u32>(view.rect.Height());
  std::size_t n = 0;
  if (!ByteSize(w, h, &n) || n > 0xFFFFFFFFu) return kStatusOverflow;
  if (n == 0) return kStatusOk;
  u8* work = NewArray<u8>(n);
  if (work == nullptr) return kStatusOutOfMemory;
  Status status = kStatusOk;
  for (u16 c = 0; c < view.channel_count; ++c) {
    CByteStream* in = streams[c];
    BytePlane plane;
    if (in == nullptr || !ChannelPlane(view, c, &plane)) continue;
    in->position = 0;
    CMemoryStream sink(work, static_cast<u32>(n));
    sink.end = 0;
    CZlibStreamCoder zlib;
    status = zlib.Decompress(in, &sink);
    // More samples than the view holds: the sink filled up.
    if (status.ok() && sink.status != kStreamOk) status = sink.status;
    if (status.failed()) break;
    const u32 got = sink.end;
    // A channel that yields nothing stays 0; later channels still decode.
    if (got == 0) continue;
    const Placed last = Scatter(work, got, plane);
    if (got < n) Replicate(plane, last);
  }
  delete[] work;
  return status;
}

}  // namespace vx
