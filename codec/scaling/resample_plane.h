// Plane access shared by the separable resamplers: one channel of a view
// addressed by image row, the sample range of a bit depth, sample loads and
// stores by signedness, the shared ProcessImages entry and the work buffers
// of the two-pass resamplers.
#pragma once

#include <cstddef>
#include <cstring>

#include "imagemodel/alloc.h"
#include "imagemodel/geometry.h"
#include "imagemodel/image_op.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/types.h"
#include "scaling/resample_taps.h"

namespace vx::resample_internal {

// One channel of a view: image row y starts at top + y * row_step (row_step
// is negative for a bottom-up view), samples pixel_step bytes apart.
struct PlaneRef {
  u8* top = nullptr;
  std::ptrdiff_t row_step = 0;
  std::ptrdiff_t pixel_step = 0;
  i32 width = 0;
  i32 height = 0;

  u8* Row(i64 y) const { return top + row_step * static_cast<std::ptrdiff_t>(y); }
};

inline PlaneRef PlaneOf(const ImageView& view, u16 channel) {
  PlaneRef p;
  p.width = view.rect.Width();
  p.height = view.rect.Height();
  u8* origin = view.ChannelOrigin(channel);
  if (origin == nullptr) return p;
  const std::ptrdiff_t stride = view.row_stride;
  p.pixel_step = view.pixel_stride;
  if (view.bottom_up) {
    p.top = origin + stride * static_cast<std::ptrdiff_t>(p.height > 0 ? p.height - 1 : 0);
    p.row_step = -stride;
  } else {
    p.top = origin;
    p.row_step = stride;
  }
  return p;
}

// The output range of a bit depth: 1..32 unsigned 0..2^b - 1; -1..-32
// signed and symmetric, 1 - 2^(-b-1)..2^(-b-1) - 1; anything else 0..0.
struct SampleRange {
  i64 lo = 0;
  i64 hi = 0;
};

inline SampleRange RangeOfBits(int bits) {
  SampleRange r;
  if (bits >= 1 && bits <= 32) {
    r.hi = (i64{1} << bits) - 1;
  } else if (bits <= -1 && bits >= -32) {
    r.hi = (i64{1} << (-bits - 1)) - 1;
    r.lo = -r.hi;
  }
  return r;
}

inline SampleRange RangeOfView(const ImageView& view) {
  return view.buffer != nullptr ? RangeOfBits(view.buffer->bits()) : SampleRange{};
}

template <typename T>
inline T Load(const u8* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
inline void Store(u8* p, i64 v) {
  const T t = static_cast<T>(v);
  std::memcpy(p, &t, sizeof(T));
}

// Status of a view pair that a resampler of kBytes-wide samples cannot
// read: 4 when a view with a buffer holds samples of another width or the
// source has samples but no buffer; 0 otherwise.
inline Status CheckViews(const ImageView& source, const ImageView& target, u16 bytes) {
  if (target.buffer != nullptr && target.BytesPerSample() != bytes) return kStatusBadData;
  if (source.buffer != nullptr && source.BytesPerSample() != bytes) return kStatusBadData;
  if (source.buffer == nullptr && !source.rect.IsEmpty() && source.channel_count > 0)
    return kStatusBadData;
  return kStatusOk;
}

// ProcessImages of every separable resampler: the views keep their own
// sizes (which define the factors) and are cut to their common leading
// channels.
inline Status SeparableProcessImages(CImageOp* op, const ImageView& source,
                                     const ImageView& target) {
  const u16 c = source.channel_count < target.channel_count ? source.channel_count
                                                            : target.channel_count;
  const ImageView s = MakeSubView(source, static_cast<u32>(source.rect.Width()),
                                  static_cast<u32>(source.rect.Height()), c);
  const ImageView t = MakeSubView(target, static_cast<u32>(target.rect.Width()),
                                  static_cast<u32>(target.rect.Height()), c);
  return op->Process(s, t);
}

// Target columns per band of a packed vertical pass: as many work rows of
// work_row entries of `entry` bytes as fit in about 96 KiB, a multiple of 8
// from 16 to 256.
inline i32 ColumnBand(i32 work_row, std::size_t entry) {
  const std::size_t row_bytes = static_cast<std::size_t>(work_row > 0 ? work_row : 1) * entry;
  std::size_t band = (96u * 1024u / row_bytes) & ~static_cast<std::size_t>(7);
  if (band < 16) band = 16;
  if (band > 256) band = 256;
  return static_cast<i32>(band);
}

// One axis of a resampling: `outputs` outputs over `extent` source samples
// at step extent / outputs in N, with the filter scale and support that
// `filter` (a resampler) gives for that step.
template <typename N, typename Filter>
inline AxisParams<N> AxisOf(i32 extent, i32 outputs, const Filter& filter) {
  AxisParams<N> a;
  a.source_extent = extent;
  a.outputs = static_cast<u32>(outputs);
  a.step = static_cast<N>(extent) / static_cast<N>(outputs);
  a.scale = filter.FilterScale(a.step);
  a.support = filter.FilterSupport(a.step);
  return a;
}

// Base of the two-pass resamplers: a work plane of Work entries (target
// width x source height, plus slack readable past its end), a packed
// scratch array of Scratch entries and the weight plans of both axes, all
// kept between calls until Release. Prepare sizes the work plane.
template <typename Work, typename Scratch, typename Weight>
class CTwoPassResampler : public CImageOp {
 public:
  ~CTwoPassResampler() override { Release(); }

  Status Prepare(const Rect& source_area, const Rect& target_area) override {
    return EnsureWorkBuffer(Rect(0, 0, target_area.Width(), source_area.Height()));
  }
  void Release() override {
    delete work_;
    work_ = nullptr;
    work_capacity_ = 0;
    delete[] scratch_;
    scratch_ = nullptr;
    scratch_capacity_ = 0;
    plan_x_.Free();
    plan_y_.Free();
  }
  Status ProcessImages(const ImageView& source, const ImageView& target) override {
    return SeparableProcessImages(this, source, target);
  }
  u32 IsTransient() const override { return 1; }
  u32 NeedsPrepare() const override { return 1; }

 protected:
  static constexpr u32 kWorkSlack = 16;  // entries readable past the work plane

  Status EnsureWorkBuffer(const Rect& r) {
    if (work_ == nullptr) {
      work_ = CreatePlaneBufferForRect(static_cast<i16>(8 * sizeof(Work)), Rect());
      if (work_ == nullptr) return kStatusOutOfMemory;
      work_capacity_ = 0;
    }
    const u64 need = static_cast<u64>(r.Width()) * static_cast<u64>(r.Height()) + kWorkSlack;
    if (need > UINT32_MAX) return kStatusOutOfMemory;
    if (need > work_capacity_) {
      work_->SetAllCounts(static_cast<u32>(need));
      const Status s = work_->Allocate();
      if (s.failed()) {
        work_capacity_ = 0;
        return s;
      }
      work_capacity_ = static_cast<u32>(need);
    }
    return kStatusOk;
  }
  Status EnsureScratch(std::size_t entries) {
    if (entries <= scratch_capacity_) return kStatusOk;
    delete[] scratch_;
    scratch_capacity_ = 0;
    scratch_ = NewArray<Scratch>(entries);
    if (scratch_ == nullptr) return kStatusOutOfMemory;
    scratch_capacity_ = entries;
    return kStatusOk;
  }
  Work* WorkData() const { return reinterpret_cast<Work*>(work_->PlaneData(0)); }

  Scratch* scratch_ = nullptr;
  CWeightPlan<Weight> plan_x_;
  CWeightPlan<Weight> plan_y_;

 private:
  CPlaneBuffer* work_ = nullptr;
  u32 work_capacity_ = 0;
  std::size_t scratch_capacity_ = 0;
};

}  // namespace vx::resample_internal
