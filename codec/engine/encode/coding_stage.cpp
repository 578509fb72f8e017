/*
 * Turns the pixels of one tile at a time into coded streams and writes them as a container part,
 * advancing by one stage per Step call. CCodingStage converts colour to a work mode, scales if
 * asked, pads to multiples of 8, transforms and codes in layers; CIndexedCodingStage does the like
 * for palette indices, without the transform. The stages of a tile hand pixels on through buffers
 * that Start allocates from the tile size. Rectangles, format and any scaler must be set before
 * Start; then each tile takes SelectTile, SetViews and Steps until the state is idle.
 */
#include "engine/encode/coding_stage.h"

#include <cstring>

#include "imagemodel/alloc.h"
#include "imagemodel/converter_factory.h"

namespace vx {
namespace {

// 85 gives 88 and 88 stays 88.
u32 RoundUp8(i32 v) { return (static_cast<u32>(v) + 7u) & ~7u; }

// The view's channels first .. first + count - 1.
ImageView Channels(const ImageView& v, u16 first, u16 count) {
  u16 list[kMaxChannels];
  for (u16 c = 0; c < count && c < kMaxChannels; ++c) list[c] = static_cast<u16>(first + c);
  ImageView out;
  out.InitChannels(v, count, list);
  return out;
}

// A converter the factory has: not its do-nothing one, not null.
bool Usable(const CPixelConverter* c) { return c != nullptr && c != GetNullConverter(); }

// Deletes transient converters alone; others are not the stage's to delete. Clearing the pointer
// lets Stop run twice, as it does when the destructor follows an explicit Stop.
void DropConverter(CPixelConverter*& c) {
  if (c != nullptr && c->IsTransient()) delete c;
  c = nullptr;
}

// Some converters must learn both rectangles first, so Prepare comes before the conversion when
// the converter asks for it.
Status RunConverter(CPixelConverter* c, const ImageView& source, const ImageView& target) {
  if (c->NeedsPrepare()) {
    if (Status s = c->Prepare(source.rect, target.rect); s.failed()) return s;
  }
  return c->ConvertImages(source, target);
}

// Drives the region scaler's worker through one tile: source and target when
// it asks for them, until it reports the tile done.
Status RunScaler(CRegionScaler* scaler, u16 worker, const ImageView& source, const ImageView& target) {
  for (;;) {
    u32 state = kWorkerBusy;
    if (Status s = scaler->Step(&state, worker); s.failed()) return s;
    Status s = kStatusOk;
    // Having nothing to do also ends the tile. Any other state goes round again, after handing
    // over a view if one was asked for.
    if (state == kWorkerIdle || state == kWorkerNothingToDo) return kStatusOk;
    if (state == kWorkerWantsSource) s = scaler->SetSource(source, worker);
    if (state == kWorkerWantsTarget) s = scaler->SetTarget(target, worker);
    if (s.failed()) return s;
  }
}

// 12-bit samples held in 16 bits: values above 4095 become 4095.
void Clamp12(const ImageView& v) {
  for (u16 c = 0; c < v.channel_count; ++c)
    for (i32 y = 0; y < v.rect.Height(); ++y) {
      u8* row = v.SampleAddress(c, 0, y);
      for (i32 x = 0; x < v.rect.Width(); ++x) {
        u16 s;
        // The row is addressed as bytes; memcpy reads a 16-bit sample from it without alignment or
        // aliasing trouble.
        std::memcpy(&s, row + 2 * x, 2);
        if (s > 4095) {
          s = 4095;
          std::memcpy(row + 2 * x, &s, 2);
        }
      }
    }
}

// Row 0 serves channel 0, row 1 channels 1 and 2. Column i belongs to the boundary i layers below
// the top: a positive factor moves that share of the lower layer up, a negative one moves that
// share of the upper layer down, and 0 leaves the boundary alone.
constexpr double kShapeFactors[2][5] = {{0.0, -0.25, 0.15, 0.0, 0.8}, {0.5, -0.35, 0.15, 0.0, 0.8}};

}  // namespace

// Gives the mode the colour channels are coded in and the mode the extra channels arrive in. Mode
// 16, for example, works in 10 with extras in 0. For a mode this stage does not code it returns
// false and leaves both outputs untouched, so the caller must supply its own values.
bool WorkModeOf(ColorMode mode, ColorMode* work, ColorMode* extra_source) {
  switch (mode) {
    case 0: case 6: case 17: case 19:
      *work = 2;
      *extra_source = 0;
      return true;
    case 7:
      *work = 4;
      *extra_source = 4;
      return true;
    case 14: case 15: case 16:
      *work = 10;
      *extra_source = 0;
      return true;
    default:
      return false;
  }
}

// Moves bytes between neighbouring layers from the top down, in place, so each move sees the
// result of the one before. The sum never changes, which keeps the sizes in step with the stream.
// Channel 0 with sizes 100, 200, 400: the top boundary has factor 0, the next has -0.25 and moves
// 50 down, giving 150, 150, 400.
void ShapeLayerSizes(u16 channel, u16 count, u32* sizes) {
  if (channel > 2 || count < 2) return;
  const double* f = kShapeFactors[channel == 0 ? 0 : 1];
  for (u32 i = 0; i < 5; ++i) {
    // Boundary i needs layer count - 2 - i to exist; stopping here keeps the unsigned index from
    // wrapping.
    if (count < 2 + i) break;
    const u32 j = count - 1u - i;
    if (f[i] > 0) {
      const u32 m = static_cast<u32>(f[i] * static_cast<double>(sizes[j - 1]));
      sizes[j] += m;
      sizes[j - 1] -= m;
    } else if (f[i] < 0) {
      const u32 m = static_cast<u32>(-f[i] * static_cast<double>(sizes[j]));
      sizes[j] -= m;
      sizes[j - 1] += m;
    }
  }
}

// ---- CCodingStage ----

CCodingStage::CCodingStage(CLockedWriter* writer) : CPipelineStage(writer) {}

// Stop leaves the coder's memory alone, so it is freed here.
CCodingStage::~CCodingStage() {
  Stop();
  coder_.Free();
}

u32 CCodingStage::GetState() const {
  if (state_ == 0) return kStageNeedsPixels;
  return state_ == kIdle ? kStageIdle : kStageBusy;
}

Rect CCodingStage::GetLargestSourceRect() const {
  if (scaling_ == 0) return tiles_.TileSize();
  return scaler_ != nullptr ? scaler_->GetSourceTileSize() : Rect();
}

// The colour channels count as plain bands when the work mode has no channels of its own. This
// relies on the work mode chosen by SetFormat.
u16 CCodingStage::GetPlainBandCount() const {
  return static_cast<u16>(extra_count_ + (ChannelsOfColorMode(work_mode_) == 0 ? ChannelsOfColorMode(color_mode_) : 0));
}

void CCodingStage::SetRects(const Rect& source, const Rect& stored) {
  CPipelineStage::SetRects(source, stored);
  // The tile grid starts at 0, 0 whatever the stored rectangle's position; only its size matters
  // here.
  tiles_.SetRect(Rect(0, 0, stored.Height(), stored.Width())).Ignore();
}

void CCodingStage::SetFormat(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette) {
  CPipelineStage::SetFormat(mode, extra_count, palette_index, palette);
  if (!WorkModeOf(mode, &work_mode_, &extra_source_mode_)) {
    // Keeps the work mode defined for a mode that cannot be coded. Start checks the mode again and
    // refuses it there, since this method cannot report a status.
    work_mode_ = 2;
    extra_source_mode_ = 0;
  }
}

Status CCodingStage::Start() {
  ColorMode work = 0, extra_source = 0;
  if (!WorkModeOf(color_mode_, &work, &extra_source) || channels_ == 0) return kStatusModeNotCoded;
  const Rect tile = tiles_.TileSize();
  const u32 pw = RoundUp8(tile.Width()), ph = RoundUp8(tile.Height());
  const i16 bits = BitsOfColorMode(work_mode_);
  code_buffer_.SetPlaneCount(channels_);
  code_buffer_.SetBits(bits);
  // Each plane holds one padded tile: 65536 samples for a tile of 256 by 256.
  code_buffer_.SetAllCounts(pw * ph);
  if (Status s = code_buffer_.Allocate(); s.failed()) return s;
  if (scaling_ != 0) {
    // The scaler is supplied from outside and must be in place before Start; Stop forgets it
    // without deleting it.
    if (scaler_ == nullptr) return kStatusOutOfMemory;
    const Rect r = scaler_->GetSourceTileSize();
    // The product is taken in 64 bits because the buffer's count has 32: 70000 by 70000 is
    // 4900000000 and would wrap to a buffer far too small.
    u64 count = static_cast<u64>(r.Width()) * static_cast<u64>(r.Height());
    if (count > 0xFFFFFFFFu) return kStatusOutOfMemory;
    scale_buffer_.SetPlaneCount(channels_);
    scale_buffer_.SetBits(bits);
    scale_buffer_.SetAllCounts(static_cast<u32>(count));
    if (Status s = scale_buffer_.Allocate(); s.failed()) return s;
  }
  if (colour_channels_ > 0) {
    // Frees the converter of an earlier Start before the pointer is overwritten.
    DropConverter(colour_converter_);
    colour_converter_ = GetPixelConverter(color_mode_, work_mode_);
    if (!Usable(colour_converter_)) return kStatusOutOfMemory;
  }
  if (extra_count_ > 0) {
    DropConverter(extra_converter_);
    // Extra channels have a converter of their own because their target can differ from the
    // colour's: in mode 16 colour goes to 10 but extras go from 0 to 2.
    extra_converter_ = GetPixelConverter(extra_source_mode_, extra_source_mode_ == 0 ? 2 : extra_source_mode_);
    if (!Usable(extra_converter_)) return kStatusOutOfMemory;
  }
  filler_ = GetPlaneFilter(kPlaneFilterSmoothed);
  if (filler_ == nullptr) return kStatusOutOfMemory;
  if (Status s = transform_.Prepare(pw, ph); s.failed()) return s;
  for (u16 c = 0; c < kMaxChannels; ++c) lowest_plane_[c] = 3;
  if (color_mode_ == 17) lowest_plane_[3] = 2;
  // Size, method and lowest planes are all set before Allocate, which runs once per Start and not
  // per tile.
  coder_.SetSize(pw, ph);
  coder_.SetCodingMethod(coding_method_);
  for (u16 c = 0; c < channels_; ++c) coder_.SetLowestPlane(c, lowest_plane_[c]);
  return coder_.Allocate();
}

void CCodingStage::Stop() {
  code_buffer_.Free();
  scale_buffer_.Free();
  scaler_ = nullptr;
  filler_ = nullptr;
  DropConverter(colour_converter_);
  DropConverter(extra_converter_);
}

Status CCodingStage::SelectTile(u32 tile) {
  tile_index_ = tile;
  tile_rect_ = tiles_.TileRect(tile);
  padded_width_ = RoundUp8(tile_rect_.Width());
  padded_height_ = RoundUp8(tile_rect_.Height());
  // A tile 85 wide is padded to 88 and needs the fill step; one of 256 by 256 skips it.
  not_aligned_ = padded_width_ != static_cast<u32>(tile_rect_.Width()) ||
                         padded_height_ != static_cast<u32>(tile_rect_.Height())
                     ? 1
                     : 0;
  // An empty tile goes straight to idle: no pixels are requested and no part is written for it.
  if (tile_rect_.IsEmpty()) {
    FreeLayerSizes();
    state_ = kIdle;
    return kStatusOk;
  }
  tile_source_rect_ = tile_rect_;
  if (scaling_ != 0) {
    if (scaler_ == nullptr) return kStatusOutOfMemory;
    // The scaler replaces the source rectangle with the area it needs for this tile. Without
    // scaling it stays equal to the tile.
    if (Status s = scaler_->SetTile(&tile_source_rect_, tile_rect_, worker_index_); s.failed()) return s;
  }
  // Set last, so a failed SetTile does not make the stage ask for pixels.
  state_ = 0;
  return kStatusOk;
}

Status CCodingStage::SetViews(const ImageView& colour, const ImageView& extra) {
  // Views offered at any other time are ignored without an error, so a tile in progress keeps its
  // own.
  if (state_ != 0) return kStatusOk;
  colour_view_ = colour;
  extra_view_ = extra;
  // Covers the padded size of this tile, which at the image's edge can be smaller than the buffer.
  code_view_.InitFromBuffer(Rect(0, 0, static_cast<i32>(padded_height_), static_cast<i32>(padded_width_)),
                            &code_buffer_);
  if (scaling_ != 0)
    scale_view_.InitFromBuffer(Rect(0, 0, tile_source_rect_.Height(), tile_source_rect_.Width()),
                               &scale_buffer_);
  state_ = 1;
  return kStatusOk;
}

Status CCodingStage::Convert() {
  // With scaling the converted pixels go to the intermediate buffer first; otherwise straight to
  // where the coder reads them.
  const ImageView& target = scaling_ != 0 ? scale_view_ : code_view_;
  const ImageView t = target.SubView(Rect(0, 0, tile_source_rect_.Height(), tile_source_rect_.Width()));
  if (colour_channels_ > 0) {
    // Colour takes the first channels and the extras follow, the order in which the coder's planes
    // are numbered.
    if (Status s = RunConverter(colour_converter_, colour_view_, Channels(t, 0, colour_channels_)); s.failed())
      return s;
  }
  if (extra_count_ > 0) {
    if (Status s = RunConverter(extra_converter_, extra_view_, Channels(t, colour_channels_, extra_count_));
        s.failed())
      return s;
  }
  // 12-bit grey arrives in 16-bit samples: the coder takes 12 bits.
  if (work_mode_ == 4) Clamp12(t);
  return kStatusOk;
}

Status CCodingStage::Scale() {
  // Leaves out the padding, which the fill step writes afterwards from the tile's own pixels.
  const ImageView target = code_view_.SubView(Rect(0, 0, tile_rect_.Height(), tile_rect_.Width()));
  return RunScaler(scaler_, worker_index_, scale_view_, target);
}

Status CCodingStage::Code() {
  if (Status s = MakeStreams(); s.failed()) return s;
  if (Status s = coder_.Encode(code_view_, streams_); s.failed()) return s;
  if (Status s = TakeLayers(coder_); s.failed()) return s;
  // Runs after the coding, so it changes how the finished bytes are divided among layers and not
  // the bytes themselves.
  if (color_mode_ == 17)
    for (u16 c = 0; c < 3 && c < channels_; ++c) ShapeLayerSizes(c, layer_counts_[c], layer_sizes_[c]);
  return kStatusOk;
}

// Runs one stage and moves on only when it succeeds; after an error the state stays, so the next
// call repeats that stage, with one exception after writing. An unscaled tile of 256 by 256 goes
// 1, 4, 5, 6, idle; one 85 wide also passes 3, and scaling adds 2. Calls in state 0 or idle do
// nothing.
Status CCodingStage::Step() {
  switch (state_) {
    case 1:
      if (Status s = Convert(); s.failed()) return s;
      state_ = scaling_ != 0 ? 2 : not_aligned_ != 0 ? 3 : 4;
      return kStatusOk;
    case 2:
      if (Status s = Scale(); s.failed()) return s;
      state_ = not_aligned_ != 0 ? 3 : 4;
      return kStatusOk;
    case 3:
      if (Status s = filler_->Fill(static_cast<u32>(tile_rect_.Width()), static_cast<u32>(tile_rect_.Height()),
                                   code_view_);
          s.failed())
        return s;
      state_ = 4;
      return kStatusOk;
    case 4:
      if (Status s = transform_.Forward(code_view_); s.failed()) return s;
      state_ = 5;
      return kStatusOk;
    case 5:
      if (Status s = Code(); s.failed()) return s;
      state_ = 6;
      return kStatusOk;
    case 6: {
      const Status s = WritePart(tile_rect_, padded_width_, padded_height_, kCodingWavelet, 1);
      // The writer has the streams now (or refused them): a retry codes again.
      if (s.failed()) {
        // If the sizes or the first stream are still here, the state stays 6 and the next call
        // only writes again.
        if (layer_sizes_[0] == nullptr && streams_[0] == nullptr) state_ = 5;
        return s;
      }
      state_ = kIdle;
      return kStatusOk;
    }
    default:
      return kStatusOk;
  }
}

// ---- CIndexedCodingStage ----

CIndexedCodingStage::~CIndexedCodingStage() {
  Stop();
  coder_.Free();
}

u32 CIndexedCodingStage::GetState() const {
  if (state_ == 0) return kStageNeedsPixels;
  return state_ == kIdle ? kStageIdle : kStageBusy;
}

Rect CIndexedCodingStage::GetLargestSourceRect() const {
  if (scaling_ == 0) return tiles_.TileSize();
  return scaler_ != nullptr ? scaler_->GetSourceTileSize() : Rect();
}

void CIndexedCodingStage::SetRects(const Rect& source, const Rect& stored) {
  CPipelineStage::SetRects(source, stored);
  tiles_.SetRect(Rect(0, 0, stored.Height(), stored.Width())).Ignore();
}

Status CIndexedCodingStage::Start() {
  if ((color_mode_ != 12 && color_mode_ != 13) || channels_ == 0) return kStatusModeNotCoded;
  const Rect tile = tiles_.TileSize();
  const u32 pw = RoundUp8(tile.Width()), ph = RoundUp8(tile.Height());
  code_buffer_.SetPlaneCount(channels_);
  code_buffer_.SetBits(8);
  code_buffer_.SetAllCounts(pw * ph);
  if (Status s = code_buffer_.Allocate(); s.failed()) return s;
  if (scaling_ != 0) {
    // The palette is needed for scaling alone: indices cannot be blended, so they pass through
    // colours and back.
    if (scaler_ == nullptr || palette_ == nullptr) return kStatusOutOfMemory;
    const Rect r = scaler_->GetSourceTileSize();
    const u64 count = static_cast<u64>(r.Width()) * static_cast<u64>(r.Height());
    if (count > 0xFFFFFFFFu) return kStatusOutOfMemory;
    // Three colour planes stand in for the one index plane, so two extra channels need 5 planes
    // here but 3 in the code buffer.
    const u16 planes = static_cast<u16>(3 + extra_count_);
    if (planes > kMaxChannels) return kStatusOutOfMemory;
    scale_source_buffer_.SetPlaneCount(planes);
    scale_source_buffer_.SetBits(8);
    scale_source_buffer_.SetAllCounts(static_cast<u32>(count));
    if (Status s = scale_source_buffer_.Allocate(); s.failed()) return s;
    scaled_buffer_.SetPlaneCount(planes);
    scaled_buffer_.SetBits(8);
    // Tile size without padding, because padding is added later, to the indices.
    scaled_buffer_.SetAllCounts(static_cast<u32>(tile.Width()) * static_cast<u32>(tile.Height()));
    if (Status s = scaled_buffer_.Allocate(); s.failed()) return s;
    DropConverter(to_rgb_);
    DropConverter(to_index_);
    to_rgb_ = GetPixelConverter(color_mode_, 16);
    // Back to indices by plain lookup for both indexed modes: error
    // diffusion needs carry views this stage does not keep.
    to_index_ = GetPixelConverter(16, 12);
    if (!Usable(to_rgb_) || !Usable(to_index_)) return kStatusOutOfMemory;
    // The same palette serves both ways, as the source of the first converter and the target of
    // the second.
    if (Status s = to_rgb_->SetPalette(palette_, nullptr); s.failed()) return s;
    if (Status s = to_index_->SetPalette(nullptr, palette_); s.failed()) return s;
  }
  // Padding is filled with zeros, not smoothed as in the other stage: a value between two indices
  // is not a colour between theirs.
  filler_ = GetPlaneFilter(kPlaneFilterZero);
  if (filler_ == nullptr) return kStatusOutOfMemory;
  coder_.SetSize(pw, ph);
  return coder_.Allocate();
}

void CIndexedCodingStage::Stop() {
  code_buffer_.Free();
  scale_source_buffer_.Free();
  scaled_buffer_.Free();
  scaler_ = nullptr;
  filler_ = nullptr;
  DropConverter(to_rgb_);
  DropConverter(to_index_);
}

Status CIndexedCodingStage::SelectTile(u32 tile) {
  tile_index_ = tile;
  tile_rect_ = tiles_.TileRect(tile);
  padded_width_ = RoundUp8(tile_rect_.Width());
  padded_height_ = RoundUp8(tile_rect_.Height());
  not_aligned_ = padded_width_ != static_cast<u32>(tile_rect_.Width()) ||
                         padded_height_ != static_cast<u32>(tile_rect_.Height())
                     ? 1
                     : 0;
  if (tile_rect_.IsEmpty()) {
    FreeLayerSizes();
    state_ = kIdle;
    return kStatusOk;
  }
  tile_source_rect_ = tile_rect_;
  if (scaling_ != 0) {
    if (scaler_ == nullptr) return kStatusOutOfMemory;
    if (Status s = scaler_->SetTile(&tile_source_rect_, tile_rect_, worker_index_); s.failed()) return s;
  }
  state_ = 0;
  return kStatusOk;
}

Status CIndexedCodingStage::SetViews(const ImageView& colour, const ImageView& extra) {
  if (state_ != 0) return kStatusOk;
  colour_view_ = colour;
  extra_view_ = extra;
  code_view_.InitFromBuffer(Rect(0, 0, static_cast<i32>(padded_height_), static_cast<i32>(padded_width_)),
                            &code_buffer_);
  if (scaling_ != 0) {
    scale_source_view_.InitFromBuffer(Rect(0, 0, tile_source_rect_.Height(), tile_source_rect_.Width()),
                                      &scale_source_buffer_);
    scaled_view_.InitFromBuffer(Rect(0, 0, tile_rect_.Height(), tile_rect_.Width()), &scaled_buffer_);
    // The path is chosen here: state 2 scales through colours, state 1 copies the indices as they
    // are.
    state_ = 2;
  } else {
    state_ = 1;
  }
  return kStatusOk;
}

// Indices go to plane 0 and extras to the planes after it, unconverted, since a changed index
// would mean another colour.
Status CIndexedCodingStage::Copy() {
  const ImageView s = code_view_.SubView(Rect(0, 0, tile_rect_.Height(), tile_rect_.Width()));
  if (Status r = Channels(s, 0, 1).CopyFrom(colour_view_); r.failed()) return r;
  if (extra_count_ > 0) {
    if (Status r = Channels(s, 1, extra_count_).CopyFrom(extra_view_); r.failed()) return r;
  }
  return kStatusOk;
}

// Expands the indices to three colour planes, adds the extras from plane 3 on and scales all of
// them in one pass. The colours then become indices in plane 0 again, and the extras move down to
// plane 1 onward.
Status CIndexedCodingStage::ScaleAndReindex() {
  if (Status s = RunConverter(to_rgb_, colour_view_, Channels(scale_source_view_, 0, 3)); s.failed()) return s;
  if (extra_count_ > 0) {
    if (Status s = Channels(scale_source_view_, 3, extra_count_).CopyFrom(extra_view_); s.failed()) return s;
  }
  if (Status s = RunScaler(scaler_, worker_index_, scale_source_view_, scaled_view_); s.failed()) return s;
  const ImageView t = code_view_.SubView(Rect(0, 0, tile_rect_.Height(), tile_rect_.Width()));
  if (Status s = RunConverter(to_index_, Channels(scaled_view_, 0, 3), Channels(t, 0, 1)); s.failed()) return s;
  if (extra_count_ > 0) {
    if (Status s = Channels(t, 1, extra_count_).CopyFrom(Channels(scaled_view_, 3, extra_count_)); s.failed())
      return s;
  }
  return kStatusOk;
}

Status CIndexedCodingStage::Code() {
  if (Status s = MakeStreams(); s.failed()) return s;
  if (Status s = coder_.Encode(code_view_, streams_); s.failed()) return s;
  return TakeLayers(coder_);
}

// States 1 and 2 are alternatives, and coding follows the padding directly with no transform
// between. A scaled tile 100 wide and 60 high is padded to 104 by 64 and goes 2, 3, 4, 5, idle. A
// stage that fails keeps its state and is run again by the next call.
Status CIndexedCodingStage::Step() {
  switch (state_) {
    case 1:
      if (Status s = Copy(); s.failed()) return s;
      state_ = not_aligned_ != 0 ? 3 : 4;
      return kStatusOk;
    case 2:
      if (Status s = ScaleAndReindex(); s.failed()) return s;
      state_ = not_aligned_ != 0 ? 3 : 4;
      return kStatusOk;
    case 3:
      if (Status s = filler_->Fill(static_cast<u32>(tile_rect_.Width()), static_cast<u32>(tile_rect_.Height()),
                                   code_view_);
          s.failed())
        return s;
      state_ = 4;
      return kStatusOk;
    case 4:
      if (Status s = Code(); s.failed()) return s;
      state_ = 5;
      return kStatusOk;
    case 5: {
      const Status s = WritePart(tile_rect_, padded_width_, padded_height_, kCodingDeflateAdam7, 0);
      if (s.failed()) {
        // With the streams gone there is nothing left to write, so the next call codes the tile
        // again.
        if (layer_sizes_[0] == nullptr && streams_[0] == nullptr) state_ = 4;
        return s;
      }
      state_ = kIdle;
      return kStatusOk;
    }
    default:
      return kStatusOk;
  }
}

}  // namespace vx
