/*
 * Images are encoded into a container one at a time. The request collects mode, channel data and
 * rectangles, checks that its calls come in order, and creates a session for each image; the
 * session drives a pipeline tile by tile, behind a scaler when the sizes differ. The order is
 * Attach, Open, BeginImage, SetRects, CreateSession, then Step, with Configure whenever pixels are
 * wanted, and EndImage. Finish then writes the pair table from the layer fractions. Request,
 * session and pipeline share one writer, which none of the code here deletes.
 */
#include "engine/encode/coding_session.h"

#include "imagemodel/alloc.h"
#include "imagemodel/pair_list.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

// Maps 0..1 onto 0..65535, rounding to nearest: 0.5 gives 32768. The limits are tested before the
// cast because converting an out-of-range double to u16 is undefined.
u16 Scaled(double f) {
  const double v = f * 65535.0 + 0.5;
  if (v <= 0) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<u16>(v);
}

bool HasKey(const CPairList& list, u16 key) {
  for (u32 i = 0; i < list.count(); ++i) {
    u16 k = 0, v = 0;
    if (list.GetAt(i, k, v).ok() && k == key) return true;
  }
  return false;
}

// Keeps the size and drops the position: Rect(10, 20, 40, 100) becomes Rect(0, 0, 30, 80).
Rect AtOrigin(const Rect& r) { return Rect(0, 0, r.Height(), r.Width()); }

}  // namespace

// ---- CCodingSession ----

CCodingSession* CreateCodingSession(CLockedWriter* writer, ColorMode mode) {
  if (mode > 19) return nullptr;
  return New<CCodingSession>(writer);
}

void CCodingSession::SetRects(const Rect& source, const Rect& stored) {
  source_rect_ = source;
  stored_rect_ = stored;
  // Only the sizes count. A stored rectangle that is merely moved needs no scaler.
  scaling_ = source.Width() != stored.Width() || source.Height() != stored.Height() ? 1 : 0;
}

void CCodingSession::SetFormat(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette) {
  color_mode_ = mode;
  extra_count_ = extra_count;
  palette_index_ = palette_index;
  palette_ = palette;
}

// The pipeline goes first because it was given a pointer to the scaler. Both pointers end up null,
// so a repeated call does nothing.
void CCodingSession::ReleasePipeline() {
  delete pipeline_;
  pipeline_ = nullptr;
  if (scaler_ != nullptr) {
    scaler_->Reset();
    delete scaler_;
    scaler_ = nullptr;
  }
}

Status CCodingSession::BuildPipeline() {
  // Building again replaces the earlier objects. An early return below leaves a half-built set in
  // the members, which the next release frees.
  ReleasePipeline();
  pipeline_ = CreatePipeline(PipelineParams{writer_, color_mode_});
  if (pipeline_ == nullptr) return kStatusOutOfMemory;
  pipeline_->SetCodingMethod(coding_method_);
  // The pipeline works relative to the two rectangles.
  pipeline_->SetRects(AtOrigin(source_rect_), AtOrigin(stored_rect_));
  pipeline_->SetFormat(color_mode_, extra_count_, palette_index_, palette_);
  if (scaling_ != 0) {
    const u16 workers = GetProcessorCount() < 2 ? 1 : GetProcessorCount();
    scaler_ = CreateRegionScaler(workers);
    if (scaler_ == nullptr) return kStatusOutOfMemory;
    scaler_->SetMode(scale_mode_);
    // The scaler produces what the pipeline works in, so the pipeline must have its rectangles and
    // format before it is asked for mode, band count and tile size.
    scaler_->SetFormat(pipeline_->GetWorkColorMode(), pipeline_->GetPlainBandCount());
    scaler_->SetWorkerParams(kTilingByCaller, kChannelsInTurn);
    scaler_->SetRect(pipeline_->GetTileSize());
    const Rect stored = AtOrigin(stored_rect_);
    if (Status s = scaler_->Render(AtOrigin(source_rect_), stored, stored, Rect()); s.failed()) return s;
    pipeline_->SetRegionScaler(scaler_, 0);
  }
  // Starting comes after the scaler is connected, and the step and tile counts for the progress
  // total are read after that.
  if (Status s = pipeline_->Start(); s.failed()) return s;
  steps_per_tile_ = pipeline_->StepsPerTile();
  // The product is formed in 64 bits and capped at the u32 limit. The added 1 stays open until the
  // end: 12 tiles of 10 steps give 121.
  const u64 total = static_cast<u64>(pipeline_->GetTileCount()) * steps_per_tile_ + 1;
  progress_total_ = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(total);
  return kStatusOk;
}

Status CCodingSession::BeginImage(const ChannelDataBlock& block, u32 k, u32 sequence_value) {
  if (pipeline_ == nullptr) return kStatusNoSession;
  image_index_ = k;
  pipeline_->SetImageIndex(k);
  ImageInfo info;
  // The container records the stored rectangle with its real position, unlike the pipeline, which
  // works from the origin.
  info.rect = stored_rect_;
  info.part_count = pipeline_->GetTileCount();
  info.block.Assign(block);
  info.palette_index = static_cast<i32>(palette_index_);
  info.per_image_value = sequence_value;
  info.availability = 0.0f;
  // The image's entry is written before its first tile is selected. It includes the tile count, so
  // the pipeline has to be built by then.
  if (Status s = writer_->SetImageInfo(k, info); s.failed()) return s;
  return SelectTile(0);
}

Status CCodingSession::SelectTile(u32 tile) {
  tile_index_ = tile;
  const Status r = pipeline_->SelectTile(tile);
  wanted_ = pipeline_->GetSourceRect();
  // The pipeline's stage value is taken over as the session's state, so the two sets of constants
  // must agree.
  state_ = pipeline_->GetState();
  // A failed selection leaves the session busy, so the next Step reaches the pipeline again
  // instead of returning at once.
  if (r.failed()) state_ = kSessionBusy;
  return r;
}

Status CCodingSession::SetViews(const ImageView& colour, const ImageView& extra) {
  // Views offered at any other time are ignored and reported as success. The state changes only
  // after the pipeline accepts them, so refused views can be offered again.
  if (state_ != kSessionNeedsPixels) return kStatusOk;
  if (Status s = pipeline_->SetViews(colour, extra); s.failed()) return s;
  state_ = kSessionBusy;
  return kStatusOk;
}

Status CCodingSession::Step() {
  if (state_ != kSessionBusy || pipeline_ == nullptr) return kStatusOk;
  switch (pipeline_->GetState()) {
    case kStageNeedsPixels:
      state_ = kSessionNeedsPixels;
      return kStatusOk;
    case kStageBusy:
      return pipeline_->Step();
    // The current tile is complete. It is closed before the next is selected; with three tiles,
    // index 2 is the last and leads to the done state.
    default: {
      if (Status s = pipeline_->Finish(); s.failed()) return s;
      if (tile_index_ + 1 < pipeline_->GetTileCount()) {
        const Status s = SelectTile(tile_index_ + 1);
        // A failed selection is retried by the next step.
        if (s.failed()) tile_index_ -= 1;
        return s;
      }
      state_ = kSessionDone;
      return kStatusOk;
    }
  }
}

u32 CCodingSession::Progress() const {
  // Progress stays below the total even at the end. With 12 tiles of 10 steps, four steps into
  // tile 3 is 34 and a finished session reports 120.
  if (state_ == kSessionDone) return progress_total_ - 1;
  const u64 p = (pipeline_ != nullptr ? pipeline_->Progress() : 0) + static_cast<u64>(steps_per_tile_) * tile_index_;
  return p >= progress_total_ ? progress_total_ - 1 : static_cast<u32>(p);
}

// ---- CEncodeRequest ----

Status CEncodeRequest::Attach(CLockedWriter* writer) {
  writer_ = writer;
  // A new writer starts from nothing: Open, BeginImage and SetRects are all needed again.
  opened_ = image_begun_ = rects_set_ = finished_ = 0;
  return kStatusOk;
}

Status CEncodeRequest::Open(u32 sequence_flag, u32 sequence_value) {
  if (writer_ == nullptr) return kStatusNoWriter;
  last_image_ = 0;
  // This flag is needed because last_image_ = 0 could mean either that no image exists yet or that
  // image 0 is stored.
  first_image_ = 1;
  opened_ = 1;
  ContainerHeader h;
  h.version = kFormatVersion;
  h.sequence_flag = sequence_flag;
  h.sequence_value = sequence_value;
  return writer_->SetHeader(h);
}

Status CEncodeRequest::BeginImage(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette) {
  if (writer_ == nullptr) return kStatusNoWriter;
  // Palettes have to be in the writer before an image refers to them. The test precedes all
  // assignments, so a refused call leaves the earlier format in place.
  if ((mode == 12 || mode == 13) &&
      (palette_index == 0xFFFFFFFF || palette_index >= writer_->GetPaletteCount()))
    return kStatusPaletteNotInFile;
  color_mode_ = mode;
  extra_count_ = extra_count;
  palette_index_ = palette_index;
  palette_ = palette;
  channel_data_.Release();
  channel_data_.kind = KindOfColorMode(mode);
  channel_data_.count = static_cast<u8>(extra_count);
  // An image whose channel data is never loaded must not inherit the sizes of the one before.
  for (u32& s : channel_data_.sizes) s = 0;
  image_begun_ = 1;
  return kStatusOk;
}

Status CEncodeRequest::AddChannelData(const u32* sizes, CByteStream* stream) {
  if (writer_ == nullptr) return kStatusNoWriter;
  if (image_begun_ == 0) return kStatusNoImageBegun;
  // Without extra channels there is nothing to load, and the stream is left unread.
  if (extra_count_ == 0) return kStatusOk;
  return channel_data_.Load(sizes, stream);
}

Status CEncodeRequest::SetRects(const Rect& source, const Rect& stored, u32 sequence_value) {
  if (writer_ == nullptr) return kStatusNoWriter;
  source_rect_ = source;
  stored_rect_ = stored;
  sequence_value_ = sequence_value;
  rects_set_ = 1;
  return kStatusOk;
}

Status CEncodeRequest::CreateSession(u32 image, Rect* wanted) {
  // Cleared before the checks, so even a refused call withholds the output until an image is
  // finished again.
  finished_ = 0;
  if (writer_ == nullptr) return kStatusNoWriter;
  if (opened_ == 0) return kStatusNotOpened;
  if (image_begun_ == 0) return kStatusNoImageBegun;
  if (rects_set_ == 0) return kStatusNoRects;
  // Images are numbered from 0 without gaps: after image 1, only 2 is accepted.
  if (first_image_ != 0 ? image != 0 : image != last_image_ + 1) return kStatusImageOutOfOrder;
  delete session_;
  session_ = CreateCodingSession(writer_, color_mode_);
  if (session_ == nullptr) return kStatusOutOfMemory;
  session_->SetRects(source_rect_, stored_rect_);
  session_->SetCodingMethod(coding_method_);
  session_->SetScaleMode(scale_mode_);
  session_->SetFormat(color_mode_, extra_count_, palette_index_, palette_);
  // BuildPipeline reads the settings made above, and BeginImage needs the pipeline that it
  // creates.
  if (Status s = session_->BuildPipeline(); s.failed()) return s;
  if (Status s = session_->BeginImage(channel_data_, image, sequence_value_); s.failed()) return s;
  // The order advances only once the session stands.
  first_image_ = 0;
  last_image_ = image;
  *wanted = session_->GetRect();
  return kStatusOk;
}

Status CEncodeRequest::Configure(const ImageView& colour, const ImageView& extra) {
  if (writer_ == nullptr) return kStatusNoWriter;
  if (session_ == nullptr) return kStatusNoSession;
  return session_->SetViews(colour, extra);
}

// Does one unit of work. A filled rectangle asks the caller to pass those pixels to Configure;
// otherwise it is empty. The step that completes the last tile does not yet report the end: one
// more call runs the session's Finish and sets the flag.
Status CEncodeRequest::Step(Rect* wanted, u32* finished) {
  if (writer_ == nullptr) return kStatusNoWriter;
  if (session_ == nullptr) return kStatusNoSession;
  *wanted = Rect();
  Status s = kStatusOk;
  switch (session_->GetState()) {
    case kSessionNeedsPixels:
      *wanted = session_->GetRect();
      break;
    case kSessionBusy:
      s = session_->Step();
      break;
    default:
      s = session_->Finish();
      if (s.ok()) finished_ = 1;
      break;
  }
  *finished = finished_;
  return s;
}

Status CEncodeRequest::EndImage() {
  if (writer_ == nullptr) return kStatusNoWriter;
  if (session_ == nullptr) return kStatusNoSession;
  delete session_;
  session_ = nullptr;
  // The next image needs its own rectangles, while the format from BeginImage stays valid. The
  // finished flag also stays, so output can still be read after this call.
  rects_set_ = 0;
  return kStatusOk;
}

Status CEncodeRequest::BytesReady(u32* n) {
  *n = 0;
  if (writer_ == nullptr) return kStatusNoWriter;
  if (finished_ == 0) return kStatusNoImageFinished;
  return writer_->GetSize(n);
}

Status FillPairTable(u16 layers, u32 method, const float* fractions, CPairList* list) {
  static constexpr double kScales[5] = {1.0, 0.8, 0.5, 0.2, 0.1};
  const auto two_layers = [list] {
    if (Status s = list->Insert(65535, 65535); s.failed()) return s;
    return list->Insert(0, 65469);
  };
  // Two layers or fewer must leave here, since the unsigned subtraction below would give zero or
  // wrap round.
  if (layers <= 2 || method > 1) return two_layers();
  const u32 k = method == 0 ? layers - 2u : layers - 1u;
  const u32 count = k < 5 ? k : 5;
  for (u32 i = 0; i < count; ++i) {
    const u16 key = Scaled(fractions[k - i]);
    // The fallback is possible only in the first round, while the list is still empty, so its two
    // pairs never mix with others.
    if (i == 0 && key == 0) return two_layers();
    // The larger scale stands for a data fraction already listed; a layer
    // that ends at no data is left out.
    if (key == 0 || HasKey(*list, key)) continue;
    if (Status s = list->Insert(key, Scaled(kScales[i])); s.failed()) return s;
  }
  return list->Insert(0, 0);
}

Status CEncodeRequest::Finish() {
  if (writer_ == nullptr) return kStatusNoWriter;
  u16 layers = 0;
  if (Status s = writer_->GetLayerCount(&layers); s.failed()) return s;
  CPairList* list = New<CPairList>();
  if (list == nullptr) return kStatusOutOfMemory;
  // Both the copy and the layer count passed on are capped at the array's length, which keeps
  // FillPairTable's indexes inside it.
  float fractions[kMaxLevelLayers] = {};
  for (u16 k = 0; k < layers && k < kMaxLevelLayers; ++k) fractions[k] = writer_->GetLayerFraction(k);
  const u16 usable = layers < kMaxLevelLayers ? layers : kMaxLevelLayers;
  if (Status s = FillPairTable(usable, coding_method_, fractions, list); s.failed()) {
    delete list;
    return s;
  }
  // The list is freed here only if filling it fails; from this call on it is left to the writer.
  return writer_->SetPairTable(list);
}

Status CEncodeRequest::ReadOutput(CByteStream* sink, u32* n) {
  if (writer_ == nullptr) {
    *n = 0;
    return kStatusNoWriter;
  }
  // Output is held back until an image has finished, and the count is zeroed so that the caller
  // does not act on an old value.
  if (finished_ == 0) {
    *n = 0;
    return kStatusNoImageFinished;
  }
  return writer_->ReadOutput(sink, n);
}

// Forgets the writer without deleting it and leaves the session alone. Afterwards the calls that
// need a writer are refused until Attach.
void CEncodeRequest::Clear() {
  writer_ = nullptr;
  opened_ = image_begun_ = rects_set_ = finished_ = 0;
}

void CEncodeRequest::DropSession() {
  delete session_;
  session_ = nullptr;
  Clear();
}

}  // namespace vx
