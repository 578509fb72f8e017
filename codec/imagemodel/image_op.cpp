/*
 * Copies, fills and reorients planes of 1, 2 or 4 byte samples, with one template instance per
 * width. Callers get a shared stateless object from a selector and pass it views; ProcessImages
 * cuts two views to their common region before it calls the virtual Process or Copy. The view
 * kernels take the strides from the view, add them to a channel's origin and walk by byte steps,
 * so padded rows and reversed rows go through the same loops.
 */
#include "imagemodel/image_op.h"

#include <cstring>

#include "imagemodel/sample_buffer.h"

namespace vx {

Status CImageOp::Prepare(const Rect&, const Rect&) { return kStatusOk; }

Status CImageOp::ProcessImages(const ImageView& source, const ImageView& target) {
  const u16 n = source.channel_count < target.channel_count ? source.channel_count
                                                            : target.channel_count;
  const i32 w = source.rect.Width() < target.rect.Width() ? source.rect.Width()
                                                          : target.rect.Width();
  const i32 h = source.rect.Height() < target.rect.Height() ? source.rect.Height()
                                                            : target.rect.Height();
  // Nothing in common: Process would be handed views that do not match.
  if (n == 0 || w <= 0 || h <= 0) return kStatusOk;
  // Both views are cut to the same w, h and n, which gives Process the equal sizes it requires. A
  // 10 x 10 source with 3 channels and a 20 x 6 target with 4 become two 10 x 6 views with 3
  // channels.
  const ImageView s = MakeSubView(source, static_cast<u32>(w), static_cast<u32>(h), n);
  const ImageView t = MakeSubView(target, static_cast<u32>(w), static_cast<u32>(h), n);
  return Process(s, t);
}

Status CNullImageOp::Process(const ImageView&, const ImageView&) { return kStatusOk; }

namespace {

// Declared without a body, so a kernel instantiated for a width other than 1, 2 or 4 does not
// compile.
template <int W>
struct SampleOf;
template <>
struct SampleOf<1> {
  using T = u8;
};
template <>
struct SampleOf<2> {
  using T = u16;
};
template <>
struct SampleOf<4> {
  using T = u32;
};

// Unaligned-safe sample access (views over caller memory may be unaligned).
template <typename T>
inline T Load(const u8* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
inline void Store(u8* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Channels both views hold, with a sample plane behind each.
inline u16 CommonChannels(const ImageView& a, const ImageView& b) {
  return a.channel_count < b.channel_count ? a.channel_count : b.channel_count;
}

template <int W>
class StridedCopy final : public CStridedCopy {
 public:
  void Copy(const void* source, u32 source_step, void* target, u32 target_step,
            u32 count) const override {
    using T = typename SampleOf<W>::T;
    const u8* s = static_cast<const u8*>(source);
    u8* t = static_cast<u8*>(target);
    // Both sides are one solid run here, so a block move does the work, even when the ranges
    // overlap. The cast comes before the multiplication because count * W could wrap in 32 bits.
    if (source_step == W && target_step == W) {
      std::memmove(t, s, static_cast<std::size_t>(count) * W);
      return;
    }
    for (u32 i = 0; i < count; ++i) {
      Store<T>(t, Load<T>(s));
      s += source_step;
      t += target_step;
    }
  }
};

class NullStridedCopy final : public CStridedCopy {
 public:
  void Copy(const void*, u32, void*, u32, u32) const override {}
};

template <int W>
class StridedFill final : public CStridedFill {
 public:
  void Fill(u32 value, void* target, u32 step, u32 count) const override {
    using T = typename SampleOf<W>::T;
    const T v = static_cast<T>(value);
    u8* t = static_cast<u8*>(target);
    for (u32 i = 0; i < count; ++i) {
      Store<T>(t, v);
      t += step;
    }
  }
};

class NullStridedFill final : public CStridedFill {
 public:
  void Fill(u32, void*, u32, u32) const override {}
};

template <int W>
class ViewFill final : public CViewFill {
 public:
  void Fill(u32 value, const ImageView& target) const override {
    using T = typename SampleOf<W>::T;
    const T v = static_cast<T>(value);
    const RowWalker w = target.GetRowWalker();
    for (u16 c = 0; c < target.channel_count; ++c) {
      u8* p = target.ChannelOrigin(c);
      if (p == nullptr) continue;
      p += w.start;
      for (u32 y = 0; y < w.rows; ++y) {
        // Only single bytes can use memset, because it repeats one byte value. p must still move
        // past the columns, since end_of_row_step counts from the place the sample loop would have
        // reached.
        if (W == 1 && w.pixel_step == 1) {
          std::memset(p, static_cast<int>(value & 0xFF), w.columns);
          p += w.columns;
        } else {
          for (u32 x = 0; x < w.columns; ++x) {
            Store<T>(p, v);
            p += w.pixel_step;
          }
        }
        p += w.end_of_row_step;
      }
    }
  }
};

class NullViewFill final : public CViewFill {
 public:
  void Fill(u32, const ImageView&) const override {}
};

// A view without a buffer has no samples to misread.
template <int W>
bool HoldsWidth(const ImageView& view) {
  return view.buffer == nullptr || view.BytesPerSample() == W;
}

template <int W>
class ViewCopyOp final : public CImageOp {
 public:
  Status Process(const ImageView& source, const ImageView& target) override {
    using T = typename SampleOf<W>::T;
    // Tested before any pointer is formed, so a refused copy leaves the target as it was.
    if (!HoldsWidth<W>(source) || !HoldsWidth<W>(target)) return kStatusBadData;
    const RowWalker sw = source.GetRowWalker();
    const RowWalker tw = target.GetRowWalker();
    // Driven by the source's counts, but never beyond the target's.
    const u32 rows = sw.rows < tw.rows ? sw.rows : tw.rows;
    const u32 cols = sw.columns < tw.columns ? sw.columns : tw.columns;
    // end_of_row_step assumes that the walk has passed every column of its own view. When only
    // cols are copied, the skip also has to cover the rest: 10 source columns with cols 6 and a
    // pixel step of 1 add 4 bytes.
    const std::ptrdiff_t s_skip = sw.end_of_row_step +
                                  static_cast<std::ptrdiff_t>(sw.columns - cols) * sw.pixel_step;
    const std::ptrdiff_t t_skip = tw.end_of_row_step +
                                  static_cast<std::ptrdiff_t>(tw.columns - cols) * tw.pixel_step;
    const u16 n = CommonChannels(source, target);
    for (u16 c = 0; c < n; ++c) {
      const u8* s = source.ChannelOrigin(c);
      u8* t = target.ChannelOrigin(c);
      if (s == nullptr || t == nullptr) continue;
      s += sw.start;
      t += tw.start;
      const bool packed = sw.pixel_step == W && tw.pixel_step == W;
      for (u32 y = 0; y < rows; ++y) {
        if (packed) {
          std::memmove(t, s, static_cast<std::size_t>(cols) * W);
          s += static_cast<std::ptrdiff_t>(cols) * W;
          t += static_cast<std::ptrdiff_t>(cols) * W;
        } else {
          for (u32 x = 0; x < cols; ++x) {
            Store<T>(t, Load<T>(s));
            s += sw.pixel_step;
            t += tw.pixel_step;
          }
        }
        s += s_skip;
        t += t_skip;
      }
    }
    return kStatusOk;
  }
};

// Bottom-up sources store rows upward: the same picture needs the code
// mirrored top-bottom.
constexpr u32 kBottomUpCode[8] = {2, 3, 0, 1, 5, 4, 7, 6};

// Source columns handled together by the column scans of codes 4 to 7.
constexpr std::ptrdiff_t kBand = 16;

// Turns an orientation code into byte offsets for the source pointer and writes the target in its
// normal image order. The reordering is thus done on the reading side, and a bottom-up target
// needs no case of its own.
template <int W>
class OrientedCopy final : public COrientedCopy {
 public:
  Status Copy(const ImageView& source, u32 code, const ImageView& target) const override {
    using T = typename SampleOf<W>::T;
    // Comes first, so an unknown code succeeds without copying whatever the sample widths, and the
    // table lookup below stays within its eight entries.
    if (code > 7) return kStatusOk;
    if (!HoldsWidth<W>(source) || !HoldsWidth<W>(target)) return kStatusBadData;
    if (code == 0) {
      // Unchanged orientation is the plain view copy (either row direction).
      ViewCopyOp<W> plain;
      // This path copies the common part of views that differ in size, whereas the codes below
      // copy nothing into a target that is too small.
      return plain.Process(source, target);
    }
    // From here rows are counted as they are stored. Code 2 on a bottom-up source becomes 0, so
    // the switch needs a case 0 although code 0 itself has already returned.
    if (source.bottom_up) code = kBottomUpCode[code];
    const std::ptrdiff_t sw = source.rect.Width();
    const std::ptrdiff_t sh = source.rect.Height();
    const std::ptrdiff_t p = source.pixel_stride;
    const std::ptrdiff_t r = source.row_stride;
    if (sw == 0 || sh == 0) return kStatusOk;
    // start is the offset of the first sample read, inner_step leads to the sample for the next
    // target column, and outer_step goes from where a finished scan stopped to the start of the
    // next one.
    std::ptrdiff_t start = 0, inner_step = 0, outer_step = 0;
    std::ptrdiff_t outer = sh, inner = sw;
    switch (code) {
      case 0: start = 0; inner_step = p; outer_step = r - sw * p; break;
      // With 4 x 2 one-byte samples and rows 4 bytes apart, the read starts at offset 3 and steps
      // back four times to -1; outer_step 4 + 4 then leads to 7, the last sample of the second
      // row.
      case 1: start = (sw - 1) * p; inner_step = -p; outer_step = sw * p + r; break;
      case 2: start = (sh - 1) * r; inner_step = p; outer_step = -(sw * p + r); break;
      case 3: start = (sw - 1) * p + (sh - 1) * r; inner_step = -p; outer_step = sw * p - r; break;
      case 4: start = 0; inner_step = r; outer_step = p - sh * r; break;
      // The same 4 x 2 source is read at offsets 4 and 0, leaving the pointer at -4; outer_step 8
      // + 1 leads to 5, the bottom of the next column.
      case 5: start = (sh - 1) * r; inner_step = -r; outer_step = sh * r + p; break;
      case 6: start = (sw - 1) * p; inner_step = r; outer_step = -(sh * r + p); break;
      default: start = (sw - 1) * p + (sh - 1) * r; inner_step = -r; outer_step = sh * r - p; break;
    }
    if (code >= 4) {
      outer = sw;
      inner = sh;
    }
    // The target's walk in image order; it must hold inner x outer samples.
    const RowWalker tw = target.GetRowWalker();
    // A target that is too small gets nothing and the status is still 0. A larger one is allowed,
    // and t_skip passes over its surplus columns.
    if (tw.columns < static_cast<u64>(inner) || tw.rows < static_cast<u64>(outer))
      return kStatusOk;
    const std::ptrdiff_t t_skip =
        tw.end_of_row_step + static_cast<std::ptrdiff_t>(tw.columns - inner) * tw.pixel_step;
    const u16 n = CommonChannels(source, target);
    for (u16 c = 0; c < n; ++c) {
      const u8* s = source.ChannelOrigin(c);
      u8* t = target.ChannelOrigin(c);
      if (s == nullptr || t == nullptr) continue;
      s += start;
      t += tw.start;
      if (code < 4) {
        for (std::ptrdiff_t o = 0; o < outer; ++o) {
          for (std::ptrdiff_t i = 0; i < inner; ++i) {
            Store<T>(t, Load<T>(s));
            s += inner_step;
            t += tw.pixel_step;
          }
          s += outer_step;
          t += t_skip;
        }
        continue;
      }
      // Column scans: a band of kBand source columns at a time, so that each
      // source row is read in short runs instead of one sample per row.
      const std::ptrdiff_t s_adv = outer_step + inner * inner_step;  // next column
      const std::ptrdiff_t t_adv = t_skip + inner * tw.pixel_step;      // next target row
      for (std::ptrdiff_t o0 = 0; o0 < outer; o0 += kBand) {
        // The last band may be narrower: 37 columns split into 16, 16 and 5.
        const std::ptrdiff_t band = outer - o0 < kBand ? outer - o0 : kBand;
        const u8* sb = s + o0 * s_adv;
        u8* tb = t + o0 * t_adv;
        for (std::ptrdiff_t i = 0; i < inner; ++i) {
          const u8* sp = sb + i * inner_step;
          u8* tp = tb + i * tw.pixel_step;
          // k runs along a source row and down a target column. Each address comes from the scan
          // and sample indexes alone, so the banded order yields the same picture as scanning
          // column by column.
          for (std::ptrdiff_t k = 0; k < band; ++k) Store<T>(tp + k * t_adv, Load<T>(sp + k * s_adv));
        }
      }
    }
    return kStatusOk;
  }
};

class NullOrientedCopy final : public COrientedCopy {
 public:
  Status Copy(const ImageView&, u32, const ImageView&) const override { return kStatusOk; }
};

const StridedCopy<1> kStridedCopy1;
const StridedCopy<2> kStridedCopy2;
const StridedCopy<4> kStridedCopy4;
const NullStridedCopy kNullStridedCopy;
const StridedFill<1> kStridedFill1;
const StridedFill<2> kStridedFill2;
const StridedFill<4> kStridedFill4;
const NullStridedFill kNullStridedFill;
const ViewFill<1> kViewFill1;
const ViewFill<2> kViewFill2;
const ViewFill<4> kViewFill4;
const NullViewFill kNullViewFill;
// Stateless; shared by every thread.
ViewCopyOp<1> g_view_copy1;
ViewCopyOp<2> g_view_copy2;
ViewCopyOp<4> g_view_copy4;
CNullImageOp g_null_view_copy;
const OrientedCopy<1> kOrientedCopy1;
const OrientedCopy<2> kOrientedCopy2;
const OrientedCopy<4> kOrientedCopy4;
const NullOrientedCopy kNullOrientedCopy;

template <typename R>
R Pick(u16 bytes, R one, R two, R four, R none) {
  switch (bytes) {
    case 1: return one;
    case 2: return two;
    case 4: return four;
    default: return none;
  }
}

}  // namespace

Status COrientedCopy::ProcessImages(const ImageView& source, u32 code,
                                    const ImageView& target) const {
  const u16 n = CommonChannels(source, target);
  const u32 sw = static_cast<u32>(source.rect.Width());
  const u32 sh = static_cast<u32>(source.rect.Height());
  const u32 tw = static_cast<u32>(target.rect.Width());
  const u32 th = static_cast<u32>(target.rect.Height());
  if (n == 0) return kStatusOk;
  // These codes swap the axes: a is the smaller of source height and target width, b the smaller
  // of source width and target height. A 7 x 4 source into a 3 x 2 target gives a = 3 and b = 2,
  // so a window 2 wide and 3 high is read.
  if (code >= 4 && code <= 7) {
    const u32 a = sh < tw ? sh : tw;
    const u32 b = sw < th ? sw : th;
    if (a == 0 || b == 0) return kStatusOk;
    // The source window is chosen with the code, because the part that lands at the target's
    // top-left need not be the source's top-left.
    return Copy(OrientedSubView(source, b, a, n, code), code, OrientedSubView(target, a, b, n, 0));
  }
  const u32 w = sw < tw ? sw : tw;
  const u32 h = sh < th ? sh : th;
  if (w == 0 || h == 0) return kStatusOk;
  return Copy(OrientedSubView(source, w, h, n, code), code, OrientedSubView(target, w, h, n, 0));
}

const CStridedCopy* GetStridedCopy(u16 bytes) {
  return Pick<const CStridedCopy*>(bytes, &kStridedCopy1, &kStridedCopy2, &kStridedCopy4,
                                   &kNullStridedCopy);
}

const CStridedFill* GetStridedFill(u16 bytes) {
  return Pick<const CStridedFill*>(bytes, &kStridedFill1, &kStridedFill2, &kStridedFill4,
                                   &kNullStridedFill);
}

const CViewFill* GetViewFill(u16 bytes) {
  return Pick<const CViewFill*>(bytes, &kViewFill1, &kViewFill2, &kViewFill4, &kNullViewFill);
}

CImageOp* GetViewCopyOp(u16 bytes) {
  return Pick<CImageOp*>(bytes, &g_view_copy1, &g_view_copy2, &g_view_copy4, &g_null_view_copy);
}

const COrientedCopy* GetOrientedCopy(u16 bytes) {
  return Pick<const COrientedCopy*>(bytes, &kOrientedCopy1, &kOrientedCopy2, &kOrientedCopy4,
                                    &kNullOrientedCopy);
}

}  // namespace vx
