/*
 * Spreads the tiles of an image over worker threads. The caller drives the composite: SelectTile
 * picks an idle child, SetViews copies the tile's pixels into that child and wakes its worker, and
 * Step waits until some worker is free again. The worker runs its inner stage to the end of the
 * tile, publishes idle or an error through atomics and signals the composite. Formats and
 * rectangles must be set before Start, which sizes the buffers from them.
 */
#include "engine/encode/threaded_stage.h"

#include "imagemodel/alloc.h"

namespace vx {
namespace {

void WorkerEntry(void* stage) { static_cast<CThreadStage*>(stage)->RunWorker(); }

// A view over all planes of a hand-over buffer with the given size.
ImageView BufferView(CPlanarBuffer* b, const Rect& like) {
  ImageView v;
  v.InitFromBuffer(Rect(0, 0, like.Height(), like.Width()), b);
  return v;
}

}  // namespace

// ---- CThreadStage ----

CThreadStage::CThreadStage(CPipelineStage* inner) : CPipelineStage(nullptr), inner_(inner) {}

CThreadStage::~CThreadStage() {
  CThreadStage::Stop();
  delete inner_;
}

// Kept here as well as in the inner stage, because Start sizes the hand-over buffers from this
// object's own mode and extra count.
void CThreadStage::SetFormat(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette) {
  CPipelineStage::SetFormat(mode, extra_count, palette_index, palette);
  inner_->SetFormat(mode, extra_count, palette_index, palette);
}

void CThreadStage::FreeBuffers() {
  colour_buffer_.Free();
  extra_buffer_.Free();
}

Status CThreadStage::Start() {
  // Reset on each Start, since a previous Stop may have left the cancel flag set and a new worker
  // would then end at its first wake-up.
  cancel_.store(0, std::memory_order_release);
  result_.store(0, std::memory_order_release);
  state_.store(kStageIdle, std::memory_order_release);
  if (Status s = wake_.Create(); s.failed()) return s;
  // Sized once for the largest region any tile needs, so handing over a tile allocates no planes
  // here.
  const Rect largest = GetLargestSourceRect();
  // Multiplied in 64 bits: 65536 x 65536 would be 0 in 32 bits and pass the check below.
  const u64 count = static_cast<u64>(largest.Width()) * static_cast<u64>(largest.Height());
  if (count > 0xFFFFFFFFu) return kStatusOutOfMemory;
  const u16 colour_planes = ChannelsOfColorMode(color_mode_);
  const i16 bits = BitsOfColorMode(color_mode_);
  if (colour_planes > 0) {
    colour_buffer_.SetPlaneCount(colour_planes);
    colour_buffer_.SetBits(bits);
    colour_buffer_.SetAllCounts(static_cast<u32>(count));
    if (Status s = colour_buffer_.Allocate(); s.failed()) return s;
  }
  if (extra_count_ > 0) {
    extra_buffer_.SetPlaneCount(extra_count_);
    extra_buffer_.SetBits(color_mode_ == 14 || color_mode_ == 15 ? 8 : bits);
    extra_buffer_.SetAllCounts(static_cast<u32>(count));
    if (Status s = extra_buffer_.Allocate(); s.failed()) {
      FreeBuffers();
      return s;
    }
  }
  if (Status s = inner_->Start(); s.failed()) {
    FreeBuffers();
    return s;
  }
  return kStatusOk;
}

void CThreadStage::Stop() {
  FreeBuffers();
  inner_->Stop();
  wake_.Close();
}

Status CThreadStage::SelectTile(u32 tile) {
  result_.store(0, std::memory_order_release);
  const Status s = inner_->SelectTile(tile);
  progress_.store(inner_->Progress(), std::memory_order_release);
  state_.store(inner_->GetState(), std::memory_order_release);
  return s;
}

Status CThreadStage::SetViews(const ImageView& colour, const ImageView& extra) {
  ImageView c, e;
  // An absent colour source, or a buffer that was never allocated, leaves the view empty, which
  // tells the inner stage that the channels are missing.
  if (colour.buffer != nullptr && colour_buffer_.PlaneData(0) != nullptr) {
    c = BufferView(&colour_buffer_, colour.rect);
    if (Status s = c.CopyFrom(colour); s.failed()) return s;
  }
  if (extra.buffer != nullptr && extra_buffer_.PlaneData(0) != nullptr) {
    e = BufferView(&extra_buffer_, extra.rect);
    if (Status s = e.CopyFrom(extra); s.failed()) return s;
  }
  if (Status s = inner_->SetViews(c, e); s.failed()) return s;
  const u32 state = inner_->GetState();
  // Must be stored before the wake-up. A fast worker could otherwise finish and publish idle
  // first, and this store would then mark the child busy for good.
  state_.store(state, std::memory_order_release);
  if (state == kStageBusy) Wake();
  return kStatusOk;
}

bool CThreadStage::WaitForWork() {
  wake_.Wait(kInfinite);
  return cancel_.load(std::memory_order_acquire) == 0;
}

void CThreadStage::RunWorker() {
  for (;;) {
    // Reached after the state or the result has been stored, so whoever takes the event finds the
    // child settled. The first pass announces a new worker.
    parent_->Signal();
    if (!WaitForWork()) return;
    Status r = inner_->Step();
    progress_.store(inner_->Progress(), std::memory_order_release);
    while (r.ok() && inner_->GetState() != kStageIdle) {
      r = inner_->Step();
      progress_.store(inner_->Progress(), std::memory_order_release);
    }
    // Finish comes before idle is published, because from then on the caller may select the next
    // tile on the same inner stage.
    if (r.ok()) r = inner_->Finish();
    if (r.failed()) {
      // A failed worker keeps its result and stays out of the idle set.
      result_.store(r.code(), std::memory_order_release);
      continue;
    }
    state_.store(kStageIdle, std::memory_order_release);
  }
}

// ---- CThreadedStage ----

CThreadedStage::~CThreadedStage() { CThreadedStage::Stop(); }

Status CThreadedStage::Start() {
  if (Status s = CThreadStage::Start(); s.failed()) return s;
  if (thread_.started()) return kStatusOk;
  return thread_.Start(WorkerEntry, this).failed() ? Status(kStatusOutOfMemory) : Status(kStatusOk);
}

void CThreadedStage::Stop() {
  if (thread_.started()) {
    // The flag is set before the wake-up; in the other order the worker could read it as 0, and
    // run on without a tile.
    SetCancel();
    Wake();
    thread_.Join();
  }
  // Only after the join, since this frees the buffers the worker reads from.
  CThreadStage::Stop();
}

// ---- CCompositeStage ----

CCompositeStage::CCompositeStage(u16 count, CThreadStage** children)
    : CPipelineStage(nullptr), children_(children), count_(count) {
  // Done before any thread exists, because a worker signals its parent as its very first act.
  for (u16 i = 0; i < count_; ++i) children_[i]->SetParent(this);
}

CCompositeStage::~CCompositeStage() {
  CCompositeStage::Stop();
  for (u16 i = 0; i < count_; ++i) delete children_[i];
  delete[] children_;
}

void CCompositeStage::SetCodingMethod(u32 method) {
  for (u16 i = 0; i < count_; ++i) children_[i]->SetCodingMethod(method);
}

void CCompositeStage::SetRegionScaler(CRegionScaler* scaler, u16 /*worker*/) {
  // Each child gets its own index as worker number; the caller's number is ignored.
  for (u16 i = 0; i < count_; ++i) children_[i]->SetRegionScaler(scaler, i);
}

void CCompositeStage::SetImageIndex(u32 index) {
  for (u16 i = 0; i < count_; ++i) children_[i]->SetImageIndex(index);
}

void CCompositeStage::SetRects(const Rect& source, const Rect& stored) {
  CPipelineStage::SetRects(source, stored);
  for (u16 i = 0; i < count_; ++i) children_[i]->SetRects(source, stored);
}

void CCompositeStage::SetFormat(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette) {
  CPipelineStage::SetFormat(mode, extra_count, palette_index, palette);
  for (u16 i = 0; i < count_; ++i) children_[i]->SetFormat(mode, extra_count, palette_index, palette);
}

Status CCompositeStage::Start() {
  if (Status s = idle_.Create(); s.failed()) return s;
  // Children started before a failure keep running until Stop or the destructor ends them.
  for (u16 i = 0; i < count_; ++i)
    if (Status s = children_[i]->Start(); s.failed()) return s;
  return kStatusOk;
}

void CCompositeStage::Stop() {
  // All workers are joined before the semaphore closes, as a worker that finishes its tile still
  // signals it.
  for (u16 i = 0; i < count_; ++i) children_[i]->Stop();
  idle_.Close();
}

Status CCompositeStage::SelectTile(u32 tile) {
  if (error_ != 0) return error_;
  // Only tile 0 takes an event here; for later tiles Step has already taken one. With four workers
  // there are four start events: tile 0 uses one, the next three Steps return at once, and the
  // fourth waits for a finished tile.
  if (tile == 0) Wait(kInfinite);
  current_tile_ = tile;
  current_ = -1;
  for (u16 i = 0; i < count_; ++i)
    if (children_[i]->GetState() == kStageIdle && children_[i]->GetResult() == 0) {
      current_ = i;
      break;
    }
  if (current_ < 0) return kStatusStageBusy;
  const Status s = children_[current_]->SelectTile(tile);
  // The child's state: 0 for a tile that needs pixels, idle for no tile.
  state_ = children_[current_]->GetState();
  return s;
}

Status CCompositeStage::SetViews(const ImageView& colour, const ImageView& extra) {
  if (current_ < 0) return kStatusStageBusy;
  if (Status s = children_[current_]->SetViews(colour, extra); s.failed()) return s;
  state_ = kStageBusy;
  return kStatusOk;
}

bool CCompositeStage::AllSettled() const {
  for (u16 i = 0; i < count_; ++i)
    if (children_[i]->GetState() != kStageIdle && children_[i]->GetResult() == 0) return false;
  return true;
}

Status CCompositeStage::Step() {
  if (error_ != 0) return error_;
  // On a timeout the state stays busy and the status is ok, so the caller simply steps again.
  if (!Wait(100)) return kStatusOk;
  u32 err = 0;
  for (u16 i = 0; i < count_ && err == 0; ++i) err = children_[i]->GetResult();
  // After the last tile, or after an error, one free worker is not enough. For nine tiles, tile 7
  // gives 9 <= 8 and goes on at the first event, while tile 8 gives 9 <= 9 and waits for everyone.
  // Each child signals after it settles, so the last event finds all of them done.
  if (GetTileCount() <= current_tile_ + 1 || err != 0) {
    if (!AllSettled()) return kStatusOk;
    if (err != 0) {
      error_ = err;
      return err;
    }
  }
  state_ = kStageIdle;
  return kStatusOk;
}

// ---- factories ----

CPipelineStage* CreateThreadedPipeline(const PipelineParams& params, u16 n) {
  CThreadStage** children = NewArray<CThreadStage*>(n);
  if (children == nullptr) return nullptr;
  bool built = true;
  for (u16 i = 0; i < n && built; ++i) {
    CPipelineStage* stage = CreateCodingStage(params);
    if (stage == nullptr) {
      built = false;
      break;
    }
    children[i] = New<CThreadedStage>(stage);
    if (children[i] == nullptr) {
      // The wrapper takes over the stage only if it was built, so here the stage is still ours to
      // delete.
      delete stage;
      built = false;
    }
  }
  if (built) {
    CCompositeStage* composite = New<CCompositeStage>(n, children);
    // From here the composite owns the children and the array; if it could not be built, both are
    // freed below.
    if (composite != nullptr) return composite;
  }
  for (u16 i = 0; i < n; ++i) delete children[i];
  delete[] children;
  return nullptr;
}

}  // namespace vx
