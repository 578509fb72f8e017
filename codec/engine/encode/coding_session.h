// The encode request (what the caller declared for the current image, the
// order of the calls, the pair table at the end) and the coding session
// that walks one image's tiles through the pipeline.
#pragma once

#include "engine/encode/pipeline_stage.h"
#include "format/container/locked_container.h"
#include "imagemodel/channel_data_block.h"
#include "imagemodel/geometry.h"
#include "imagemodel/palette.h"
#include "imagemodel/types.h"
#include "scaling/region_scaler.h"

namespace vx {

// Internal statuses of the request.
inline constexpr u32 kStatusNoWriter = 10;
inline constexpr u32 kStatusPaletteNotInFile = 11;
inline constexpr u32 kStatusNotOpened = 12;
inline constexpr u32 kStatusNoImageBegun = 13;
inline constexpr u32 kStatusNoRects = 14;
inline constexpr u32 kStatusImageOutOfOrder = 15;
inline constexpr u32 kStatusNoSession = 16;
inline constexpr u32 kStatusNoImageFinished = 17;

inline constexpr u32 kSessionNeedsPixels = 0;
inline constexpr u32 kSessionBusy = 1;
inline constexpr u32 kSessionDone = 2;

class CCodingSession {
 public:
  explicit CCodingSession(CLockedWriter* writer) : writer_(writer) {}
  CCodingSession(const CCodingSession&) = delete;
  CCodingSession& operator=(const CCodingSession&) = delete;
  // Deletes the pipeline (joining its workers) and the scaler.
  ~CCodingSession() { ReleasePipeline(); }

  u32 GetState() const { return state_; }
  // The pixels the current tile needs, relative to the source rectangle.
  const Rect& GetRect() const { return wanted_; }
  Rect GetPipelineRect() const { return pipeline_ != nullptr ? pipeline_->GetLargestSourceRect() : Rect(); }
  u32 Progress() const;
  u32 ProgressTotal() const { return progress_total_; }

  void SetRects(const Rect& source, const Rect& stored);
  void SetCodingMethod(u32 method) { coding_method_ = method; }
  void SetScaleMode(u32 mode) { scale_mode_ = mode; }
  void SetFormat(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette);
  Status BuildPipeline();
  void ReleasePipeline();
  // Describes image k to the writer (stored rectangle, one part per tile,
  // the extra channels' data) and selects tile 0.
  Status BeginImage(const ChannelDataBlock& block, u32 k, u32 sequence_value);
  Status SetViews(const ImageView& colour, const ImageView& extra);
  Status Step();
  Status Finish() { return kStatusOk; }

  CPipelineStage* pipeline() const { return pipeline_; }
  u32 tile_index() const { return tile_index_; }

 private:
  Status SelectTile(u32 tile);

  CLockedWriter* writer_;
  u32 coding_method_ = 0;
  u32 scale_mode_ = 0;
  Rect source_rect_;
  Rect stored_rect_;
  ColorMode color_mode_ = 0;
  u32 palette_index_ = 0xFFFFFFFF;
  Palette* palette_ = nullptr;
  u16 extra_count_ = 0;
  u32 state_ = kSessionDone;
  u32 image_index_ = 0;
  u32 tile_index_ = 0;
  Rect wanted_;
  u32 scaling_ = 0;
  CRegionScaler* scaler_ = nullptr;
  u32 steps_per_tile_ = 0;
  u32 progress_total_ = 1;
  CPipelineStage* pipeline_ = nullptr;
};

// A new session bound to the writer; null for a ColorMode above 19 or when
// memory is short.
CCodingSession* CreateCodingSession(CLockedWriter* writer, ColorMode mode);

class CEncodeRequest {
 public:
  CEncodeRequest() = default;
  CEncodeRequest(const CEncodeRequest&) = delete;
  CEncodeRequest& operator=(const CEncodeRequest&) = delete;
  ~CEncodeRequest() { DropSession(); }

  Status Attach(CLockedWriter* writer);
  bool IsOpen() const { return writer_ != nullptr; }
  Status Open(u32 sequence_flag, u32 sequence_value);
  Status BeginImage(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette);
  Status AddChannelData(const u32* sizes, CByteStream* stream);
  Status SetRects(const Rect& source, const Rect& stored, u32 sequence_value);
  Status CreateSession(u32 image, Rect* wanted);
  Status Configure(const ImageView& colour, const ImageView& extra);
  Status Step(Rect* wanted, u32* finished);
  u32 Progress() const { return session_ != nullptr ? session_->Progress() : 0; }
  u32 ProgressTotal() const { return session_ != nullptr ? session_->ProgressTotal() : 1; }
  Rect GetLargestRegion() const { return session_ != nullptr ? session_->GetPipelineRect() : Rect(); }
  Status EndImage();
  Status BytesReady(u32* n);
  // Writes the pair table.
  Status Finish();
  Status ReadOutput(CByteStream* sink, u32* n);
  void Clear();
  void DropSession();

  void SetCodingMethod(u32 method) { coding_method_ = method; }
  void SetScaleMode(u32 mode) { scale_mode_ = mode; }
  u32 coding_method() const { return coding_method_; }
  bool opened() const { return opened_ != 0; }
  bool finished() const { return finished_ != 0; }
  CCodingSession* session() const { return session_; }

 private:
  u32 coding_method_ = 0;
  u32 scale_mode_ = 0;
  u32 opened_ = 0;
  u32 image_begun_ = 0;
  u32 rects_set_ = 0;
  u32 last_image_ = 0;
  u32 first_image_ = 0;
  CLockedWriter* writer_ = nullptr;
  CCodingSession* session_ = nullptr;
  u32 finished_ = 0;
  Rect source_rect_;
  Rect stored_rect_;
  ColorMode color_mode_ = 0;
  u32 palette_index_ = 0xFFFFFFFF;
  Palette* palette_ = nullptr;
  u16 extra_count_ = 0;
  ChannelDataBlock channel_data_;
  u32 sequence_value_ = 0;
};

// The pair table of a file of `layers` quality layers coded with the
// method: (key, value) pairs of data fraction to scale, both as 0 .. 65535.
// fractions[k]: the share of the layer bytes in layers 0 .. k. A candidate
// whose key is already present, or (after the first) whose key is 0, is
// skipped; a first key of 0 gives the table of two layers.
Status FillPairTable(u16 layers, u32 method, const float* fractions, CPairList* list);

}  // namespace vx
