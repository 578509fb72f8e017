/*
 * Holds the default behaviour of the scaling strategies and the one concrete strategy, which hands
 * a whole channel view to a resampler in a single step. The setters only store what the worker
 * tells them. Prepare then uses the stored factors, sample width and tile limits to create the
 * resampler, so they must be set before it. After that, SetViews arms one channel and Process
 * completes it.
 */
#include "scaling/scale_strategy.h"

#include "imagemodel/alloc.h"
#include "imagemodel/image_op.h"

namespace vx {

void CScaleStrategy::GetMargins(const Rect&, const Rect&, u16* top, u16* left, u16* bottom,
                                u16* right) const {
  *top = 0;
  *left = 0;
  *bottom = 0;
  *right = 0;
}

void CScaleStrategy::SetBits(i16 bits) {
  bits_ = bits;
  // Negative depths mark signed samples, so the byte count comes from the magnitude. For -9 that
  // is (9 + 7) >> 3 = 2 bytes.
  const int magnitude = bits < 0 ? -static_cast<int>(bits) : bits;
  bytes_per_sample_ = static_cast<u16>((magnitude + 7) >> 3);
}

void CScaleStrategy::SetGeometry(const Rect& source, const Rect& target, float fx, float fy) {
  source_ = source;
  target_ = target;
  fx_ = fx;
  fy_ = fy;
}

void CScaleStrategy::SetTileLimits(const Rect& source_tile_size, const Rect& target_tile_size) {
  source_tile_size_ = source_tile_size;
  target_tile_size_ = target_tile_size;
}

void CScaleStrategy::SetTile(const Rect& core_source, const Rect& tile) {
  core_source_ = core_source;
  tile_ = tile;
}

Status CScaleStrategy::Prepare() { return kStatusOk; }

Status CScaleStrategy::SetViews(const ImageView& source, const ImageView& target) {
  source_view_ = source;
  target_view_ = target;
  return kStatusOk;
}

Status CScaleStrategy::Finish() { return kStatusOk; }

ResampleMethod ResamplingMethodFor(float fx, float fy) {
  // One axis below 0.5 is enough for the floating-point method: factors 2.0 and 0.4 choose it.
  const bool both_half = static_cast<double>(fx) >= 0.5 && static_cast<double>(fy) >= 0.5;
  return both_half ? kResampleCubicFixed : kResampleCubic;
}

namespace {

// Resamples each channel's source view into its target view in one step.
class CResamplingStrategy final : public CScaleStrategy {
 public:
  ~CResamplingStrategy() override { Release(); }

  u32 IsDone() const override { return done_; }

  // Creates the resampler once and sizes it for the largest tile.
  Status Prepare() override {
    // A repeated call keeps the existing resampler, so new factors or another sample width take
    // effect only after Release.
    if (op_ != nullptr) return kStatusOk;
    op_ = CreateResampler(ResamplingMethodFor(fx_, fy_), bytes_per_sample_);
    if (op_ == nullptr) return kStatusOutOfMemory;
    if (op_->NeedsPrepare()) return op_->Prepare(source_tile_size_, target_tile_size_);
    return kStatusOk;
  }

  void Release() override {
    // A resampler that does not report itself transient is only dropped, not deleted. Clearing the
    // pointer lets the destructor call this again after an explicit Release.
    if (op_ != nullptr && op_->IsTransient()) delete op_;
    op_ = nullptr;
  }

  Status SetViews(const ImageView& source, const ImageView& target) override {
    source_view_ = source;
    target_view_ = target;
    done_ = 0;
    return kStatusOk;
  }

  Status Process() override {
    if (done_) return kStatusOk;
    if (op_ == nullptr) return kStatusRegionNotConfigured;
    const Status s = op_->ProcessImages(source_view_, target_view_);
    // A failed call leaves the channel unfinished, so IsDone alone does not end a caller's loop;
    // the status has to be looked at too.
    if (s.ok()) done_ = 1;
    return s;
  }

 private:
  CImageOp* op_ = nullptr;
  u32 done_ = 1;
};

}  // namespace

CScaleStrategy* CreateScaleStrategy(u32 worker_mode) {
  if (worker_mode != kScaleStrategyResampling) return nullptr;
  return New<CResamplingStrategy>();
}

}  // namespace vx
