// One worker of the region scaler: holds the source pixels of one tile and
// scales them channel by channel into the caller's tile through its
// strategy, reporting progress as a small state number.
#pragma once

#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/types.h"
#include "scaling/scale_strategy.h"

namespace vx {

// Worker states.
inline constexpr u32 kWorkerBusy = 0;         // channels being scaled: call Step
inline constexpr u32 kWorkerIdle = 1;         // prepared, or the last tile finished
inline constexpr u32 kWorkerWantsSource = 2;  // give the tile's source pixels
inline constexpr u32 kWorkerWantsTarget = 3;  // give the view of the target tile
inline constexpr u32 kWorkerNothingToDo = 4;  // not prepared, or an empty tile

// 0 when the region scaler can work in the pixel format: a ColorMode of 0
// to 19 other than the indexed and 5-5-5 modes 12 to 15, with 1 to 24
// channels (colour plus extra); else 108.
Status CheckRegionFormat(ColorMode color_mode, u16 extra_channels);

// Used by one thread at a time; holds no lock.
class RegionScalerWorker {
 public:
  explicit RegionScalerWorker(u32 worker_mode);
  RegionScalerWorker(const RegionScalerWorker&) = delete;
  RegionScalerWorker& operator=(const RegionScalerWorker&) = delete;
  ~RegionScalerWorker();

  // Configuration copied from the region scaler before Prepare.
  void SetParams(u32 tiling_mode, u32 channel_mode, ColorMode color_mode, u16 extra_channels,
                 const Rect& source, const Rect& target, float fx, float fy);
  void SetTileLimits(const Rect& source_tile_size, const Rect& target_tile_size);

  u32 GetState() const { return state_; }
  // The strategy's margins for the whole source and target; builds the
  // strategy when missing.
  Status GetMargins(u16* top, u16* left, u16* bottom, u16* right);
  // Builds and sizes the strategy and the source buffer for the largest
  // tile; state 1. 101 for an unknown worker mode, 108 for an unusable
  // pixel format, 1 when memory runs out (the worker stays in state 4).
  Status Prepare();
  // Starts a tile: core source rectangle, source rectangle (core plus what
  // it has of the margins) and the tile. 109 when any exceeds the prepared
  // sizes or the core is not inside the source rectangle; 100 before
  // Prepare. State 2, or 4 for an empty tile.
  Status SetRects(const Rect& core_source, const Rect& source, const Rect& tile);
  // The tile's source pixels (the source rectangle's size, every plane):
  // 110 for another size, 111 for other channels or sample width. State 3.
  Status SetSource(const ImageView& view);
  // The target tile (the tile's size, every plane): 110 / 111 as above.
  // State 0.
  Status SetTarget(const ImageView& view);
  // In state 0 one step of work: a resampling step or a channel switch; two
  // steps per channel, state 1 after the last. Else nothing.
  Status Step();
  // Frees the strategy and the buffer; state 4.
  Status Release();

  u32 worker_mode() const { return worker_mode_; }
  u16 channel_count() const { return channel_count_; }
  u16 plane_count() const { return plane_count_; }
  i16 bits() const { return bits_; }
  const Rect& source_tile_size() const { return source_tile_size_; }
  const Rect& target_tile_size() const { return target_tile_size_; }

 private:
  Status CreateStrategy();
  void ForgetTile();
  // False with 110 or 111 in *status when the view does not fit r and the
  // worker's planes.
  bool Matches(const ImageView& view, const Rect& r, Status* status) const;
  ImageView Channel(const ImageView& view, u16 c) const;

  u32 worker_mode_;
  u32 tiling_mode_ = 0;
  u32 channel_mode_ = 0;
  ColorMode color_mode_ = 0;
  u16 extra_channels_ = 0;
  Rect source_;
  Rect target_;
  float fx_ = 1.0f;
  float fy_ = 1.0f;
  Rect source_tile_size_;
  Rect target_tile_size_;
  u16 margin_top_ = 0;
  u16 margin_left_ = 0;
  u16 margin_bottom_ = 0;
  u16 margin_right_ = 0;
  u32 state_ = kWorkerNothingToDo;
  u16 channel_count_ = 0;
  u16 plane_count_ = 0;
  i16 bits_ = 0;
  u16 channel_counter_ = 0;
  Rect core_source_;
  Rect source_rect_;
  Rect tile_;
  CPlanarBuffer buffer_;
  ImageView work_view_;
  ImageView source_view_;
  ImageView target_view_;
  CScaleStrategy* strategy_ = nullptr;
};

}  // namespace vx
