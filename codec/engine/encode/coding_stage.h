// Coding stages: turn the pixels of one tile into one part of the file.
// CCodingStage converts to its working mode, scales when the stored size
// differs, pads to a multiple of 8, runs the reversible wavelet transform
// and the coefficient bit-plane coder; CIndexedCodingStage codes palette
// indices with the deflate channel coder.
#pragma once

#include "engine/encode/pipeline_stage.h"
#include "format/coding/coef_plane_coder.h"
#include "format/coding/deflate_channel_coder.h"
#include "format/coding/lifting_filter.h"
#include "format/coding/wavelet_transform.h"
#include "imagemodel/pixel_converter.h"
#include "scaling/plane_filter.h"
#include "scaling/tile_grid.h"

namespace vx {

inline constexpr u32 kTileExtent = 256;

// Start of a stage for a ColorMode it does not code (mapped to -18006).
inline constexpr u32 kStatusModeNotCoded = 13;

// Working ColorMode of the wavelet stage for an image mode, and the mode
// its extra channels are converted from; false for a mode it refuses.
bool WorkModeOf(ColorMode mode, ColorMode* work, ColorMode* extra_source);

// Moves shares of bytes between neighbouring quality layers of the first
// three channels (images of ColorMode 17): the factors times the integer
// size, computed in double and truncated toward zero.
void ShapeLayerSizes(u16 channel, u16 count, u32* sizes);

class CCodingStage : public CPipelineStage {
 public:
  explicit CCodingStage(CLockedWriter* writer);
  ~CCodingStage() override;

  u32 GetState() const override;
  u32 GetTileCount() const override { return tiles_.Count(); }
  Rect GetLargestSourceRect() const override;
  Rect GetTileSize() const override { return tiles_.TileSize(); }
  u32 Progress() const override { return state_ == kIdle ? kIdle : state_; }
  u32 StepsPerTile() const override { return 8; }
  ColorMode GetWorkColorMode() const override { return work_mode_; }
  u16 GetPlainBandCount() const override;
  void SetRects(const Rect& source, const Rect& stored) override;
  void SetFormat(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette) override;
  Status Start() override;
  void Stop() override;
  Status SelectTile(u32 tile) override;
  Status SetViews(const ImageView& colour, const ImageView& extra) override;
  Status Step() override;

  u32 state() const { return state_; }
  u32 padded_width() const { return padded_width_; }
  u32 padded_height() const { return padded_height_; }
  const CCoefPlaneCoder& coder() const { return coder_; }

  static constexpr u32 kIdle = 7;

 private:
  Status Convert();
  Status Scale();
  Status Code();

  u32 state_ = kIdle;
  ColorMode work_mode_ = 2;
  ColorMode extra_source_mode_ = 0;
  CPlanarBuffer scale_buffer_;
  ImageView scale_view_;
  u32 padded_width_ = 0;
  u32 padded_height_ = 0;
  u32 not_aligned_ = 0;
  CPlanarBuffer code_buffer_;
  ImageView code_view_;
  CTileGrid tiles_{kTileExtent, kTileExtent};
  const CPlaneFilter* filler_ = nullptr;
  CPixelConverter* colour_converter_ = nullptr;
  CPixelConverter* extra_converter_ = nullptr;
  CLiftingFilter filter_;
  CWaveletTransform transform_{&filter_};
  CCoefPlaneCoder coder_;
  u32 lowest_plane_[kMaxChannels] = {};
};

class CIndexedCodingStage : public CPipelineStage {
 public:
  explicit CIndexedCodingStage(CLockedWriter* writer) : CPipelineStage(writer) {}
  ~CIndexedCodingStage() override;

  u32 GetState() const override;
  u32 GetTileCount() const override { return tiles_.Count(); }
  Rect GetLargestSourceRect() const override;
  Rect GetTileSize() const override { return tiles_.TileSize(); }
  u32 Progress() const override { return state_ == kIdle ? kIdle : state_; }
  u32 StepsPerTile() const override { return 7; }
  ColorMode GetWorkColorMode() const override { return 16; }
  u16 GetPlainBandCount() const override { return extra_count_; }
  void SetRects(const Rect& source, const Rect& stored) override;
  Status Start() override;
  void Stop() override;
  Status SelectTile(u32 tile) override;
  Status SetViews(const ImageView& colour, const ImageView& extra) override;
  Status Step() override;

  u32 state() const { return state_; }

  static constexpr u32 kIdle = 6;

 private:
  Status Copy();
  Status ScaleAndReindex();
  Status Code();

  u32 state_ = kIdle;
  CPixelConverter* to_rgb_ = nullptr;
  CPlanarBuffer scale_source_buffer_;
  ImageView scale_source_view_;
  CPlanarBuffer scaled_buffer_;
  ImageView scaled_view_;
  CPixelConverter* to_index_ = nullptr;
  u32 padded_width_ = 0;
  u32 padded_height_ = 0;
  u32 not_aligned_ = 0;
  CPlanarBuffer code_buffer_;
  ImageView code_view_;
  CTileGrid tiles_{kTileExtent, kTileExtent};
  const CPlaneFilter* filler_ = nullptr;
  CDeflateChannelCoder coder_;
};

}  // namespace vx
