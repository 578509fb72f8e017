/*
 * Compares two images edge by edge to bound the samples that differ. GetDiffBounds picks a
 * comparer by sample width; its Compute checks that b covers a, then calls Scan for the top,
 * bottom, left and right edges in turn, each within the region the earlier scans left over. Scan
 * walks both views in step through two ScanIterators, so the views may differ in strides and in
 * stored row order.
 */
#include "imagemodel/diff_bounds.h"

#include <cstring>

#include "imagemodel/alloc.h"

namespace vx {

ScanIterator::ScanIterator(u32 width, u32 height, u32 pixel_stride, i32 row_stride, u32 bottom_up,
                           u32 code) {
  static constexpr u32 kBottomUpCode[8] = {2, 3, 0, 1, 5, 4, 7, 6};
  // Code 0 on a bottom-up view becomes 2, which starts at the last stored row, the image's top
  // one.
  if (bottom_up && code < 8) code = kBottomUpCode[code];
  using Off = std::ptrdiff_t;
  const i32 W = static_cast<i32>(width), H = static_cast<i32>(height);
  const Off p = pixel_stride, r = row_stride;
  const Off wp = W * p, hr = H * r;
  const Off last_col = (W - 1) * p, last_row = (H - 1) * r;
  auto set = [this](Off s, i32 o, i32 i, Off is, Off os) {
    start = s;
    outer_count = o;
    inner_count = i;
    inner_step = is;
    outer_step = os;
  };
  // The inner steps have already moved one full run when outer_step is added, so it must undo that
  // run too. For W = 4, H = 3, p = 1, r = 4, code 1 starts at 3, stands at -1 after four steps,
  // and adding 8 gives 7, the last column of the next row.
  switch (code) {
    case 0: set(0, H, W, p, r - wp); break;
    case 1: set(last_col, H, W, -p, wp + r); break;
    case 2: set(last_row, H, W, p, -(wp + r)); break;
    case 3: set(last_col + last_row, H, W, -p, wp - r); break;
    case 4: set(0, W, H, r, p - hr); break;
    case 5: set(last_row, W, H, -r, hr + p); break;
    case 6: set(last_col, W, H, r, -(hr + p)); break;
    case 7: set(last_col + last_row, W, H, -r, hr - p); break;
    default: break;
  }
}

namespace {

template <typename T>
inline T LoadSample(const u8* p) {
  T v;
  // Copying the bytes avoids any alignment demand on p.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
class DiffBounds final : public CDiffBounds {
 public:
  constexpr DiffBounds() = default;

  Status Compute(const ImageView& a, const ImageView& b, Rect& out) const override {
    const u16 n = a.channel_count;
    const i32 W = a.rect.Width(), H = a.rect.Height();
    if (n == 0 || W == 0 || H == 0) {
      out.ClearRect();
      return kStatusOk;
    }
    if (b.channel_count < n || b.rect.Width() < W || b.rect.Height() < H ||
        a.BytesPerSample() != sizeof(T) || b.BytesPerSample() != sizeof(T))
      return kStatusBadData;
    const u8** pa = NewArray<const u8*>(n);
    const u8** pb = NewArray<const u8*>(n);
    if (pa == nullptr || pb == nullptr) {
      // Deleting a null pointer does nothing, so either allocation may have failed.
      delete[] pa;
      delete[] pb;
      return kStatusOutOfMemory;
    }
    Status s = kStatusOk;
    const i32 t = Scan(a, b, Rect(0, 0, H, W), 0, n, pa, pb, s);
    if (s.failed() || t == H) {
      if (s.ok()) out.ClearRect();
    } else {
      // Row t is known to differ, so these scans stop inside their regions. With 10 x 8 images
      // differing only at x 3, y 5: t = 5, u = 2, l = 3, r = 6, and out is (5, 3, 6, 4). Scan
      // never resets s to ok, so a failure in one scan survives the later ones.
      const i32 u = Scan(a, b, Rect(t, 0, H, W), 2, n, pa, pb, s);
      const i32 l = Scan(a, b, Rect(t, 0, H - u, W), 4, n, pa, pb, s);
      const i32 r = Scan(a, b, Rect(t, l, H - u, W), 6, n, pa, pb, s);
      if (s.ok()) out = Rect(t, l, H - u, W - r);
    }
    delete[] pa;
    delete[] pb;
    return s;
  }

 private:
  // The number of whole equal lines from the region's edge in the scan's
  // orientation.
  static i32 Scan(const ImageView& a, const ImageView& b, const Rect& region, u32 code, u16 n,
                  const u8** pa, const u8** pb, Status& status) {
    const ImageView sa = a.SubView(region);
    const ImageView sb = b.SubView(region);
    const ScanIterator ia(sa.rect.Width(), sa.rect.Height(), sa.pixel_stride, sa.row_stride,
                          sa.bottom_up, code);
    const ScanIterator ib(sb.rect.Width(), sb.rect.Height(), sb.pixel_stride, sb.row_stride,
                          sb.bottom_up, code);
    if (ia.outer_count <= 0 || ia.inner_count <= 0) return 0;
    for (u16 c = 0; c < n; ++c) {
      const u8* oa = sa.ChannelOrigin(c);
      const u8* ob = sb.ChannelOrigin(c);
      if (oa == nullptr || ob == nullptr) {
        status = kStatusBadData;
        return 0;
      }
      pa[c] = oa + ia.start;
      pb[c] = ob + ib.start;
    }
    // Offsets from each channel's start, shared by all channels of a view.
    std::ptrdiff_t xa = 0, xb = 0;
    for (i32 line = 0; line < ia.outer_count; ++line) {
      for (i32 pos = 0; pos < ia.inner_count; ++pos) {
        // One differing channel is enough to end the scan at this line.
        for (u16 c = 0; c < n; ++c)
          if (LoadSample<T>(pa[c] + xa) != LoadSample<T>(pb[c] + xb)) return line;
        xa += ia.inner_step;
        xb += ib.inner_step;
      }
      xa += ia.outer_step;
      xb += ib.outer_step;
    }
    return ia.outer_count;
  }
};

class DiffBoundsEmpty final : public CDiffBounds {
 public:
  constexpr DiffBoundsEmpty() = default;
  Status Compute(const ImageView&, const ImageView&, Rect& out) const override {
    out.ClearRect();
    return kStatusOk;
  }
};

// Constant initialization makes these usable even from other static constructors.
constinit const DiffBounds<u8> kDiffBounds8;
constinit const DiffBounds<u16> kDiffBounds16;
constinit const DiffBounds<u32> kDiffBounds32;
constinit const DiffBoundsEmpty kDiffBoundsEmpty;

}  // namespace

const CDiffBounds* GetDiffBounds(u16 bytes_per_sample) {
  switch (bytes_per_sample) {
    case 1: return &kDiffBounds8;
    case 2: return &kDiffBounds16;
    case 4: return &kDiffBounds32;
    default: return &kDiffBoundsEmpty;
  }
}

}  // namespace vx
