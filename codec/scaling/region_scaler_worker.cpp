/*
 * Scales one tile at a time from a private planar copy of its source pixels into the caller's
 * tile, one plane after another. SetParams and SetTileLimits store the job, and Prepare turns it
 * into a strategy, margins and a buffer big enough for the largest tile. Each tile then goes
 * through SetRects, SetSource and SetTarget, followed by Step until state_ leaves busy. The source
 * and work views are windows into buffer_, so they are dropped whenever that buffer is rebuilt or
 * freed.
 */
#include "scaling/region_scaler_worker.h"

#include <algorithm>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

// Compares sizes only, so a rectangle anywhere in the image passes against a limit placed at the
// origin.
bool FitsIn(const Rect& r, const Rect& limit) {
  return r.Width() <= limit.Width() && r.Height() <= limit.Height();
}

// The part of a margin that the source rectangle lacks on one side: margin
// minus the distance between the core's and the source rectangle's edges.
i64 Pad(u16 margin, i32 core_edge, i32 source_edge) {
  // With a margin of 2, a core edge at 10 and a source edge at 9, one row is present and the pad
  // is 1; with the source edge at 8 it is 0. The 64-bit difference cannot overflow.
  const i64 pad = static_cast<i64>(margin) - (static_cast<i64>(core_edge) - source_edge);
  return pad > 0 ? pad : 0;
}

}  // namespace

Status CheckRegionFormat(ColorMode color_mode, u16 extra_channels) {
  if (color_mode >= kColorModeCount || (color_mode >= 12 && color_mode <= 15))
    return kStatusRegionBadFormat;
  // Summed in 32 bits: 3 colour channels plus 65535 extra give 65538 and are refused, where a u16
  // would wrap to 2 and pass.
  const u32 channels = static_cast<u32>(ChannelsOfColorMode(color_mode)) + extra_channels;
  if (channels == 0 || channels > kMaxChannels) return kStatusRegionBadFormat;
  return kStatusOk;
}

RegionScalerWorker::RegionScalerWorker(u32 worker_mode) : worker_mode_(worker_mode) {}

// Release returns only kStatusOk, so ignoring its status loses nothing.
RegionScalerWorker::~RegionScalerWorker() { Release().Ignore(); }

void RegionScalerWorker::SetParams(u32 tiling_mode, u32 channel_mode, ColorMode color_mode,
                                   u16 extra_channels, const Rect& source, const Rect& target,
                                   float fx, float fy) {
  tiling_mode_ = tiling_mode;
  channel_mode_ = channel_mode;
  color_mode_ = color_mode;
  extra_channels_ = extra_channels;
  source_ = source;
  target_ = target;
  fx_ = fx;
  fy_ = fy;
}

// Prepare sizes the planes from these limits and SetRects checks tiles against them, so set them
// before Prepare.
void RegionScalerWorker::SetTileLimits(const Rect& source_tile_size, const Rect& target_tile_size) {
  source_tile_size_ = source_tile_size;
  target_tile_size_ = target_tile_size;
}

Status RegionScalerWorker::CreateStrategy() {
  // GetMargins may have built the strategy before Prepare runs; both then share the one instance
  // until Release.
  if (strategy_ != nullptr) return kStatusOk;
  if (worker_mode_ != kScaleStrategyResampling) return kStatusRegionNoWorkerMode;
  strategy_ = CreateScaleStrategy(worker_mode_);
  return strategy_ != nullptr ? kStatusOk : kStatusOutOfMemory;
}

Status RegionScalerWorker::GetMargins(u16* top, u16* left, u16* bottom, u16* right) {
  const Status s = CreateStrategy();
  if (s.failed()) return s;
  strategy_->GetMargins(source_, target_, top, left, bottom, right);
  return kStatusOk;
}

void RegionScalerWorker::ForgetTile() {
  core_source_ = Rect();
  source_rect_ = Rect();
  tile_ = Rect();
  work_view_ = ImageView();
  source_view_ = ImageView();
  target_view_ = ImageView();
  channel_counter_ = 0;
}

Status RegionScalerWorker::Prepare() {
  ForgetTile();
  // Set before the first check, so an early return leaves the worker in state 4 even if it was
  // prepared before.
  state_ = kWorkerNothingToDo;
  Status s = CheckRegionFormat(color_mode_, extra_channels_);
  if (s.failed()) return s;
  channel_count_ = static_cast<u16>(ChannelsOfColorMode(color_mode_) + extra_channels_);
  plane_count_ = channel_count_;
  bits_ = BitsOfColorMode(color_mode_);

  s = CreateStrategy();
  if (s.failed()) return s;
  strategy_->SetBits(bits_);
  strategy_->SetGeometry(source_, target_, fx_, fy_);
  strategy_->SetTileLimits(source_tile_size_, target_tile_size_);
  s = strategy_->Prepare();
  if (s.failed()) return s;
  strategy_->GetMargins(source_, target_, &margin_top_, &margin_left_, &margin_bottom_,
                        &margin_right_);

  // Each plane holds the largest source rectangle with every margin around
  // it: the work view of a tile is its source rectangle plus the pads.
  const u64 height = static_cast<u64>(source_tile_size_.Height()) + margin_top_ + margin_bottom_;
  const u64 width = static_cast<u64>(source_tile_size_.Width()) + margin_left_ + margin_right_;
  const u64 area = height * width;
  // The sample count is passed on as 32 bits. A plane of 65536 x 65536 is 2^32 samples, which
  // would wrap to 0, so it is reported as lack of memory.
  if (area > 0xFFFFFFFFu) return kStatusOutOfMemory;
  buffer_.SetPlaneCount(plane_count_);
  buffer_.SetBits(bits_);
  buffer_.SetAllCounts(static_cast<u32>(area));
  s = buffer_.Allocate();
  if (s.failed()) return kStatusOutOfMemory;
  state_ = kWorkerIdle;
  return kStatusOk;
}

Status RegionScalerWorker::SetRects(const Rect& core_source, const Rect& source, const Rect& tile) {
  // Every refusal in this method comes before a member changes, so a refused tile leaves the state
  // and the previous tile as they were.
  if (strategy_ == nullptr || buffer_.PlaneData(0) == nullptr) return kStatusRegionNotConfigured;
  if (!FitsIn(core_source, source_tile_size_) || !FitsIn(source, source_tile_size_) ||
      source.Union(core_source) != source || !FitsIn(tile, target_tile_size_))
    return kStatusRegionBadTile;
  // A tile needs source pixels to be scaled from.
  if (!tile.IsEmpty() && source.IsEmpty()) return kStatusRegionBadTile;

  const i64 top_pad = Pad(margin_top_, core_source.top, source.top);
  const i64 left_pad = Pad(margin_left_, core_source.left, source.left);
  // Edges are swapped against the top and left calls because the source lies beyond the core here:
  // margin 2, source bottom 41 and core bottom 40 leave a pad of 1.
  const i64 bottom_pad = Pad(margin_bottom_, source.bottom, core_source.bottom);
  const i64 right_pad = Pad(margin_right_, source.right, core_source.right);
  const i64 work_height = source.Height() + top_pad + bottom_pad;
  const i64 work_width = source.Width() + left_pad + right_pad;
  if (work_height * work_width > static_cast<i64>(buffer_.GetCount(0))) return kStatusRegionBadTile;

  core_source_ = core_source;
  source_rect_ = source;
  tile_ = tile;
  if (tile.IsEmpty()) {
    state_ = kWorkerNothingToDo;
  } else {
    const i32 h = static_cast<i32>(work_height);
    const i32 w = static_cast<i32>(work_width);
    const i32 tp = static_cast<i32>(top_pad);
    const i32 lp = static_cast<i32>(left_pad);
    const i32 bp = static_cast<i32>(bottom_pad);
    const i32 rp = static_cast<i32>(right_pad);
    work_view_.InitFromBuffer(Rect(0, 0, h, w), &buffer_);
    // The buffer still holds samples of earlier tiles and SetSource writes only inside the pads,
    // so the pads are zeroed for each tile. Corners are filled twice, which does no harm.
    if (tp > 0) work_view_.SubView(Rect(0, 0, tp, w)).Fill(0);
    if (lp > 0) work_view_.SubView(Rect(0, 0, h, lp)).Fill(0);
    if (bp > 0) work_view_.SubView(Rect(h - bp, 0, h, w)).Fill(0);
    if (rp > 0) work_view_.SubView(Rect(0, w - rp, h, w)).Fill(0);
    // A window on the same samples, shifted by the left and top pads, so copying into it puts the
    // source in its place within the work view.
    source_view_ = work_view_.SubView(RectAt(Point{lp, tp}, source.Width(), source.Height()));
    state_ = kWorkerWantsSource;
  }
  strategy_->SetTile(core_source, tile);
  channel_counter_ = 0;
  return kStatusOk;
}

bool RegionScalerWorker::Matches(const ImageView& view, const Rect& r, Status* status) const {
  if (view.rect.Width() != r.Width() || view.rect.Height() != r.Height()) {
    *status = kStatusRegionViewSize;
    return false;
  }
  // The null test comes before BytesPerSample, so a view without a buffer is refused without being
  // asked for its sample width.
  if (view.channel_count != plane_count_ || view.buffer == nullptr ||
      view.BytesPerSample() != buffer_.bytes_per_sample()) {
    *status = kStatusRegionViewChannels;
    return false;
  }
  return true;
}

Status RegionScalerWorker::SetSource(const ImageView& view) {
  Status s;
  if (!Matches(view, source_rect_, &s)) return s;
  if (strategy_ == nullptr || buffer_.PlaneData(0) == nullptr) return kStatusRegionNotConfigured;
  // The pixels are copied into the worker's own buffer; if that fails the state does not advance.
  s = source_view_.CopyFrom(view);
  if (s.failed()) return s;
  state_ = kWorkerWantsTarget;
  return kStatusOk;
}

Status RegionScalerWorker::SetTarget(const ImageView& view) {
  Status s;
  if (!Matches(view, tile_, &s)) return s;
  if (strategy_ == nullptr || buffer_.PlaneData(0) == nullptr) return kStatusRegionNotConfigured;
  // Only the view is kept, so the caller's target pixels must stay in place until the last channel
  // is finished.
  target_view_ = view;
  channel_counter_ = 0;
  s = strategy_->SetViews(Channel(work_view_, 0), Channel(target_view_, 0));
  state_ = kWorkerBusy;
  return s;
}

Status RegionScalerWorker::Step() {
  if (state_ != kWorkerBusy) return kStatusOk;
  // Processing and finishing take separate calls. With three channels, steps 1, 3 and 5 process
  // and steps 2, 4 and 6 finish; step 6 brings the counter to 3 and the state to idle.
  if (!strategy_->IsDone()) return strategy_->Process();
  Status s = strategy_->Finish();
  if (s.failed()) return s;
  ++channel_counter_;
  if (channel_counter_ >= channel_count_) {
    state_ = kWorkerIdle;
    return kStatusOk;
  }
  return strategy_->SetViews(Channel(work_view_, channel_counter_),
                             Channel(target_view_, channel_counter_));
}

Status RegionScalerWorker::Release() {
  delete strategy_;
  // Nulling the pointer lets the destructor run Release again after an explicit call, and makes a
  // later Prepare build a new strategy.
  strategy_ = nullptr;
  buffer_.Free();
  ForgetTile();
  state_ = kWorkerNothingToDo;
  return kStatusOk;
}

ImageView RegionScalerWorker::Channel(const ImageView& view, u16 c) const {
  ImageView v;
  // The channel list has the single entry c; the result is a one-plane view of the same samples,
  // not a copy.
  v.InitChannels(view, 1, &c);
  return v;
}

}  // namespace vx
