/*
 * Maps target tiles back to source rectangles and passes the per-tile work to the workers. The
 * setters only store values and raise flags; Render checks the flags, derives the scale factors
 * and the source region, builds the workers and sizes them, and sets configured_ last. After that
 * SetTile computes the rectangles of a tile, while Step, SetSource and SetTarget forward to the
 * addressed worker. The two concrete scalers at the end differ only in their lock.
 */
#include "scaling/region_scaler.h"

#include <algorithm>

#include "imagemodel/alloc.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

i32 ClampToI32(i64 v) { return static_cast<i32>(std::clamp<i64>(v, INT32_MIN, INT32_MAX)); }

// r grown by the margins on each side, without overflow.
Rect Grow(const Rect& r, u16 top, u16 left, u16 bottom, u16 right) {
  return Rect(ClampToI32(static_cast<i64>(r.top) - top),
              ClampToI32(static_cast<i64>(r.left) - left),
              ClampToI32(static_cast<i64>(r.bottom) + bottom),
              ClampToI32(static_cast<i64>(r.right) + right));
}

// A run [lo, hi) of no length becomes the one sample of `within` nearest to
// lo; `within` must not be empty.
void WidenToOne(i32* lo, i32* hi, i32 within_lo, i32 within_hi) {
  // A run of positive length is kept. Otherwise, for the bounds [0, 100), the run [100, 100)
  // becomes [99, 100); clamping to within_hi - 1 leaves room for the one sample.
  if (*hi > *lo) return;
  *lo = std::clamp(*lo, within_lo, within_hi - 1);
  *hi = *lo + 1;
}

}  // namespace

// The derived part is already destroyed here, so only the base version can run, and the call names
// it.
CRegionScaler::~CRegionScaler() { CRegionScaler::ReleaseWorkers().Ignore(); }

Rect CRegionScaler::GetSourceTileSize() const { return source_tile_size_; }

Rect CRegionScaler::GetTargetTileSize() const { return target_tile_size_; }

void CRegionScaler::SetMode(u32 worker_mode) {
  worker_mode_ = worker_mode;
  mode_set_ = 1;
}

void CRegionScaler::SetWorkerParams(u32 tiling_mode, u32 channel_mode) {
  tiling_mode_ = tiling_mode;
  channel_mode_ = channel_mode;
  params_set_ = 1;
}

void CRegionScaler::SetFormat(ColorMode color_mode, u16 extra_channels) {
  color_mode_ = color_mode;
  extra_channels_ = extra_channels;
  format_set_ = 1;
}

// Render replaces this value with the size it works out from the target tile size.
void CRegionScaler::SetSourceTileSize(const Rect& size) {
  source_tile_size_ = size;
  tile_size_set_ = 1;
}

void CRegionScaler::SetRect(const Rect& target_tile_size) {
  target_tile_size_ = target_tile_size;
  tile_size_set_ = 1;
}

// A call refused by the checks up to the source and target rectangles leaves an earlier
// configuration usable. Any later failure leaves configured_ at 0, so the per-tile calls are
// refused until a Render succeeds.
Status CRegionScaler::Render(const Rect& source, const Rect& target, const Rect& region,
                             const Rect& /*unused*/) {
  // Only the resampling strategy, caller-given tiles and channels in turn
  // exist.
  if (!mode_set_ || worker_mode_ != kScaleStrategyResampling) return kStatusRegionNoWorkerMode;
  if (!params_set_ || tiling_mode_ != kTilingByCaller || channel_mode_ != kChannelsInTurn)
    return kStatusRegionNoWorkerParams;
  if (!tile_size_set_) return kStatusRegionNoWorkerParams;
  if (!format_set_) return kStatusRegionNoFormat;
  if (source.IsEmpty() || source.left != 0 || source.top != 0) return kStatusRegionBadSource;
  if (target.IsEmpty() || target.left != 0 || target.top != 0) return kStatusRegionBadTarget;

  // A second Render starts again from no workers.
  configured_ = 0;
  // Has to come before Prepare, which overwrites workers_ and would lose the old array.
  ReleaseWorkers().Ignore();

  source_ = source;
  target_ = target;
  if (!region.IsEmpty()) {
    // The union with the target equals the target exactly when the region does not stick out.
    if (target.Union(region) != target) return kStatusRegionOutside;
    region_ = region;
  } else {
    region_ = target;
  }
  Status s = CheckRegionFormat(color_mode_, extra_channels_);
  if (s.failed()) return s;

  // f leads from source to target and g back. For a source width of 1000 and a target width of
  // 500, fx_ is 0.5 and gx_ is 2.
  const float sw = static_cast<float>(source.Width());
  const float sh = static_cast<float>(source.Height());
  const float tw = static_cast<float>(target.Width());
  const float th = static_cast<float>(target.Height());
  fx_ = tw / sw;
  fy_ = th / sh;
  gx_ = sw / tw;
  gy_ = sh / th;

  // The workers must exist before the source region can be computed, because worker 0 supplies the
  // margins.
  s = Prepare();
  if (s.failed()) return s;

  // Rounding outwards keeps source samples that are only partly covered. With g = 1/3 as a float,
  // a right edge of 300 becomes 101; the Intersect below cuts it back to a source width of 100.
  const Rect scaled =
      RectFromCorners(Point{ScaleFloor(region_.left, gx_), ScaleFloor(region_.top, gy_)},
                      Point{ScaleCeil(region_.right, gx_), ScaleCeil(region_.bottom, gy_)});
  s = workers_[0]->GetMargins(&margin_top_, &margin_left_, &margin_bottom_, &margin_right_);
  if (s.failed()) return s;
  source_region_ =
      Grow(scaled, margin_top_, margin_left_, margin_bottom_, margin_right_).Intersect(source_);

  const i64 tile_height =
      static_cast<i64>(target_tile_size_.Height()) + margin_top_ + margin_bottom_;
  const i64 tile_width = static_cast<i64>(target_tile_size_.Width()) + margin_left_ + margin_right_;
  // Rounds up so that the size bounds any tile position: without margins, 256 target samples at g
  // = 1/3 need 86. A tile never needs more than the source region, hence the min.
  source_tile_size_ =
      Rect(0, 0, std::min(ScaleCeil(ClampToI32(tile_height), gy_), source_region_.Height()),
           std::min(ScaleCeil(ClampToI32(tile_width), gx_), source_region_.Width()));

  // Only now are both tile sizes known that the workers take as their limits.
  s = PrepareWorkers();
  if (s.failed()) return s;
  configured_ = 1;
  return kStatusOk;
}

// Writes *status only when it returns null, so callers test the pointer and not the status.
RegionScalerWorker* CRegionScaler::TileWorker(u16 index, Status* status) const {
  if (!configured_) {
    *status = kStatusRegionNotConfigured;
    return nullptr;
  }
  RegionScalerWorker* worker = GetWorker(index);
  if (worker == nullptr) *status = kStatusRegionBadTile;
  return worker;
}

Status CRegionScaler::Step(u32* state, u16 index) {
  Status s;
  RegionScalerWorker* worker = TileWorker(index, &s);
  if (worker == nullptr) return s;
  // A worker that waits for a view or has finished is not stepped; its state is just reported.
  // When a step fails, *state is not written.
  if (worker->GetState() == kWorkerBusy) {
    s = worker->Step();
    if (s.failed()) return s;
  }
  *state = worker->GetState();
  return kStatusOk;
}

Status CRegionScaler::SetTile(Rect* source_rect, const Rect& tile, u16 index) {
  Status s;
  RegionScalerWorker* worker = TileWorker(index, &s);
  if (worker == nullptr) return s;
  // Checked before the worker is touched, so a refused tile does not disturb the one in progress.
  // An empty tile passes, since Union ignores empty rectangles.
  if (region_.Union(tile) != region_) return kStatusRegionBadTile;

  // Neighbouring tiles round their common edge the same way, so their cores meet without gap or
  // overlap: at 1/3, 0..256 and 256..300 give 0..85 and 85..100. The margins are added afterwards
  // and may overlap.
  Rect core = tile.ScaleRound(gx_, gy_).Intersect(source_region_);
  // A tile narrower than one source sample still needs one (enlargements
  // beyond the tile size).
  if (!tile.IsEmpty() && !source_region_.IsEmpty()) {
    WidenToOne(&core.left, &core.right, source_region_.left, source_region_.right);
    WidenToOne(&core.top, &core.bottom, source_region_.top, source_region_.bottom);
  }
  *source_rect = Grow(core, margin_top_, margin_left_, margin_bottom_, margin_right_)
                     .Intersect(source_region_);
  return worker->SetRects(core, *source_rect, tile);
}

Status CRegionScaler::SetSource(const ImageView& view, u16 index) {
  Status s;
  RegionScalerWorker* worker = TileWorker(index, &s);
  if (worker == nullptr) return s;
  return worker->SetSource(view);
}

Status CRegionScaler::SetTarget(const ImageView& view, u16 index) {
  Status s;
  RegionScalerWorker* worker = TileWorker(index, &s);
  if (worker == nullptr) return s;
  return worker->SetTarget(view);
}

void CRegionScaler::Reset() {
  configured_ = 0;
  tile_size_set_ = 0;
  ReleaseWorkers().Ignore();
}

// Workers built before a failure stay in workers_ for ReleaseWorkers to free.
Status CRegionScaler::Prepare() {
  workers_ = NewArray<RegionScalerWorker*>(worker_count_);
  if (workers_ == nullptr) return kStatusOutOfMemory;
  for (u16 i = 0; i < worker_count_; ++i) {
    RegionScalerWorker* worker = New<RegionScalerWorker>(worker_mode_);
    if (worker == nullptr) return kStatusOutOfMemory;
    worker->SetParams(tiling_mode_, channel_mode_, color_mode_, extra_channels_, source_, target_,
                      fx_, fy_);
    workers_[i] = worker;
  }
  return kStatusOk;
}

// Separate from Prepare because the tile limits depend on the margins, which a built worker has to
// report first.
Status CRegionScaler::PrepareWorkers() {
  for (u16 i = 0; i < worker_count_; ++i) {
    RegionScalerWorker* worker = GetWorker(i);
    if (worker == nullptr) return kStatusOutOfMemory;
    worker->SetTileLimits(source_tile_size_, target_tile_size_);
    const Status s = worker->Prepare();
    if (s.failed()) return s;
  }
  return kStatusOk;
}

// Can be called repeatedly: without an array there is nothing to do, and the pointers are cleared
// once freed.
Status CRegionScaler::ReleaseWorkers() {
  if (workers_ == nullptr) return kStatusOk;
  for (u16 i = 0; i < worker_count_; ++i) {
    if (workers_[i] == nullptr) continue;
    workers_[i]->Release().Ignore();
    delete workers_[i];
    workers_[i] = nullptr;
  }
  delete[] workers_;
  workers_ = nullptr;
  return kStatusOk;
}

RegionScalerWorker* CRegionScaler::GetWorker(u16 index) const {
  if (workers_ == nullptr || index >= worker_count_) return nullptr;
  return workers_[index];
}

namespace {

class CRegionScalerSingle final : public CRegionScaler {
 public:
  CRegionScalerSingle() : CRegionScaler(1) {}
  void Lock() override {}
  void Unlock() override {}
};

// Guards shared state with a lock of count 1 in tiling modes where workers
// share it; in the caller-tiled mode each worker belongs to one thread and
// the lock is not taken.
class CRegionScalerParallel final : public CRegionScaler {
 public:
  explicit CRegionScalerParallel(u16 worker_count) : CRegionScaler(worker_count) {}

  Status Prepare() override {
    const Status s = CRegionScaler::Prepare();
    if (s.failed()) return s;
    // A lock that cannot be created is reported as lack of memory, and Render then stops before it
    // marks the scaler configured.
    return lock_.Create().failed() ? kStatusOutOfMemory : kStatusOk;
  }
  Status ReleaseWorkers() override {
    // Render releases before it prepares, so Close also runs on a lock that has not been created
    // yet.
    lock_.Close();
    return CRegionScaler::ReleaseWorkers();
  }
  void Lock() override { lock_.Wait(kInfinite); }
  void Unlock() override { lock_.Release(); }

 private:
  CSemaphore lock_{1};
};

}  // namespace

// The caller owns the result. One worker has nobody to share state with, so its Lock and Unlock
// are empty.
CRegionScaler* CreateRegionScaler(u16 worker_count) {
  if (worker_count == 0) return nullptr;
  if (worker_count == 1) return New<CRegionScalerSingle>();
  return New<CRegionScalerParallel>(worker_count);
}

}  // namespace vx
