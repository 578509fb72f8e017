// The region scaler: maps every target tile back to the source rectangle it
// needs and resamples it into the caller's tile buffer, tile by tile and
// channel by channel, with one worker for each coding stage.
#pragma once

#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/types.h"
#include "scaling/region_scaler_worker.h"
#include "scaling/scale_strategy.h"

namespace vx {

// Tiling mode in which the caller hands out the target tiles.
inline constexpr u32 kTilingByCaller = 2;
// Channel mode in which every channel of a tile is scaled in turn.
inline constexpr u32 kChannelsInTurn = 0;

// Use: SetMode(0), SetFormat, SetWorkerParams(2, 0), SetRect(tile size),
// Render(source, target, region or empty). Then, per tile on the thread that
// owns worker `index`: SetTile, fetch the pixels of the source rectangle,
// and until the state is 1 or 4: Step, and for state 2 SetSource, for state
// 3 SetTarget. Finally Reset and delete. Each worker index belongs to one
// thread; the per-tile operations change only the addressed worker.
class CRegionScaler {
 public:
  CRegionScaler(const CRegionScaler&) = delete;
  CRegionScaler& operator=(const CRegionScaler&) = delete;

  // Destroys every worker.
  virtual ~CRegionScaler();
  // The largest source rectangle one target tile needs (after Render).
  virtual Rect GetSourceTileSize() const;
  virtual Rect GetTargetTileSize() const;
  virtual void SetMode(u32 worker_mode);
  virtual void SetWorkerParams(u32 tiling_mode, u32 channel_mode);
  virtual void SetFormat(ColorMode color_mode, u16 extra_channels);
  virtual void SetSourceTileSize(const Rect& size);
  // The largest target tile, at the origin.
  virtual void SetRect(const Rect& target_tile_size);
  // Checks the settings, builds and prepares the workers and marks the
  // scaler configured. Source and target must lie at the origin; a
  // non-empty region must lie inside the target (the whole target
  // otherwise). The fourth rectangle is not used. Statuses 101 to 108, 1.
  virtual Status Render(const Rect& source, const Rect& target, const Rect& region,
                        const Rect& unused);
  // One step of worker `index` when it is busy; the worker's state after it.
  virtual Status Step(u32* state, u16 index);
  // Starts tile `tile` on worker `index` and gives the source rectangle whose
  // pixels it needs. 109 for a tile outside the region.
  virtual Status SetTile(Rect* source_rect, const Rect& tile, u16 index);
  virtual Status SetSource(const ImageView& view, u16 index);
  virtual Status SetTarget(const ImageView& view, u16 index);
  // Clears the configured and tile-size flags and frees the workers; the
  // other settings stay.
  virtual void Reset();
  virtual Status Prepare();
  virtual Status PrepareWorkers();
  virtual Status ReleaseWorkers();
  // Null for an index without a worker.
  virtual RegionScalerWorker* GetWorker(u16 index) const;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

  u16 worker_count() const { return worker_count_; }
  bool configured() const { return configured_ != 0; }
  const Rect& source_region() const { return source_region_; }
  const Rect& region() const { return region_; }
  float gx() const { return gx_; }
  float gy() const { return gy_; }

 protected:
  explicit CRegionScaler(u16 worker_count) : worker_count_(worker_count) {}

 private:
  // The worker of `index` once configured; else null with the status.
  RegionScalerWorker* TileWorker(u16 index, Status* status) const;

  u16 worker_count_;
  u32 worker_mode_ = 0;
  u32 tiling_mode_ = 0;
  u32 channel_mode_ = 0;
  ColorMode color_mode_ = 0;
  u16 extra_channels_ = 0;
  u32 mode_set_ = 0;
  u32 format_set_ = 0;
  u32 params_set_ = 0;
  u32 tile_size_set_ = 0;
  u32 configured_ = 0;
  Rect source_tile_size_;
  Rect target_tile_size_;
  Rect source_;
  Rect source_region_;
  Rect target_;
  Rect region_;
  float fx_ = 1.0f;
  float fy_ = 1.0f;
  float gx_ = 1.0f;
  float gy_ = 1.0f;
  u16 margin_top_ = 0;
  u16 margin_left_ = 0;
  u16 margin_bottom_ = 0;
  u16 margin_right_ = 0;
  RegionScalerWorker** workers_ = nullptr;
};

// 0: none; 1: the single-worker scaler without a lock; n >= 2: the parallel
// scaler with n workers and a lock. None also when memory runs out.
CRegionScaler* CreateRegionScaler(u16 worker_count);

}  // namespace vx
