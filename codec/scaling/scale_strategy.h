// Scaling strategies of the region scaler's workers: what a worker does with
// one channel of one tile.
#pragma once

#include "imagemodel/geometry.h"
#include "imagemodel/types.h"
#include "scaling/resampler.h"

namespace vx {

// Status numbers of the region scaler, its workers and their strategies.
inline constexpr u32 kStatusRegionNotConfigured = 100;   // per-tile call before Render
inline constexpr u32 kStatusRegionNoWorkerMode = 101;    // worker mode not set or unknown
inline constexpr u32 kStatusRegionNoWorkerParams = 102;  // worker parameters or tile size
inline constexpr u32 kStatusRegionNoFormat = 104;        // pixel format not set
inline constexpr u32 kStatusRegionBadSource = 105;       // source empty or not at the origin
inline constexpr u32 kStatusRegionBadTarget = 106;       // target empty or not at the origin
inline constexpr u32 kStatusRegionOutside = 107;         // region not inside the target
inline constexpr u32 kStatusRegionBadFormat = 108;       // pixel format not supported
inline constexpr u32 kStatusRegionBadTile = 109;         // tile outside or too large
inline constexpr u32 kStatusRegionViewSize = 110;        // view size differs from the tile's
inline constexpr u32 kStatusRegionViewChannels = 111;    // view channels differ from the planes

// Abstract strategy. A worker sets it up (SetBits, SetGeometry,
// SetTileLimits, Prepare), then for every channel of every tile hands it
// one-channel views (SetViews) and calls Process until IsDone, then Finish.
class CScaleStrategy {
 public:
  CScaleStrategy() = default;
  CScaleStrategy(const CScaleStrategy&) = delete;
  CScaleStrategy& operator=(const CScaleStrategy&) = delete;

  virtual ~CScaleStrategy() = default;
  // Extra source samples wanted around each tile; 0 on every side here.
  virtual void GetMargins(const Rect& source, const Rect& target, u16* top, u16* left, u16* bottom,
                          u16* right) const;
  // 1 when the current channel is finished.
  virtual u32 IsDone() const = 0;
  // Stores the signed sample depth and the bytes per sample from it.
  virtual void SetBits(i16 bits);
  // Whole source and target images and the factors target / source.
  virtual void SetGeometry(const Rect& source, const Rect& target, float fx, float fy);
  // The largest source rectangle and the largest tile.
  virtual void SetTileLimits(const Rect& source_tile_size, const Rect& target_tile_size);
  // The current tile and the source rectangle it maps to (margins excluded).
  virtual void SetTile(const Rect& core_source, const Rect& tile);
  virtual Status Prepare();
  // Frees what Prepare made.
  virtual void Release() = 0;
  // Stores the one-channel source and target views of the next channel.
  virtual Status SetViews(const ImageView& source, const ImageView& target);
  virtual Status Process() = 0;
  virtual Status Finish();

  i16 bits() const { return bits_; }
  u16 bytes_per_sample() const { return bytes_per_sample_; }

 protected:
  i16 bits_ = 0;
  u16 bytes_per_sample_ = 0;
  Rect source_;
  Rect target_;
  float fx_ = 1.0f;
  float fy_ = 1.0f;
  Rect source_tile_size_;
  Rect target_tile_size_;
  Rect core_source_;
  Rect tile_;
  ImageView source_view_;
  ImageView target_view_;
};

// Worker mode 0: resampling with the separable cubic resampler.
inline constexpr u32 kScaleStrategyResampling = 0;

// A new strategy for the worker mode, or null when the mode is unknown or
// memory runs out.
CScaleStrategy* CreateScaleStrategy(u32 worker_mode);

// The resampling method the resampling strategy uses at factors fx, fy
// (target / source): 1 (fixed-point cubic) when both are at least 0.5,
// else 0 (floating-point cubic).
ResampleMethod ResamplingMethodFor(float fx, float fy);

}  // namespace vx
