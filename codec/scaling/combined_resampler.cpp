/*
 * Enlarges an image 2^k times, channel by channel, through k doublings of four passes each. The
 * block-matching operator doubles the picture into a scratch plane and a narrow resampler reduces
 * that into the target; the same pair then runs again to end at exactly twice the input size,
 * which feeds the next doubling. Prepare creates the two operators, Release drops them, and Run
 * prepares them itself when either is missing. All passes share the one scratch plane, so their
 * order is fixed.
 */
#include "scaling/combined_resampler.h"

#include <cmath>

#include "imagemodel/alloc.h"
#include "imagemodel/geometry.h"
#include "imagemodel/sample_buffer.h"
#include "scaling/resample_node.h"
#include "scaling/resample_plane.h"
#include "scaling/resampler.h"

namespace vx {

// Both the plane size and the views in Run use this rounding, so they agree on every reduced
// length.
i32 CombinedReducedLength(i32 v) { return ScaleRound(v, kCombinedReduction); }

namespace {

template <int kBytes>
class CCombinedResampler final : public CResampleNode {
 public:
  ~CCombinedResampler() override { Release(); }

  Status Prepare(const Rect& source_area, const Rect& target_area) override;
  void Release() override;
  u32 NeedsPrepare() const override { return 1; }
  Status Run(const ImageView& source, const ImageView& target, u32 k) override;

 private:
  // The reduction method of this width: the fixed-point narrow kernel, or
  // the floating-point one for 4-byte samples (which method 3 lacks).
  static constexpr ResampleMethod kReduction =
      kBytes == 4 ? kResampleNarrow : kResampleNarrowFixed;

  // The plane of the largest 2x step of a target of width W and height H:
  // (2 reduced(W)) x (2 reduced(H)).
  Status EnsurePlane(i16 bits, i32 width, i32 height) {
    plane_.SetBits(bits);
    // Computed in 64 bits because twice an i32 length can pass INT32_MAX.
    const i64 pw = 2 * static_cast<i64>(CombinedReducedLength(width));
    const i64 ph = 2 * static_cast<i64>(CombinedReducedLength(height));
    if (pw > INT32_MAX || ph > INT32_MAX) return kStatusOutOfMemory;
    return plane_.EnsureRect(Rect(0, 0, static_cast<i32>(ph), static_cast<i32>(pw)));
  }
  ImageView PlaneView(i32 width, i32 height) {
    ImageView v;
    v.InitFromBuffer(Rect(0, 0, height, width), &plane_);
    return v;
  }

  CImageOp* twice_ = nullptr;
  CImageOp* reduce_ = nullptr;
  CGrowablePlaneBuffer plane_{static_cast<i16>(8 * kBytes)};
};

template <int kBytes>
Status CCombinedResampler<kBytes>::Prepare(const Rect& /*source_area*/, const Rect& target_area) {
  // Existing operators are kept, so a repeated Prepare creates no new ones.
  if (twice_ == nullptr) twice_ = CreateResampler(kResampleBlockMatch, kBytes);
  if (twice_ == nullptr) return kStatusOutOfMemory;
  if (reduce_ == nullptr) reduce_ = CreateResampler(kReduction, kBytes);
  if (reduce_ == nullptr) return kStatusOutOfMemory;
  const double g = 1.0 / static_cast<double>(kCombinedReduction);
  const double rh = std::ceil(static_cast<double>(target_area.Height()) * g);
  const double rw = std::ceil(static_cast<double>(target_area.Width()) * g);
  // Tested while still double, since converting an out-of-range value to i32 is undefined.
  if (rh > INT32_MAX || rw > INT32_MAX) return kStatusOutOfMemory;
  const Rect r(0, 0, static_cast<i32>(rh), static_cast<i32>(rw));
  if (reduce_->NeedsPrepare()) {
    const Status s = reduce_->Prepare(r, target_area);
    if (s.failed()) return s;
  }
  const Rect q(0, 0, r.Height() >> 1, r.Width() >> 1);
  if (twice_->NeedsPrepare()) {
    const Status s = twice_->Prepare(q, r);
    if (s.failed()) return s;
  }
  return EnsurePlane(static_cast<i16>(8 * kBytes), target_area.Width(), target_area.Height());
}

template <int kBytes>
void CCombinedResampler<kBytes>::Release() {
  // Only transient operators are deleted. Clearing both pointers lets Release be repeated and
  // makes the next Run prepare again.
  if (twice_ != nullptr && twice_->IsTransient()) delete twice_;
  if (reduce_ != nullptr && reduce_->IsTransient()) delete reduce_;
  twice_ = nullptr;
  reduce_ = nullptr;
  plane_.Free();
}

template <int kBytes>
Status CCombinedResampler<kBytes>::Run(const ImageView& source, const ImageView& target,
                                       u32 k) {
  const Status check = resample_internal::CheckViews(source, target, kBytes);
  if (check.failed()) return check;
  if (target.buffer == nullptr) return kStatusOk;
  // A Prepare that failed midway may have left one operator behind; Release drops it so that the
  // pair is built afresh.
  if (twice_ == nullptr || reduce_ == nullptr) {
    Release();
    const Status s = Prepare(source.rect, target.rect);
    if (s.failed()) return s;
  }
  // Repeated on each run because bit depth and target size may differ from those prepared for. The
  // plane is sized from the target but the steps below from the source, so the target is expected
  // to be the source size shifted left by k.
  Status s = EnsurePlane(source.buffer->bits(), target.rect.Width(), target.rect.Height());
  if (s.failed()) return s;
  const i32 sw = source.rect.Width();
  const i32 sh = source.rect.Height();
  for (u16 c = 0; c < source.channel_count; ++c) {
    ImageView current;
    current.InitChannels(source, 1, &c);
    ImageView dst;
    dst.InitChannels(target, 1, &c);
    // With sw = 100 the widths of the first doubling are 100, 200, a, 2a, 200, and the second
    // starts from 200.
    for (u32 i = 0; i < k; ++i) {
      const i32 w = sw << i;
      const i32 h = sh << i;
      const i32 a = CombinedReducedLength(2 * w);
      const i32 b = CombinedReducedLength(2 * h);
      const ImageView reduced = MakeSubView(dst, static_cast<u32>(a), static_cast<u32>(b), 1);
      // After the first doubling, current and reduced are both sub-views of dst. This pass must
      // therefore finish reading current into the plane before the reduction writes reduced;
      // likewise reduced is read back into the plane before level is written.
      s = twice_->ProcessImages(MakeSubView(current, static_cast<u32>(w), static_cast<u32>(h), 1),
                                PlaneView(2 * w, 2 * h));
      if (s.failed()) return s;
      s = reduce_->ProcessImages(PlaneView(2 * w, 2 * h), reduced);
      if (s.failed()) return s;
      s = twice_->ProcessImages(reduced, PlaneView(2 * a, 2 * b));
      if (s.failed()) return s;
      const ImageView level =
          MakeSubView(dst, static_cast<u32>(2 * w), static_cast<u32>(2 * h), 1);
      s = reduce_->ProcessImages(PlaneView(2 * a, 2 * b), level);
      if (s.failed()) return s;
      current = level;
    }
  }
  return kStatusOk;
}

}  // namespace

CImageOp* NewCombinedResampler(u16 bytes_per_sample) {
  switch (bytes_per_sample) {
    case 1: return New<CCombinedResampler<1>>();
    case 2: return New<CCombinedResampler<2>>();
    case 4: return New<CCombinedResampler<4>>();
    default: return nullptr;
  }
}

}  // namespace vx
