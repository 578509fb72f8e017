/*
 * Fills the part of an image view that lies right of and below its valid top-left region, with
 * zeros or with a smoothed continuation of the edge. A filter is chosen by code; the smoothed one
 * then picks a line smoother by sample width and builds each new column from the column to its
 * left, and after that each new row from the row above. Columns have to come first, because the
 * rows read the full width. Unknown codes and widths get objects that write nothing. The filters
 * and smoothers hold no state and work directly in the view's buffer.
 */
#include "scaling/plane_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vx {
namespace {

// Sample access by width: unsigned bytes, signed 16- and 32-bit values.
template <int kBytes>
struct Sample;
template <>
struct Sample<1> {
  static i64 Load(const u8* p) { return *p; }
  static void Store(u8* p, i64 v) { *p = static_cast<u8>(v); }
};
template <>
struct Sample<2> {
  static i64 Load(const u8* p) {
    i16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void Store(u8* p, i64 v) {
    const i16 s = static_cast<i16>(v);
    std::memcpy(p, &s, sizeof s);
  }
};
template <>
struct Sample<4> {
  static i64 Load(const u8* p) {
    i32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void Store(u8* p, i64 v) {
    const i32 s = static_cast<i32>(v);
    std::memcpy(p, &s, sizeof s);
  }
};

// Sums are formed in 64 bits: the 4-byte sum of four extreme values does not
// fit 32. The result is a weighted mean, so it fits the sample width again.
template <int kBytes>
class CLineSmootherOf final : public CLineSmoother {
 public:
  // Weights 1-2-1 over 4, with neighbours beyond either end taken as 0, so a line darkens at its
  // ends: 100, 100, 100 becomes 75, 100, 75. Each value is read before its position is written, so
  // source and target may be the same line. The stride is in bytes and may be negative.
  void SmoothLine(const u8* source, u8* target, u32 count, i32 stride) const override {
    if (count == 0) return;
    using S = Sample<kBytes>;
    const std::ptrdiff_t step = stride;
    i64 prev = 0;
    i64 cur = S::Load(source);
    for (u32 i = 0; i < count; ++i) {
      const i64 next = i + 1 < count ? S::Load(source + step * (i + 1)) : 0;
      // Adding 2 before the shift rounds to nearest: 0, 10, 11 sums to 31, and 33 >> 2 is 8.
      S::Store(target + step * i, (prev + 2 * cur + next + 2) >> 2);
      prev = cur;
      cur = next;
    }
  }
};

class CNullLineSmoother final : public CLineSmoother {
 public:
  void SmoothLine(const u8*, u8*, u32, i32) const override {}
};

// Constant-initialised, so the pointers handed out below are valid even during the start-up of
// other static objects.
constinit const CLineSmootherOf<1> kSmoother1;
constinit const CLineSmootherOf<2> kSmoother2;
constinit const CLineSmootherOf<4> kSmoother4;
constinit const CNullLineSmoother kSmootherNone;

// The view's own width and height, and the valid size cut to them.
struct PlaneSize {
  u32 width;
  u32 height;
  u32 valid_width;
  u32 valid_height;
};

// Cutting the valid size to the view keeps later differences from wrapping: a valid width of 100
// in a view 64 wide becomes 64, which leaves no columns to fill.
PlaneSize SizeOf(u32 valid_width, u32 valid_height, const ImageView& view) {
  const u32 w = static_cast<u32>(view.rect.Width());
  const u32 h = static_cast<u32>(view.rect.Height());
  return PlaneSize{w, h, std::min(valid_width, w), std::min(valid_height, h)};
}

// Zeros right of the valid region over the valid rows, then below it over
// the whole width.
void FillZero(const PlaneSize& s, const ImageView& view) {
  const Rect& r = view.rect;
  const i32 vw = static_cast<i32>(s.valid_width);
  const i32 vh = static_cast<i32>(s.valid_height);
  if (s.valid_width != s.width) {
    // Only the copy's rectangle is narrowed. For a 10x8 view with 7x5 valid, this strip is 3x5 and
    // the one below is 10x3, so the corner is written once.
    ImageView right = view;
    right.rect = Rect(r.top, r.left + vw, r.top + vh, r.right);
    right.Fill(0);
  }
  if (s.valid_height != s.height) {
    ImageView below = view;
    below.rect = Rect(r.top + vh, r.left, r.bottom, r.right);
    below.Fill(0);
  }
}

class CZeroFiller final : public CPlaneFilter {
 public:
  Status Fill(u32 valid_width, u32 valid_height, const ImageView& view) const override {
    if (view.buffer == nullptr) return kStatusOk;
    FillZero(SizeOf(valid_width, valid_height, view), view);
    return kStatusOk;
  }
};

class CSmoothedFiller final : public CPlaneFilter {
 public:
  Status Fill(u32 valid_width, u32 valid_height, const ImageView& view) const override {
    return PadPlaneSmoothed(valid_width, valid_height, view);
  }
};

class CNullFiller final : public CPlaneFilter {
 public:
  Status Fill(u32, u32, const ImageView&) const override { return kStatusOk; }
};

constinit const CZeroFiller kZeroFiller;
constinit const CSmoothedFiller kSmoothedFiller;
constinit const CNullFiller kNullFiller;

}  // namespace

const CLineSmoother* GetLineSmoother(u16 bytes_per_sample) {
  switch (bytes_per_sample) {
    case 1:
      return &kSmoother1;
    case 2:
      return &kSmoother2;
    case 4:
      return &kSmoother4;
    default:
      return &kSmootherNone;
  }
}

// The result is never null and points to a shared static object, which the caller must not delete.
const CPlaneFilter* GetPlaneFilter(u32 code) {
  switch (code) {
    case kPlaneFilterZero:
      return &kZeroFiller;
    case kPlaneFilterSmoothed:
      return &kSmoothedFiller;
    default:
      return &kNullFiller;
  }
}

Status PadPlaneSmoothed(u32 valid_width, u32 valid_height, const ImageView& view) {
  if (view.buffer == nullptr) return kStatusOk;
  const PlaneSize s = SizeOf(valid_width, valid_height, view);
  // Nothing valid to continue from: the whole plane becomes 0.
  if (s.valid_width == 0 || s.valid_height == 0) {
    view.Fill(0);
    return kStatusOk;
  }
  const CLineSmoother* smoother = GetLineSmoother(view.BytesPerSample());
  // Display-order steps: one column right, one image row down.
  const i32 column_step = view.pixel_stride;
  // In a bottom-up view the next displayed row lies earlier in memory, hence the negative step.
  const i32 row_step = view.bottom_up ? -view.row_stride : view.row_stride;
  for (u16 c = 0; c < view.channel_count; ++c) {
    u8* origin = view.SampleAddress(c, 0, 0);
    // A channel without an address is passed over; the remaining channels are still padded.
    if (origin == nullptr) continue;
    // Column x - 1 is valid or was made in the previous turn, so the smoothing builds up: a valid
    // edge of 100, 100, 100 gives 75, 100, 75 and then 63, 88, 63. The early return above
    // guarantees at least one valid column to start from.
    for (u32 x = s.valid_width; x < s.width; ++x) {
      u8* column = origin + static_cast<std::ptrdiff_t>(column_step) * x;
      smoother->SmoothLine(column - column_step, column, s.valid_height, row_step);
    }
    // Uses the whole width, including the columns just made, so the bottom right corner continues
    // from padded samples.
    for (u32 y = s.valid_height; y < s.height; ++y) {
      u8* row = origin + static_cast<std::ptrdiff_t>(row_step) * y;
      smoother->SmoothLine(row - row_step, row, s.width, column_step);
    }
  }
  return kStatusOk;
}

}  // namespace vx
