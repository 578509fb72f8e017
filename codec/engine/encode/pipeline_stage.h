// The encoder's coding pipeline: a stage codes one tile of the stored image
// at a time into one part of the file. With one processor the pipeline is a
// single coding stage on the caller's thread; with more, a composite hands
// the tiles to one worker thread per processor.
//
// Tiles, wanted regions and part rectangles are relative to the stored
// rectangle: the grid runs over (0, 0, height, width) of it.
#pragma once

#include <atomic>

#include "format/container/locked_container.h"
#include "imagemodel/alloc.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/palette.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/system.h"
#include "imagemodel/types.h"
#include "scaling/region_scaler.h"

namespace vx {

// State of a stage as the session sees it.
inline constexpr u32 kStageNeedsPixels = 0;
inline constexpr u32 kStageBusy = 1;
inline constexpr u32 kStageIdle = 2;

// A composite asked for a tile with no idle worker left.
inline constexpr u32 kStatusStageBusy = 30;

// Colour channels a stage codes for a ColorMode (differs from
// ChannelsOfColorMode for 11, 14 and 15).
u16 StageColourChannels(ColorMode mode);

class CPipelineStage {
 public:
  explicit CPipelineStage(CLockedWriter* writer) : writer_(writer) {}
  CPipelineStage(const CPipelineStage&) = delete;
  CPipelineStage& operator=(const CPipelineStage&) = delete;
  // Deletes the streams and frees the layer-size arrays still held.
  virtual ~CPipelineStage();

  virtual u32 GetState() const = 0;
  virtual u32 GetTileCount() const = 0;
  // Pixels the current tile needs, relative to the source rectangle.
  virtual Rect GetSourceRect() const { return tile_source_rect_; }
  virtual Rect GetLargestSourceRect() const = 0;
  virtual Rect GetTileSize() const = 0;
  // Steps done within the current tile.
  virtual u32 Progress() const = 0;
  virtual u32 StepsPerTile() const = 0;
  virtual bool HasColourChannels() const { return colour_channels_ > 0; }
  virtual bool HasExtraChannels() const { return extra_count_ > 0; }
  // ColorMode the region scaler works in, and the bands it carries besides
  // that mode's colour channels.
  virtual ColorMode GetWorkColorMode() const = 0;
  virtual u16 GetPlainBandCount() const = 0;

  virtual void SetCodingMethod(u32 method) { coding_method_ = method; }
  virtual void SetRegionScaler(CRegionScaler* scaler, u16 worker) {
    scaler_ = scaler;
    worker_index_ = worker;
  }
  virtual void SetImageIndex(u32 index) { image_index_ = index; }
  virtual void SetRects(const Rect& source, const Rect& stored);
  virtual void SetFormat(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette);

  virtual Status Start() = 0;
  virtual void Stop() = 0;
  virtual Status SelectTile(u32 tile) {
    tile_index_ = tile;
    return kStatusOk;
  }
  // The pixels of GetSourceRect: views whose top-left is that region's first
  // pixel. An empty view stands for absent channels.
  virtual Status SetViews(const ImageView& colour, const ImageView& extra) {
    colour_view_ = colour;
    extra_view_ = extra;
    return kStatusOk;
  }
  virtual Status Step() = 0;
  virtual Status Finish() { return kStatusOk; }

  void ForgetStreams();
  void ForgetLayerSizes();
  void DeleteStreams();
  void FreeLayerSizes();

  ColorMode color_mode() const { return color_mode_; }
  u16 colour_channels() const { return colour_channels_; }
  u16 extra_count() const { return extra_count_; }
  u16 channels() const { return channels_; }
  bool scaling() const { return scaling_ != 0; }
  const Rect& source_rect() const { return source_rect_; }
  const Rect& stored_rect() const { return stored_rect_; }

 protected:
  // Hands the coded tile to the writer: its description and one stream per
  // channel. Once the data are handed over the writer owns the streams,
  // whatever it answers, and the layer-size arrays are freed; a failed
  // description keeps both for a retry.
  Status WritePart(const Rect& tile, u32 coded_width, u32 coded_height, u16 coding, u16 leading);
  // Fresh streams for every channel (leftovers of a failed try freed first).
  Status MakeStreams();
  // Layer counts and sizes of the coder's last run.
  template <typename Coder>
  Status TakeLayers(const Coder& coder);

  CLockedWriter* writer_ = nullptr;
  u32 coding_method_ = 0;
  Rect source_rect_;
  Rect stored_rect_;
  ColorMode color_mode_ = 0;
  u32 palette_index_ = 0xFFFFFFFF;
  Palette* palette_ = nullptr;
  u16 colour_channels_ = 0;
  u16 extra_count_ = 0;
  u16 channels_ = 0;
  u32 image_index_ = 0;
  u32 tile_index_ = 0;
  Rect tile_source_rect_;
  Rect tile_rect_;
  ImageView colour_view_;
  ImageView extra_view_;
  u32 scaling_ = 0;
  CRegionScaler* scaler_ = nullptr;
  u16 worker_index_ = 0;
  CByteStream* streams_[kMaxChannels] = {};
  u16 layer_counts_[kMaxChannels] = {};
  u32* layer_sizes_[kMaxChannels] = {};
};

template <typename Coder>
Status CPipelineStage::TakeLayers(const Coder& coder) {
  FreeLayerSizes();
  if (Status s = coder.GetLayerCounts(layer_counts_); s.failed()) return s;
  for (u16 c = 0; c < channels_; ++c) {
    layer_sizes_[c] = NewArray<u32>(layer_counts_[c]);
    if (layer_sizes_[c] == nullptr) {
      FreeLayerSizes();
      return kStatusOutOfMemory;
    }
  }
  return coder.GetLayerSizes(layer_sizes_);
}

// What a pipeline is built for: the session's writer and the image's mode.
struct PipelineParams {
  CLockedWriter* writer = nullptr;
  ColorMode color_mode = 0;
};

// CIndexedCodingStage for ColorMode 12 and 13, CCodingStage otherwise; null
// when memory is short.
CPipelineStage* CreateCodingStage(const PipelineParams& params);
// One coding stage below two processors, else a composite over one threaded
// stage per processor; null when memory is short.
CPipelineStage* CreatePipeline(const PipelineParams& params);

}  // namespace vx
