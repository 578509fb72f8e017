// Rectangles, points, row walkers and image views: the geometric vocabulary
// of every image loop in the codec.
#pragma once

#include <cstddef>

#include "imagemodel/types.h"

namespace vx {

class CSampleBuffer;

// Column x, row y.
struct Point {
  i32 x = 0;
  i32 y = 0;

  friend constexpr bool operator==(const Point&, const Point&) = default;
};

// The origin-and-size form of a rectangle (the codec interface's form).
struct OriginSize {
  i32 x = 0;
  i32 y = 0;
  i32 width = 0;
  i32 height = 0;

  friend constexpr bool operator==(const OriginSize&, const OriginSize&) = default;
};

// Rows top..bottom-1, columns left..right-1. Never normalised: an inverted
// rectangle is simply empty and has width or height 0.
struct Rect {
  i32 top = 0;
  i32 left = 0;
  i32 bottom = 0;
  i32 right = 0;

  constexpr Rect() = default;
  constexpr Rect(i32 t, i32 l, i32 b, i32 r) : top(t), left(l), bottom(b), right(r) {}

  constexpr void Set(i32 t, i32 l, i32 b, i32 r) {
    top = t;
    left = l;
    bottom = b;
    right = r;
  }
  constexpr void ClearRect() { Set(0, 0, 0, 0); }

  // Right - left and bottom - top, 0 when not positive. Computed in 64 bits
  // so that extreme coordinates cannot overflow.
  constexpr i32 Width() const { return Span(left, right); }
  constexpr i32 Height() const { return Span(top, bottom); }
  constexpr bool IsEmpty() const { return right <= left || bottom <= top; }

  constexpr Point TopLeft() const { return Point{left, top}; }
  constexpr void Offset(Point p) {
    left += p.x;
    right += p.x;
    top += p.y;
    bottom += p.y;
  }
  [[nodiscard]] constexpr Rect Offsetted(Point p) const {
    Rect r = *this;
    r.Offset(p);
    return r;
  }
  // Max of the tops and lefts, min of the bottoms and rights.
  [[nodiscard]] constexpr Rect Intersect(const Rect& o) const {
    return Rect(top > o.top ? top : o.top, left > o.left ? left : o.left,
                bottom < o.bottom ? bottom : o.bottom, right < o.right ? right : o.right);
  }
  // Becomes (p.y, p.x, p.y + height, p.x + width).
  constexpr void SetOriginSize(Point p, i32 width, i32 height) {
    Set(p.y, p.x, p.y + height, p.x + width);
  }
  constexpr OriginSize ToOriginSize() const { return OriginSize{left, top, Width(), Height()}; }

  // Every coordinate scaled with the rule of ScaleRound: left and right by
  // fx, top and bottom by fy.
  [[nodiscard]] Rect ScaleRound(float fx, float fy) const;
  // Moved by -p.
  [[nodiscard]] constexpr Rect RelativeTo(Point p) const {
    return Rect(top - p.y, left - p.x, bottom - p.y, right - p.x);
  }
  // The other one when either is empty, else the bounding rectangle.
  [[nodiscard]] constexpr Rect Union(const Rect& o) const {
    if (IsEmpty()) return o;
    if (o.IsEmpty()) return *this;
    return Rect(top < o.top ? top : o.top, left < o.left ? left : o.left,
                bottom > o.bottom ? bottom : o.bottom, right > o.right ? right : o.right);
  }
  // (top + dt, left + dl, bottom - db, right - dr); negative values grow it.
  [[nodiscard]] constexpr Rect Inset(i32 dt, i32 dl, i32 db, i32 dr) const {
    return Rect(top + dt, left + dl, bottom - db, right - dr);
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;

 private:
  static constexpr i32 Span(i32 a, i32 b) {
    const i64 d = static_cast<i64>(b) - a;
    return d <= 0 ? 0 : d > INT32_MAX ? INT32_MAX : static_cast<i32>(d);
  }
};

// (p.y, p.x, q.y, q.x) when p is above-left of q, else (q.y, q.x, p.y, p.x).
constexpr Rect RectFromCorners(Point p, Point q) {
  if (p.x <= q.x && p.y <= q.y) return Rect(p.y, p.x, q.y, q.x);
  return Rect(q.y, q.x, p.y, p.x);
}
// (p.y, p.x, p.y + height, p.x + width).
constexpr Rect RectAt(Point p, i32 width, i32 height) {
  return Rect(p.y, p.x, p.y + height, p.x + width);
}

// Coordinate scaling with rounding, in double precision from the float
// factor. ScaleRound: f >= 1: trunc(v f + 0.5); else trunc((v + 0.5) f).
// ScaleFloor and ScaleCeil: floor / ceil of v f when f >= 1, of (v + 0.5) f
// otherwise. Results outside the i32 range saturate.
i32 ScaleRound(i32 value, float factor);
i32 ScaleFloor(i32 value, float factor);
i32 ScaleCeil(i32 value, float factor);
// n >= 0: v << n; n < 0: (v + 2^(-n-1)) >> -n, arithmetic (halves upward).
i32 ShiftRound(i32 value, i16 shift);

// Steps through a plane row by row in image order (top row first). Visit
// `columns` samples from origin + start, advancing by pixel_step, then add
// end_of_row_step; repeat for `rows` rows.
struct RowWalker {
  std::ptrdiff_t start = 0;
  u32 rows = 0;
  u32 columns = 0;
  u32 pixel_step = 0;
  std::ptrdiff_t end_of_row_step = 0;

  void Init(u32 columns, u32 rows, u32 pixel_step, i32 row_stride, u32 bottom_up);
};

// Orientation codes (target (x, y) from source, W x H source):
// 0 none (x, y); 1 mirror left-right (W-1-x, y); 2 mirror top-bottom
// (x, H-1-y); 3 rotate 180; 4 transpose (y, x); 5 rotate 90 clockwise
// (y, H-1-x); 6 rotate 90 counter-clockwise (W-1-y, x); 7 transverse
// (W-1-y, H-1-x). Codes 4 to 7 give an H x W target.
enum : u32 {
  kOrientNone = 0,
  kOrientMirrorLeftRight = 1,
  kOrientMirrorTopBottom = 2,
  kOrientRotate180 = 3,
  kOrientTranspose = 4,
  kOrientRotate90Clockwise = 5,
  kOrientRotate90CounterClockwise = 6,
  kOrientTransverse = 7,
};

// A non-owning view of a rectangle of some channels of a sample buffer. A
// plain value: copy it freely. The buffer must outlive every use.
struct ImageView {
  Rect rect;                  // in the coordinates of the buffer's planes
  u16 channel_count = 0;      // at most kMaxChannels
  i32 row_stride = 0;         // bytes from one stored row to the next
  u32 plane_height = 0;       // stored rows; used only when bottom-up
  CSampleBuffer* buffer = nullptr;
  u16 pixel_stride = 0;       // from the buffer, 0 without one
  u32 bottom_up = 0;          // non-zero: row y stored at plane_height - 1 - y
  u16 channel_map[kMaxChannels] = {};  // view channel -> buffer plane

  // Fills every field. Channel counts above kMaxChannels are cut to it.
  void Init(const Rect& r, CSampleBuffer* buf, i32 row_stride, u32 plane_height,
            u16 channel_count, const u16* channel_map, u32 bottom_up);
  // Selects and reorders channels of another view: map[c] = other.map[list[c]].
  void InitChannels(const ImageView& other, u16 count, const u16* index_list);
  // Top-down view of the whole buffer whose planes are exactly r's size.
  void InitFromBuffer(const Rect& r, CSampleBuffer* buf);
  // The view of r given relative to this view's top-left; an empty view
  // comes back unchanged. r is not clipped.
  [[nodiscard]] ImageView SubView(const Rect& r) const;
  // map[c] = list[c] for c below the channel count.
  void SetChannelMap(const u16* list);

  RowWalker GetRowWalker() const;
  // Address of the stored sample of channel c that starts the view's
  // storage (the lowest row address for a bottom-up view); null when c is
  // not below the channel count or there is no buffer or plane.
  u8* ChannelOrigin(u16 c) const;
  // Address of the sample at view column x, image row y of channel c (both
  // relative to the view's top-left); null as for ChannelOrigin.
  u8* SampleAddress(u16 c, i32 x, i32 y) const;
  // Bytes per sample of the buffer, 0 without one.
  u16 BytesPerSample() const;

  // Copies the source into this view over the common top-left region and
  // leading channels with the view copy of this buffer's sample width; 4
  // when the source's samples are of another width.
  Status CopyFrom(const ImageView& source) const;
  // Writes value (truncated to the sample width) into every sample.
  void Fill(u32 value) const;
};

// A view of width x height and `channels` channels at the top-left of
// another; an unchanged copy when the size and channels already match or
// the view is empty. The size is not clipped.
ImageView MakeSubView(const ImageView& view, u32 width, u32 height, u16 channels);
// Like MakeSubView, but the window sits where a copy in orientation `code`
// takes the part of the source that lands in the target's top-left corner.
ImageView OrientedSubView(const ImageView& view, u32 width, u32 height, u16 channels,
                          u32 code);

}  // namespace vx
