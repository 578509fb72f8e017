// The threaded pipeline: files byte-identical to the single coding stage at
// every processor count, worker failures, empty images and shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/encode/coding_stage.h"
#include "engine/encode/encode_stage_testonly.h"
#include "engine/encode/threaded_stage.h"
#include "imagemodel/alloc.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

using namespace enctest;

// Ties the override to a scope, so a failed ASSERT that returns early still resets it.
struct ProcessorCount {
  explicit ProcessorCount(u16 n) { SetProcessorCountForTesting(n); }
  ~ProcessorCount() { SetProcessorCountForTesting(0); }
};

EncodeResult EncodeOn(u16 processors, Source& src, u32 method = 0) {
  ProcessorCount pc(processors);
  CLockedWriter writer;
  // Declared after the writer and therefore destroyed before it: the workers are joined while the
  // writer they write to still exists.
  std::unique_ptr<CPipelineStage> p(CreatePipeline(PipelineParams{&writer, src.mode}));
  EXPECT_NE(p, nullptr);
  if (processors < 2) {
    EXPECT_EQ(LiveThreadCountForTesting(), 0u);
  }
  return EncodeWith(p.get(), writer, src, method);
}

TEST(PipelineThreads, EveryProcessorCountWritesTheSameFile) {
  for (ColorMode mode : {16u, 12u, 6u}) {
    // With 256-pixel tiles these sizes give 1 x 1, 3 x 3 and 1 x 4 tiles, so there are runs with
    // more tiles than workers and runs with fewer. Mode 12 takes the indexed stage through the
    // same paths.
    for (auto [w, h] : {std::pair{256, 256}, std::pair{700, 600}, std::pair{33, 900}}) {
      Source src(mode, 1, w, h, 5);
      const EncodeResult one = EncodeOn(1, src);
      ASSERT_EQ(one.status, 0u);
      Decoded d(src);
      ASSERT_EQ(DecodeFile(one.file, src, &d), 0u);
      EXPECT_EQ(CountDifferences(src, d), 0);
      for (u16 n : {2, 4, 8}) {
        const EncodeResult many = EncodeOn(n, src);
        ASSERT_EQ(many.status, 0u) << n;
        EXPECT_EQ(many.file, one.file) << "mode " << mode << ", " << w << " x " << h << ", " << n;
      }
    }
  }
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

TEST(PipelineThreads, OneProcessorBuildsTheCodingStageItself) {
  ProcessorCount pc(1);
  CLockedWriter writer;
  std::unique_ptr<CPipelineStage> p(CreatePipeline(PipelineParams{&writer, 16}));
  EXPECT_NE(dynamic_cast<CCodingStage*>(p.get()), nullptr);
  std::unique_ptr<CPipelineStage> q(CreatePipeline(PipelineParams{&writer, 13}));
  EXPECT_NE(dynamic_cast<CIndexedCodingStage*>(q.get()), nullptr);
  // CreatePipeline reads the count at each call, so only r sees four processors. The guard's
  // destructor still resets the override.
  SetProcessorCountForTesting(4);
  std::unique_ptr<CPipelineStage> r(CreatePipeline(PipelineParams{&writer, 16}));
  auto* composite = dynamic_cast<CCompositeStage*>(r.get());
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(composite->child_count(), 4u);
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);  // threads start with Start
}

// A coding stage that fails the coding step of one tile.
class FailingStage : public CCodingStage {
 public:
  FailingStage(CLockedWriter* w, u32 fail_tile) : CCodingStage(w), fail_tile_(fail_tile) {}
  Status Step() override {
    // Fails inside the worker's stepping loop, not in SelectTile on the caller's thread. The code
    // 77 differs from the out-of-memory status (1) and kStatusStageBusy (30), so a report of it
    // can only stem from here.
    if (tile_index_ == fail_tile_ && state() == 5) return 77;
    return CCodingStage::Step();
  }

 private:
  u32 fail_tile_;
};

// Builds by hand what CreateThreadedPipeline builds, because the factory has no way to put in a
// FailingStage. The composite takes over the array and the children and deletes both.
std::unique_ptr<CCompositeStage> Composite(CLockedWriter* w, u16 n, u32 fail_tile) {
  auto** children = new CThreadStage*[n];
  for (u16 i = 0; i < n; ++i) children[i] = new CThreadedStage(new FailingStage(w, fail_tile));
  return std::make_unique<CCompositeStage>(n, children);
}

TEST(PipelineThreads, AWorkerFailureIsReportedOnceAllSettleAndOnEveryRetry) {
  Source src(16, 0, 256 * 3, 256 * 3, 2);  // nine tiles
  // The first, a middle and the last of the nine tiles: an early failure has to stop the hand-out
  // of further tiles, while one in tile 8 shows up only when the end of the image is awaited.
  for (u32 fail : {0u, 4u, 8u}) {
    CLockedWriter writer;
    auto p = Composite(&writer, 4, fail);
    const EncodeResult r = EncodeWith(p.get(), writer, src, 0);
    EXPECT_EQ(r.status, 77u) << fail;
    // Sticky: every later call answers at once, without waiting.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(p->Step(), 77u);
    EXPECT_EQ(p->SelectTile(fail + 1), 77u);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Step looks at the stored error before it waits. If each of the 20 calls waited out its 100
    // ms instead, the loop would take about 2000 ms.
    EXPECT_LT(ms, 100);
    // The error is reported only once all children have settled, so none may still be coding. The
    // failed one never returns to idle and is recognised by its result.
    for (u16 i = 0; i < 4; ++i) {
      const u32 state = p->child(i)->GetState();
      EXPECT_TRUE(state == kStageIdle || p->child(i)->GetResult() == 77u) << i;
    }
  }
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

// With a single tile three workers get nothing to do, and the end test in Step holds from the
// start (1 <= 0 + 1), so the composite goes straight to waiting for all children to settle.
TEST(PipelineThreads, OneTileOnFourWorkersAndNineTilesOnFour) {
  for (int tiles_across : {1, 3}) {
    Source src(6, 0, 256 * tiles_across, 256 * tiles_across, 8);
    const EncodeResult one = EncodeOn(1, src);
    const EncodeResult four = EncodeOn(4, src);
    ASSERT_EQ(four.status, 0u);
    EXPECT_EQ(four.tiles, static_cast<u32>(tiles_across * tiles_across));
    EXPECT_EQ(four.file, one.file);
  }
}

TEST(PipelineThreads, AnImageWithoutTilesCompletesAtOnce) {
  for (u16 n : {1, 4}) {
    ProcessorCount pc(n);
    CLockedWriter writer;
    std::unique_ptr<CPipelineStage> p(CreatePipeline(PipelineParams{&writer, 16}));
    const Rect empty;
    p->SetCodingMethod(0);
    p->SetRects(empty, empty);
    p->SetFormat(16, 0, 0, nullptr);
    EXPECT_EQ(p->GetTileCount(), 0u);
    ASSERT_EQ(p->Start(), 0u);
    // With four processors this call first waits for a worker's start event, then takes over the
    // idle state of a child that found no tile to code.
    ASSERT_EQ(p->SelectTile(0), 0u);
    EXPECT_EQ(p->GetState(), kStageIdle) << n;
  }
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

TEST(PipelineThreads, DestroyingWhileBusyJoinsEveryThread) {
  ProcessorCount pc(4);
  Source src(16, 1, 1024, 256, 4);
  CLockedWriter writer;
  u32 index = 0;
  ASSERT_EQ(BeginFile(writer, src, 4, &index), 0u);
  {
    std::unique_ptr<CPipelineStage> p(CreatePipeline(PipelineParams{&writer, 16}));
    // Rect takes top, left, height, width: this is 1024 wide and 256 high, a row of four tiles.
    const Rect rect(0, 0, 256, 1024);
    p->SetRects(rect, rect);
    p->SetFormat(16, 1, index, nullptr);
    ASSERT_EQ(p->Start(), 0u);
    EXPECT_EQ(LiveThreadCountForTesting(), 4u);
    p->SetImageIndex(0);
    // Three tiles go out with no Step between them. That works because all four children count as
    // idle after Start, so each SelectTile finds a free one.
    for (u32 t = 0; t < 3; ++t) {
      ASSERT_EQ(p->SelectTile(t), 0u);
      const Rect need = p->GetSourceRect();
      ASSERT_EQ(p->SetViews(Region(src.colour_view, need), Region(src.extra_view, need)), 0u);
    }
  }
  // The scope ended with tiles possibly still in work; the destructor has to let the workers end
  // before it returns.
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

TEST(PipelineThreads, AFailedThreadStartGivesOne) {
  ProcessorCount pc(4);
  // The n-th thread start fails, which leaves n - 1 workers already running (three for n = 4).
  // Start does not stop them; destroying the pipeline does.
  for (long n = 1; n <= 4; ++n) {
    CLockedWriter writer;
    ASSERT_EQ(writer.Create(), 0u);
    std::unique_ptr<CPipelineStage> p(CreatePipeline(PipelineParams{&writer, 16}));
    const Rect rect(0, 0, 64, 64);
    p->SetRects(rect, rect);
    p->SetFormat(16, 0, 0, nullptr);
    SetThreadStartFailureForTesting(n);
    EXPECT_EQ(p->Start(), 1u) << n;
    SetThreadStartFailureForTesting(0);
  }
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

TEST(PipelineThreads, AllocationFailuresWhileBuildingAndStartingGiveOneWithoutLeaks) {
  ProcessorCount pc(3);
  Source src(16, 0, 300, 40);
  // Moves the failing allocation one further each round, until building and starting get through
  // without reaching it. That ends the loop, so the test need not know how many allocations there
  // are.
  for (long n = 1; n < 200; ++n) {
    CLockedWriter writer;
    ASSERT_EQ(writer.Create(), 0u);
    SetAllocationFailure(n);
    std::unique_ptr<CPipelineStage> p(CreatePipeline(PipelineParams{&writer, 16}));
    // Stands as the result when CreatePipeline itself returns null, so both ways of failing meet
    // the same check.
    Status s = kStatusOutOfMemory;
    if (p != nullptr) {
      const Rect rect(0, 0, 40, 300);
      p->SetRects(rect, rect);
      p->SetFormat(16, 0, 0, nullptr);
      s = p->Start();
    }
    // Switched off before the checks, so that the test framework's own work cannot hit the
    // injected failure.
    SetAllocationFailure(0);
    if (s.ok()) break;
    EXPECT_EQ(s, 1u) << n;
  }
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

}  // namespace
}  // namespace vx
