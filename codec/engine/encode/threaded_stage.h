// The threaded pipeline: a composite stage hands the tiles of an image to
// one worker thread per processor. Each worker owns a coding stage; the
// caller's pixels of a tile are copied into the worker's own buffers before
// it is woken, so the caller may supply the next region at once.
#pragma once

#include <atomic>

#include "engine/encode/pipeline_stage.h"
#include "imagemodel/system.h"

namespace vx {

class CCompositeStage;

// A stage that runs its inner stage on a worker: the caller selects a tile
// and hands the pixels over, the worker steps the inner stage to the end of
// the tile and signals its parent.
class CThreadStage : public CPipelineStage {
 public:
  // Takes the inner stage.
  explicit CThreadStage(CPipelineStage* inner);
  ~CThreadStage() override;

  u32 GetState() const override { return state_.load(std::memory_order_acquire); }
  u32 GetTileCount() const override { return inner_->GetTileCount(); }
  Rect GetSourceRect() const override { return inner_->GetSourceRect(); }
  Rect GetLargestSourceRect() const override { return inner_->GetLargestSourceRect(); }
  Rect GetTileSize() const override { return inner_->GetTileSize(); }
  // The inner stage's progress as the worker last published it.
  u32 Progress() const override { return progress_.load(std::memory_order_acquire); }
  u32 StepsPerTile() const override { return inner_->StepsPerTile(); }
  bool HasColourChannels() const override { return inner_->HasColourChannels(); }
  bool HasExtraChannels() const override { return inner_->HasExtraChannels(); }
  ColorMode GetWorkColorMode() const override { return inner_->GetWorkColorMode(); }
  u16 GetPlainBandCount() const override { return inner_->GetPlainBandCount(); }
  void SetCodingMethod(u32 method) override { inner_->SetCodingMethod(method); }
  void SetRegionScaler(CRegionScaler* scaler, u16 worker) override { inner_->SetRegionScaler(scaler, worker); }
  void SetImageIndex(u32 index) override { inner_->SetImageIndex(index); }
  void SetRects(const Rect& source, const Rect& stored) override { inner_->SetRects(source, stored); }
  void SetFormat(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette) override;

  Status Start() override;
  void Stop() override;
  Status SelectTile(u32 tile) override;
  // Copies the pixels, gives the inner stage views over the copies and
  // wakes the worker; the caller's pixels are not read afterwards.
  Status SetViews(const ImageView& colour, const ImageView& extra) override;
  Status Step() override { return kStatusOk; }
  Status Finish() override { return inner_->Finish(); }

  u32 GetResult() const { return result_.load(std::memory_order_acquire); }
  void SetParent(CCompositeStage* parent) { parent_ = parent; }
  // Waits for a tile: false once cancelled.
  bool WaitForWork();
  void Wake() { wake_.Release(); }
  CPipelineStage* inner() const { return inner_; }

  // The worker's loop: signal the parent, wait for a tile, run it.
  void RunWorker();

 protected:
  void SetCancel() { cancel_.store(1, std::memory_order_release); }

 private:
  void FreeBuffers();

  CCompositeStage* parent_ = nullptr;
  CPipelineStage* inner_;
  std::atomic<u32> result_{0};
  std::atomic<u32> state_{kStageIdle};
  std::atomic<u32> progress_{0};
  std::atomic<u32> cancel_{0};
  CPlanarBuffer colour_buffer_;
  CPlanarBuffer extra_buffer_;
  CSemaphore wake_{0};
};

// A thread stage with its own worker thread.
class CThreadedStage : public CThreadStage {
 public:
  using CThreadStage::CThreadStage;
  ~CThreadedStage() override;
  Status Start() override;
  void Stop() override;

 private:
  CThread thread_;
};

// Hands the tiles to idle children. Its semaphore counts idle events: one
// per worker start and one per tile finished or failed.
class CCompositeStage : public CPipelineStage {
 public:
  // Takes the children and their array.
  CCompositeStage(u16 count, CThreadStage** children);
  ~CCompositeStage() override;

  u32 GetState() const override { return state_; }
  u32 GetTileCount() const override { return children_[0]->GetTileCount(); }
  Rect GetSourceRect() const override { return current_ >= 0 ? children_[current_]->GetSourceRect() : Rect(); }
  Rect GetLargestSourceRect() const override { return children_[0]->GetLargestSourceRect(); }
  Rect GetTileSize() const override { return children_[0]->GetTileSize(); }
  u32 Progress() const override { return current_ >= 0 ? children_[current_]->Progress() : 0; }
  u32 StepsPerTile() const override { return children_[0]->StepsPerTile(); }
  bool HasColourChannels() const override { return children_[0]->HasColourChannels(); }
  bool HasExtraChannels() const override { return children_[0]->HasExtraChannels(); }
  ColorMode GetWorkColorMode() const override { return children_[0]->GetWorkColorMode(); }
  u16 GetPlainBandCount() const override { return children_[0]->GetPlainBandCount(); }
  void SetCodingMethod(u32 method) override;
  void SetRegionScaler(CRegionScaler* scaler, u16 worker) override;
  void SetImageIndex(u32 index) override;
  void SetRects(const Rect& source, const Rect& stored) override;
  void SetFormat(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette) override;

  Status Start() override;
  void Stop() override;
  Status SelectTile(u32 tile) override;
  Status SetViews(const ImageView& colour, const ImageView& extra) override;
  // Waits at most 100 ms for an idle event.
  Status Step() override;
  Status Finish() override { return kStatusOk; }

  bool Wait(u32 milliseconds) { return idle_.Wait(milliseconds); }
  void Signal() { idle_.Release(); }
  u16 child_count() const { return count_; }
  CThreadStage* child(u16 i) const { return children_[i]; }

 private:
  bool AllSettled() const;

  CSemaphore idle_{0};
  CThreadStage** children_;
  u16 count_;
  i32 current_ = -1;
  u32 current_tile_ = 0;
  u32 state_ = kStageIdle;
  u32 error_ = 0;  // sticky once a worker failed
};

}  // namespace vx
