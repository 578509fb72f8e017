/*
 * Decodes an image on one worker thread per processor and hands the bands to the caller in
 * ascending part order. Attach builds the children around one shared job, so settings made on
 * child 0 hold for the others too. Begin gives out the first parts; a worker fills its own
 * buffers, marks itself ready and sleeps, while the caller's Step copies the band of the child
 * with the lowest key and puts that child on its next part. Two-pass jobs bypass this and run
 * child 0 on the caller's thread.
 */
#include "engine/decode/parallel_renderer.h"

#include "format/container/locked_container.h"
#include "imagemodel/alloc.h"
#include "imagemodel/color_mode.h"

namespace vx {
namespace {

// Sample bits of the own buffers by output mode: colour, extra.
void OwnBits(ColorMode mode, i16* color, i16* extra) {
  switch (mode) {
    case 2: case 3: case 10: case 11: case 18: *color = *extra = 9; return;
    case 4: case 7: *color = *extra = 12; return;
    case 5: case 8: *color = *extra = 16; return;
    case 14: case 15: *color = 16; *extra = 8; return;
    default: *color = *extra = mode < 20 ? 8 : 0; return;
  }
}

}  // namespace

// ---- CJobRenderer ----

CJobRenderer::CJobRenderer(CMultiRenderer* parent, CDecodeJob* job) : CSimpleRenderer(job), parent_(parent) {}

CJobRenderer::~CJobRenderer() = default;

Status CJobRenderer::Start() {
  if (signal_.Create().failed()) return kStatusOutOfMemory;
  Status s = CSimpleRenderer::Start();
  if (s.failed()) return s;
  CDecodeJob* j = job();
  i16 cbits = 8, ebits = 8;
  OwnBits(j->output_mode(), &cbits, &ebits);
  Rect done;
  j->GetDoneRect(&done);
  const u64 samples = static_cast<u64>(done.Width()) * static_cast<u64>(done.Height());
  // The counts below are 32-bit, so a larger area is refused; 65536 x 65536 gives 2^32 samples,
  // one more than fits.
  if (samples > UINT32_MAX) return kStatusOutOfMemory;
  // The caller's colour view has the output mode's channels, which can be
  // more than the decoded colour planes (grey or indexed images to RGB).
  const u16 colors = ChannelsOfColorMode(j->output_mode());
  color_buffer_.Free();
  extra_buffer_.Free();
  color_buffer_.SetPlaneCount(colors);
  color_buffer_.SetBits(cbits);
  color_buffer_.SetAllCounts(static_cast<u32>(samples));
  extra_buffer_.SetPlaneCount(j->extra_count());
  extra_buffer_.SetBits(ebits);
  extra_buffer_.SetAllCounts(static_cast<u32>(samples));
  if (colors > 0 && (s = color_buffer_.Allocate()).failed()) return s;
  if (j->extra_count() > 0 && (s = extra_buffer_.Allocate()).failed()) return s;
  return kStatusOk;
}

void CJobRenderer::Stop() {
  CSimpleRenderer::Stop();
  color_buffer_.Free();
  extra_buffer_.Free();
  signal_.Close();
}

// The wake-up comes last: the thread reads run_rect_ as soon as it has the signal, and a kBusy
// stored after that could overwrite the kReady of a quick part, leaving its band uncollected.
void CJobRenderer::TakePart() {
  key_.store(part_index(), std::memory_order_release);
  CSimpleRenderer::GetOutputRect(&work_rect_);
  run_rect_ = work_rect_;
  own_state_.store(kBusy, std::memory_order_release);
  WakeThread();
}

// A child for which the base machine has no part keeps its initial kNothing and kNoKey, and its
// thread sleeps on.
Status CJobRenderer::Begin() {
  const Status s = CSimpleRenderer::Begin();
  if (s.failed()) return s;
  if (CSimpleRenderer::GetState() == kRendererIdle) TakePart();
  return kStatusOk;
}

// Called once the child is kReady, when its worker no longer touches the buffers. The band sits at
// the buffers' origin, so the source views take the target's size but start at 0, 0. A failed copy
// returns before the next part is taken, and the child stays kReady.
Status CJobRenderer::CopyOut(const ImageView& color, const ImageView& extra) {
  Status s;
  if (color.buffer != nullptr && color_buffer_.plane_count() > 0) {
    ImageView own;
    own.InitFromBuffer(Rect(0, 0, color.rect.Height(), color.rect.Width()), &color_buffer_);
    if ((s = color.CopyFrom(own)).failed()) return s;
  }
  if (extra.buffer != nullptr && extra_buffer_.plane_count() > 0) {
    ImageView own;
    own.InitFromBuffer(Rect(0, 0, extra.rect.Height(), extra.rect.Width()), &extra_buffer_);
    if ((s = extra.CopyFrom(own)).failed()) return s;
  }
  const u32 base = CSimpleRenderer::GetState();
  if (base == kRendererIdle) {
    TakePart();
  } else {
    key_.store(part_index(), std::memory_order_release);
    CSimpleRenderer::GetOutputRect(&work_rect_);
    if (base == kRendererFinished) own_state_.store(kNothing, std::memory_order_release);
  }
  return kStatusOk;
}

// On failure the state stays kBusy with a failed result, which is how CMultiRenderer::Step tells a
// failed child from a working one. A stop request leaves without reporting anything.
void CJobRenderer::RunPart(const std::atomic<u32>* stop) {
  if (CSimpleRenderer::GetState() != kRendererIdle) return;
  ImageView color, extra;
  color.InitFromBuffer(Rect(0, 0, run_rect_.Height(), run_rect_.Width()), &color_buffer_);
  extra.InitFromBuffer(Rect(0, 0, run_rect_.Height(), run_rect_.Width()), &extra_buffer_);
  SetViews(color, extra);
  Status r;
  for (;;) {
    r = Step();
    if (stop->load(std::memory_order_acquire)) return;
    if (r.failed() || CSimpleRenderer::GetState() != kRendererBusy) break;
  }
  // The result is stored before kReady, and both before the notice, so a caller woken by it finds
  // them in place.
  last_result_.store(r, std::memory_order_release);
  if (r.ok()) own_state_.store(kReady, std::memory_order_release);
  parent_->NotifyDone(this);
}

// ---- CWorkerRenderer ----

CWorkerRenderer::~CWorkerRenderer() { CWorkerRenderer::Stop(); }

Status CWorkerRenderer::Start() {
  Status s = CJobRenderer::Start();
  if (s.failed()) return s;
  stop_.store(0, std::memory_order_release);
  if (thread_.Start(&CWorkerRenderer::ThreadMain, this).failed()) {
    CJobRenderer::Stop();
    return kStatusOutOfMemory;
  }
  return kStatusOk;
}

// The flag is set before the wake-up, or a sleeping thread could go on into RunPart. The job is
// shared, so cancelling it reaches the other children's work too. The join comes before the base
// Stop frees the buffers the thread writes to.
void CWorkerRenderer::Stop() {
  if (thread_.started()) {
    stop_.store(1, std::memory_order_release);
    if (job() != nullptr) job()->Cancel(kStatusOutOfMemory);  // ends every wait inside the job
    WakeThread();
    thread_.Join();
  }
  CJobRenderer::Stop();  // also after a start that failed half-way
}

CWorkerRenderer* CWorkerRenderer::Clone() { return New<CWorkerRenderer>(parent_, job()); }

void CWorkerRenderer::ThreadMain(void* self) { static_cast<CWorkerRenderer*>(self)->Loop(); }

void CWorkerRenderer::Loop() {
  for (;;) {
    WaitForWork();
    if (stop_.load(std::memory_order_acquire)) return;
    RunPart(&stop_);
    if (stop_.load(std::memory_order_acquire)) return;
  }
}

// ---- CMultiRenderer ----

CMultiRenderer::~CMultiRenderer() {
  Stop();
  DeleteChildren();
}

void CMultiRenderer::DeleteChildren() {
  for (u32 i = 0; i < count_; ++i) delete children_[i];
  delete[] children_;
  children_ = nullptr;
  count_ = 0;
  current_.store(kNoChild, std::memory_order_release);
}

// A second call keeps the children and the container of the first.
Status CMultiRenderer::Attach(CLockedContainer* container) {
  if (count_ > 0) return kStatusOk;
  const u32 n = GetProcessorCount() > 0 ? GetProcessorCount() : 1;
  CWorkerRenderer** children = NewArray<CWorkerRenderer*>(n);
  if (children == nullptr) return kStatusOutOfMemory;
  children_ = children;
  Status s;
  children_[0] = New<CWorkerRenderer>(this, nullptr);
  count_ = children_[0] != nullptr ? 1 : 0;
  if (count_ == 0) s = kStatusOutOfMemory;
  if (s.ok()) s = children_[0]->Attach(container);
  // count_ grows child by child so that DeleteChildren meets built children: with four processors,
  // a failure at i = 2 leaves count_ at 2, and children 0 and 1 are deleted.
  for (u32 i = 1; s.ok() && i < n; ++i) {
    children_[i] = children_[0]->Clone();
    if (children_[i] == nullptr)
      s = kStatusOutOfMemory;
    else
      count_ = i + 1;
  }
  if (s.failed()) {
    DeleteChildren();
    return s;
  }
  container_ = container;
  return kStatusOk;
}

void CMultiRenderer::GetSourceRect(Rect* rect) {
  if (count_ > 0)
    children_[0]->GetSourceRect(rect);
  else
    *rect = Rect();
}

// The inline case names CSimpleRenderer because the child's own GetState returns own_state_, which
// moves only with the worker protocol.
u32 CMultiRenderer::GetState() { return inline_ ? Inline()->CSimpleRenderer::GetState() : phase_; }

void CMultiRenderer::GetOutputRect(Rect* rect) {
  if (inline_) {
    Inline()->CSimpleRenderer::GetOutputRect(rect);
    return;
  }
  const i32 c = current_.load(std::memory_order_acquire);
  if (c == kNoChild)
    *rect = Rect();
  else
    children_[c]->GetOutputRect(rect);
}

void CMultiRenderer::GetDoneRect(Rect* rect) {
  if (count_ > 0)
    children_[0]->GetDoneRect(rect);
  else
    *rect = Rect();
}

u32 CMultiRenderer::ProgressTotal() { return count_ > 0 ? children_[0]->ProgressTotal() : 1; }

u32 CMultiRenderer::Progress() {
  if (inline_) return Inline()->CSimpleRenderer::Progress();
  if (phase_ == kRendererFinished) return ProgressTotal() - 1;
  return count_ > 0 ? children_[0]->Progress() : 0;
}

u32 CMultiRenderer::IsEnlarging() { return count_ > 0 ? children_[0]->IsEnlarging() : 0; }

void CMultiRenderer::SetScaleMethod(u32 main_method, u32 reduction_method) {
  if (count_ > 0) children_[0]->SetScaleMethod(main_method, reduction_method);
}

Status CMultiRenderer::SetFormat(ColorMode mode, u16 extra_count, const u16* extra_list, Palette* palette) {
  return count_ > 0 ? children_[0]->SetFormat(mode, extra_count, extra_list, palette) : Status();
}

void CMultiRenderer::SetRects(const Rect& extent, const Rect& area) {
  if (count_ > 0) children_[0]->SetRects(extent, area);
}

Status CMultiRenderer::SetImage(u32 image, const ImageInfo& info) {
  return count_ > 0 ? children_[0]->SetImage(image, info) : Status();
}

Status CMultiRenderer::Configure() { return count_ > 0 ? children_[0]->Configure() : Status(); }

void CMultiRenderer::SetViews(const ImageView& color, const ImageView& extra) {
  if (inline_) {
    Inline()->CSimpleRenderer::SetViews(color, extra);
    return;
  }
  if (phase_ != kRendererIdle) return;
  color_view_ = color;
  extra_view_ = extra;
  phase_ = kRendererBusy;
}

Status CMultiRenderer::Start() {
  // Asked of the configured job; when it is true no thread is started and the stepping calls go to
  // child 0's base class.
  inline_ = count_ > 0 && children_[0]->job()->two_pass();
  if (inline_) return Inline()->CSimpleRenderer::Start();
  if (done_.Create().failed()) return kStatusOutOfMemory;
  for (u32 i = 0; i < count_; ++i) {
    const Status s = children_[i]->Start();
    if (s.failed()) {
      // Those already running are stopped and joined here.
      Stop();
      return s;
    }
  }
  return kStatusOk;
}

void CMultiRenderer::Stop() {
  if (inline_) {
    Inline()->CSimpleRenderer::Stop();
    return;
  }
  for (u32 i = 0; i < count_; ++i) children_[i]->Stop();
  done_.Close();
}

bool CMultiRenderer::AllFinished() const {
  for (u32 i = 0; i < count_; ++i)
    if (children_[i]->GetState() != CJobRenderer::kNothing) return false;
  return true;
}

// The reader count is set before the children begin, since a child's Begin can put its worker to
// work at once. current_ is kNoChild meanwhile, so a part done that early releases nothing;
// WaitCurrent finds it by its kReady state instead.
Status CMultiRenderer::Begin() {
  if (inline_) return Inline()->CSimpleRenderer::Begin();
  if (container_ != nullptr) {
    const Status s = container_->SetPartReaderCount(count_);
    if (s.failed()) return s;
  }
  current_.store(kNoChild, std::memory_order_release);
  for (u32 i = 0; i < count_; ++i) {
    const Status s = children_[i]->Begin();
    if (s.failed()) return s;
  }
  if (AllFinished()) {
    phase_ = kRendererFinished;
  } else {
    SelectNext(kNoKey);
    phase_ = kRendererIdle;
  }
  return kStatusOk;
}

// The lowest key wins; excluded_key drops children without a part, or one still carrying the key
// just delivered. With parts 3, 1 and 2 on children 0 to 2, child 1 goes first; once it has moved
// on to part 4 the keys are 3, 4 and 2, and child 2 follows.
void CMultiRenderer::SelectNext(u32 excluded_key) {
  i32 best = kNoChild;
  u32 best_key = 0;
  for (u32 i = 0; i < count_; ++i) {
    const u32 k = children_[i]->SequenceKey();
    if (k == excluded_key) continue;
    if (best == kNoChild || k < best_key) {
      best = static_cast<i32>(i);
      best_key = k;
    }
  }
  current_.store(best, std::memory_order_release);
}

// A child that is not current releases nothing, so the caller is not woken for a band whose turn
// has not come.
void CMultiRenderer::NotifyDone(const CJobRenderer* child) {
  const i32 c = current_.load(std::memory_order_acquire);
  if (c != kNoChild && children_[c] == child) done_.Release();
}

// True tells Step to look, not that a band is ready: a release can be left over from a band that
// was collected through the kReady test without waiting. The last line notices a failure that came
// without a release, as when the child failed before it became current.
bool CMultiRenderer::WaitCurrent(u32 milliseconds) {
  const i32 c = current_.load(std::memory_order_acquire);
  if (c == kNoChild) return true;
  CJobRenderer* child = children_[c];
  if (child->GetState() == CJobRenderer::kReady) return true;
  if (done_.Wait(milliseconds)) return true;
  return child->LastResult().failed();
}

Status CMultiRenderer::Step() {
  if (inline_) return Inline()->CSimpleRenderer::Step();
  if (phase_ != kRendererBusy) return kStatusOk;
  if (!WaitCurrent(kStepWait)) return kStatusOk;
  const i32 c = current_.load(std::memory_order_acquire);
  if (c == kNoChild) return kStatusOk;
  CJobRenderer* child = children_[c];
  const Status r = child->LastResult();
  // While others still work, phase_ stays busy and the caller steps again; the failed child stays
  // current, so later steps meet the same failure.
  if (r.failed()) {
    // Reported once no child still works without a failure.
    for (u32 i = 0; i < count_; ++i)
      if (children_[i]->GetState() == CJobRenderer::kBusy && children_[i]->LastResult().ok()) return kStatusOk;
    return r;
  }
  if (child->GetState() != CJobRenderer::kReady) return kStatusOk;
  // Read before CopyOut, which overwrites the child's key.
  const u32 k = child->SequenceKey();
  const Status s = child->CopyOut(color_view_, extra_view_);
  if (s.failed()) return s;
  if (AllFinished()) {
    phase_ = kRendererFinished;
  } else {
    SelectNext(k);
    phase_ = kRendererIdle;
  }
  return kStatusOk;
}

// Goes through all the children even after a failure and keeps the first one; the container goes
// back to one part reader in either case.
Status CMultiRenderer::Finish() {
  if (inline_) return Inline()->CSimpleRenderer::Finish();
  Status first;
  for (u32 i = 0; i < count_; ++i) {
    const Status s = children_[i]->Finish();
    if (first.ok() && s.failed()) first = s;
  }
  const Status readers = container_ != nullptr ? container_->SetPartReaderCount(1) : Status();
  return first.failed() ? first : readers;
}

}  // namespace vx
