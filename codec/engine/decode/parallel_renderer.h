// The parallel renderer: one child renderer per processor, each running the
// single-thread renderer's step machine on a worker thread of its own into
// buffers of its own, all sharing one decode job. Children take parts as they
// become free; the caller receives the finished bands strictly in ascending
// part order, copied from the children's buffers into its views, and never
// waits more than 100 ms per step.
#pragma once

#include <atomic>

#include "engine/decode/simple_renderer.h"
#include "imagemodel/system.h"

namespace vx {

class CMultiRenderer;

// A child renderer without its thread: own output buffers and the
// collection protocol. Own state: 1 busy (working on a part), 0 ready (the
// part's band waits in the own buffers), 2 nothing to collect.
class CJobRenderer : public CSimpleRenderer {
 public:
  enum : u32 { kReady = 0, kBusy = 1, kNothing = 2 };

  CJobRenderer(CMultiRenderer* parent, CDecodeJob* job);
  ~CJobRenderer() override;

  u32 GetState() override { return own_state_.load(std::memory_order_acquire); }
  void GetOutputRect(Rect* rect) override { *rect = work_rect_; }
  u32 Progress() override { return job() != nullptr ? job()->Progress() : 0; }
  Status Start() override;
  void Stop() override;
  Status Begin() override;

  virtual Status LastResult() const { return last_result_.load(std::memory_order_acquire); }
  virtual u32 SequenceKey() const { return key_.load(std::memory_order_acquire); }
  // Copies the band waiting in the own buffers into the caller's views and
  // sets the thread on its next part.
  virtual Status CopyOut(const ImageView& color, const ImageView& extra);

 protected:
  // Runs steps of the base machine over the own buffers until the part's
  // band is done (or a step fails); then tells the parent.
  void RunPart(const std::atomic<u32>* stop);
  void WakeThread() { signal_.Release(); }
  bool WaitForWork() { return signal_.Wait(kInfinite); }

 private:
  void TakePart();

  CMultiRenderer* parent_;
  std::atomic<u32> last_result_{0};
  CSemaphore signal_{0};
  CPlanarBuffer color_buffer_;
  CPlanarBuffer extra_buffer_;
  std::atomic<u32> own_state_{kNothing};
  std::atomic<u32> key_{kNoKey};
  Rect work_rect_;  // the band of the part being made (caller's thread only)
  Rect run_rect_;   // the same, handed to the thread with its signal
};

// A child renderer with its worker thread, sleeping on its signal between
// parts.
class CWorkerRenderer final : public CJobRenderer {
 public:
  CWorkerRenderer(CMultiRenderer* parent, CDecodeJob* job) : CJobRenderer(parent, job), parent_(parent) {}
  ~CWorkerRenderer() override;

  // CJobRenderer's Start, then the thread; 1 when no thread can be started
  // (the child is then stopped again).
  Status Start() override;
  // Stops and joins the thread, then CJobRenderer's Stop. Nothing without a
  // thread.
  void Stop() override;
  // A new child of the same parent sharing the job; null when out of memory.
  CWorkerRenderer* Clone();

 private:
  static void ThreadMain(void* self);
  void Loop();

  CMultiRenderer* parent_;
  std::atomic<u32> stop_{0};
  CThread thread_;
};

// A decode that needs two passes (an output palette built from the image)
// runs on child 0 on the caller's thread, as the single-thread renderer.
class CMultiRenderer final : public CRenderer {
 public:
  CMultiRenderer() = default;
  ~CMultiRenderer() override;

  u32 GetState() override;
  void GetSourceRect(Rect* rect) override;
  void GetOutputRect(Rect* rect) override;
  void GetDoneRect(Rect* rect) override;
  u32 Progress() override;
  u32 ProgressTotal() override;
  u32 IsEnlarging() override;
  void SetScaleMethod(u32 main_method, u32 reduction_method) override;
  Status SetFormat(ColorMode mode, u16 extra_count, const u16* extra_list, Palette* palette) override;
  void SetRects(const Rect& extent, const Rect& area) override;
  void SetViews(const ImageView& color, const ImageView& extra) override;
  Status SetImage(u32 image, const ImageInfo& info) override;
  Status Configure() override;
  // One child per processor sharing one job.
  Status Attach(CLockedContainer* container) override;
  // Starts every child's thread; on a failure stops those that started.
  Status Start() override;
  void Stop() override;
  Status Begin() override;
  Status Step() override;
  Status Finish() override;

  // Called by a worker thread after a run of steps.
  void NotifyDone(const CJobRenderer* child);

  u32 child_count() const { return count_; }
  bool runs_inline() const { return inline_; }
  CJobRenderer* child(u32 i) const { return i < count_ ? children_[i] : nullptr; }

 private:
  static constexpr i32 kNoChild = -1;
  static constexpr u32 kStepWait = 100;  // ms the caller waits per step

  bool WaitCurrent(u32 milliseconds);
  void SelectNext(u32 excluded_key);
  void DeleteChildren();
  bool AllFinished() const;

  // Child 0 as a plain single-thread renderer.
  CSimpleRenderer* Inline() const { return children_[0]; }

  CLockedContainer* container_ = nullptr;
  bool inline_ = false;
  CWorkerRenderer** children_ = nullptr;
  u32 count_ = 0;
  std::atomic<i32> current_{kNoChild};
  u32 phase_ = kRendererFinished;
  CSemaphore done_{0};
  ImageView color_view_;
  ImageView extra_view_;
};

}  // namespace vx
