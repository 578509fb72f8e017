/*
 * Drives a single worker by hand through preparation and the tile cycle, checking its state number
 * after the calls that should move it or leave it alone. Scaled samples are compared with those of
 * a resampler run directly on the same images, so buffering, padding and channel switching must
 * not alter a sample. The remaining tests feed it wrong views, rectangles, pixel formats and
 * failing allocations, and expect a specific status with the state unharmed.
 */
#include "scaling/region_scaler_worker.h"

#include <gtest/gtest.h>

#include "imagemodel/alloc.h"
#include "scaling/region_scaler_testonly.h"
#include "scaling/resampler.h"

namespace vx {
namespace {

using test::TestImage;

constexpr ColorMode kRgb8 = 16;

// A worker for an RGB source of sw x sh scaled to tw x th, prepared with the
// whole images as its tile limits.
struct WorkerFixture {
  // Prepare is left to each test, so that state 4 and failures of Prepare itself can be observed.
  // Rect takes top, left, bottom, right, hence the height before the width.
  WorkerFixture(int sw, int sh, int tw, int th, ColorMode mode = kRgb8)
      : worker(0), source(Rect(0, 0, sh, sw)), target(Rect(0, 0, th, tw)) {
    // The cast makes this a float division: 30 / 60 gives 0.5, not 0.
    worker.SetParams(2, 0, mode, 0, source, target, static_cast<float>(tw) / sw,
                     static_cast<float>(th) / sh);
    worker.SetTileLimits(source, target);
  }
  RegionScalerWorker worker;
  Rect source;
  Rect target;
};

// Each channel of source resampled into target directly with `method`.
void ResampleDirect(ResampleMethod method, const TestImage& source, TestImage* target) {
  CImageOp* op = CreateResampler(method, source.buffer.bytes_per_sample());
  ASSERT_NE(op, nullptr);
  if (op->NeedsPrepare()) {
    ASSERT_EQ(op->Prepare(source.view.rect, target->view.rect).code(), 0u);
  }
  for (u16 c = 0; c < source.buffer.plane_count(); ++c) {
    // One-plane views, built the same way as the worker's own, so both paths hand the resampler
    // one channel at a time.
    ImageView s, t;
    s.InitChannels(source.view, 1, &c);
    t.InitChannels(target->view, 1, &c);
    ASSERT_EQ(op->ProcessImages(s, t).code(), 0u);
  }
  // Only a transient op belongs to the caller; another kind must not be deleted here.
  if (op->IsTransient()) delete op;
}

TEST(RegionScalerWorkerTest, ThreeChannelTileTakesTwoStepsPerChannel) {
  WorkerFixture f(60, 40, 30, 20);
  EXPECT_EQ(f.worker.GetState(), kWorkerNothingToDo);
  ASSERT_EQ(f.worker.Prepare().code(), 0u);
  EXPECT_EQ(f.worker.GetState(), kWorkerIdle);
  EXPECT_EQ(f.worker.channel_count(), 3);
  EXPECT_EQ(f.worker.plane_count(), 3);
  EXPECT_EQ(f.worker.bits(), 8);

  TestImage src(3, 8, 60, 40), dst(3, 8, 30, 20), expected(3, 8, 30, 20);
  src.FillPattern(1);
  // A known fill, so samples the worker fails to write keep 0xAB and can show up in the
  // comparison.
  dst.FillAll(0xAB);
  // Core and source are the same rectangle, so no neighbouring pixels exist and the margins
  // consist wholly of zeroed pads.
  ASSERT_EQ(f.worker.SetRects(f.source, f.source, f.target).code(), 0u);
  EXPECT_EQ(f.worker.GetState(), kWorkerWantsSource);
  ASSERT_EQ(f.worker.SetSource(src.view).code(), 0u);
  EXPECT_EQ(f.worker.GetState(), kWorkerWantsTarget);
  ASSERT_EQ(f.worker.SetTarget(dst.view).code(), 0u);
  // Three channels at two steps each make six; the state must still be busy before the sixth and
  // idle after it.
  for (int step = 1; step <= 6; ++step) {
    EXPECT_EQ(f.worker.GetState(), kWorkerBusy) << "before step " << step;
    ASSERT_EQ(f.worker.Step().code(), 0u);
  }
  EXPECT_EQ(f.worker.GetState(), kWorkerIdle);
  // Steps in other states do nothing.
  EXPECT_EQ(f.worker.Step().code(), 0u);
  EXPECT_EQ(f.worker.GetState(), kWorkerIdle);

  // 60 to 30 and 40 to 20 are both exactly 0.5, which selects the fixed cubic method.
  ResampleDirect(kResampleCubicFixed, src, &expected);
  EXPECT_EQ(dst.Samples(), expected.Samples());
}

// The fixed method needs both factors at 0.5 or above: 3.0 with 0.5 keeps it, 1.0 with 0.49 does
// not. 0.49999997f is the nearest float below 0.5, so the limit has no tolerance.
TEST(RegionScalerWorkerTest, MethodFollowsTheFactors) {
  const struct {
    float fx, fy;
    ResampleMethod method;
  } cases[] = {
      {0.5f, 0.5f, kResampleCubicFixed}, {1.0f, 1.0f, kResampleCubicFixed},
      {3.0f, 0.5f, kResampleCubicFixed}, {0.49f, 1.0f, kResampleCubic},
      {1.0f, 0.49f, kResampleCubic},     {0.49999997f, 0.5f, kResampleCubic},
      {0.1f, 0.1f, kResampleCubic},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResamplingMethodFor(c.fx, c.fy), c.method) << c.fx << " " << c.fy;
}

TEST(RegionScalerWorkerTest, ScalesWithTheChosenMethod) {
  // 100 -> 50 is exactly 0.5 (method 1); 100 -> 49 is 0.49 (method 0).
  for (const auto& [tw, method] :
       {std::pair<int, ResampleMethod>{50, kResampleCubicFixed}, {49, kResampleCubic}}) {
    // The height stays at 30, so fy is 1 and the width alone decides the method.
    WorkerFixture f(100, 30, tw, 30, 8);  // 16-bit grey
    ASSERT_EQ(f.worker.Prepare().code(), 0u);
    TestImage src(1, 16, 100, 30), dst(1, 16, tw, 30), expected(1, 16, tw, 30);
    // The pattern has texture; on a flat image the two methods could agree and the inequality
    // below would prove nothing.
    src.FillPattern(7);
    ASSERT_EQ(f.worker.SetRects(f.source, f.source, f.target).code(), 0u);
    ASSERT_EQ(f.worker.SetSource(src.view).code(), 0u);
    ASSERT_EQ(f.worker.SetTarget(dst.view).code(), 0u);
    while (f.worker.GetState() == kWorkerBusy) ASSERT_EQ(f.worker.Step().code(), 0u);
    ResampleDirect(method, src, &expected);
    EXPECT_EQ(dst.Samples(), expected.Samples()) << "width " << tw;
    // The other method gives other samples, so the match above is the choice.
    TestImage other(1, 16, tw, 30);
    ResampleDirect(method == kResampleCubic ? kResampleCubicFixed : kResampleCubic, src, &other);
    EXPECT_NE(dst.Samples(), other.Samples()) << "width " << tw;
  }
}

TEST(RegionScalerWorkerTest, MismatchedViewsAreRefusedAndKeepTheState) {
  WorkerFixture f(60, 40, 30, 20);
  ASSERT_EQ(f.worker.Prepare().code(), 0u);
  ASSERT_EQ(f.worker.SetRects(f.source, f.source, f.target).code(), 0u);
  // Each of these differs from the expected source in one respect: width, plane count or sample
  // width.
  TestImage src(3, 8, 60, 40), narrow(3, 8, 59, 40), two(2, 8, 60, 40), wide16(3, 16, 60, 40);
  EXPECT_EQ(f.worker.SetSource(narrow.view).code(), kStatusRegionViewSize);
  EXPECT_EQ(f.worker.GetState(), kWorkerWantsSource);
  EXPECT_EQ(f.worker.SetSource(two.view).code(), kStatusRegionViewChannels);
  EXPECT_EQ(f.worker.SetSource(wide16.view).code(), kStatusRegionViewChannels);
  // Size and channel count stay right in this copy, so only the missing buffer can cause the
  // refusal.
  ImageView none = src.view;
  none.buffer = nullptr;
  EXPECT_EQ(f.worker.SetSource(none).code(), kStatusRegionViewChannels);
  EXPECT_EQ(f.worker.GetState(), kWorkerWantsSource);
  // The right view is still accepted after the refusals, so they did not spoil the tile.
  ASSERT_EQ(f.worker.SetSource(src.view).code(), 0u);

  TestImage dst2(2, 8, 30, 20), tall(3, 8, 30, 21);
  EXPECT_EQ(f.worker.SetTarget(dst2.view).code(), kStatusRegionViewChannels);
  EXPECT_EQ(f.worker.SetTarget(tall.view).code(), kStatusRegionViewSize);
  EXPECT_EQ(f.worker.GetState(), kWorkerWantsTarget);
}

TEST(RegionScalerWorkerTest, TileRectanglesAreChecked) {
  WorkerFixture f(60, 40, 30, 20);
  EXPECT_EQ(f.worker.SetRects(f.source, f.source, f.target).code(), kStatusRegionNotConfigured);
  ASSERT_EQ(f.worker.Prepare().code(), 0u);
  // In order: core too tall, source too wide, tile too wide, core reaching right to 60 where the
  // source ends at 50, a tile without source pixels, and a small tile away from the origin that is
  // accepted.
  const struct {
    Rect core, source, tile;
    u32 status;
  } cases[] = {
      {Rect(0, 0, 41, 60), Rect(0, 0, 41, 60), Rect(0, 0, 20, 30), kStatusRegionBadTile},
      {Rect(0, 0, 40, 60), Rect(0, 0, 40, 61), Rect(0, 0, 20, 30), kStatusRegionBadTile},
      {Rect(0, 0, 40, 60), Rect(0, 0, 40, 60), Rect(0, 0, 20, 31), kStatusRegionBadTile},
      {Rect(0, 10, 40, 60), Rect(0, 0, 40, 50), Rect(0, 0, 20, 30), kStatusRegionBadTile},
      {Rect(), Rect(), Rect(0, 0, 20, 30), kStatusRegionBadTile},
      {Rect(5, 5, 15, 15), Rect(5, 5, 15, 15), Rect(2, 2, 7, 7), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.worker.SetRects(c.core, c.source, c.tile).code(), c.status);
    // One worker serves all cases, so the accepted one has to come last: it moves the state to 2,
    // and a refusal after it would no longer show idle.
    EXPECT_EQ(f.worker.GetState(), c.status ? kWorkerIdle : kWorkerWantsSource);
  }
  // An empty tile wants nothing.
  ASSERT_EQ(f.worker.SetRects(Rect(), Rect(), Rect(3, 3, 3, 9)).code(), 0u);
  // Rect(3, 3, 3, 9) is six wide but has no rows, so an empty source is allowed for it.
  EXPECT_EQ(f.worker.GetState(), kWorkerNothingToDo);
}

TEST(RegionScalerWorkerTest, OutOfMemoryInPrepareLeavesStateFour) {
  // Each round takes a new worker and moves the failure one allocation further, until Prepare gets
  // through without meeting it.
  for (long n = 1;; ++n) {
    WorkerFixture f(60, 40, 30, 20);
    SetAllocationFailure(n);
    const Status s = f.worker.Prepare();
    // Switched off before the checks, so the failure cannot reach later allocations.
    SetAllocationFailure(0);
    if (s.ok()) {
      EXPECT_EQ(f.worker.GetState(), kWorkerIdle);
      EXPECT_GT(n, 2);  // the strategy, the resampler and the planes
      break;
    }
    EXPECT_EQ(s.code(), kStatusOutOfMemory) << n;
    EXPECT_EQ(f.worker.GetState(), kWorkerNothingToDo);
    // Bounds the loop should Prepare keep failing for another reason.
    ASSERT_LT(n, 100);
  }
}

TEST(RegionScalerWorkerTest, UnusablePixelFormatsAreRefused) {
  // Mode 0 is refused here because it has no colour channels and no extra ones are given; with one
  // extra channel it passes below.
  for (ColorMode mode : {12u, 13u, 14u, 15u, 20u, 0u}) {
    WorkerFixture f(60, 40, 30, 20, mode);
    EXPECT_EQ(f.worker.Prepare().code(), kStatusRegionBadFormat) << mode;
    EXPECT_EQ(f.worker.GetState(), kWorkerNothingToDo);
  }
  EXPECT_EQ(CheckRegionFormat(0, 1).code(), 0u);  // one band
  EXPECT_EQ(CheckRegionFormat(0, 24).code(), 0u);
  EXPECT_EQ(CheckRegionFormat(0, 25).code(), kStatusRegionBadFormat);
  // Colour channels count towards the limit of 24, so 21 extra ones are too many for this mode.
  EXPECT_EQ(CheckRegionFormat(17, 21).code(), kStatusRegionBadFormat);
  // The pixel format is valid, so the refusal comes from the worker mode when the strategy is to
  // be built.
  RegionScalerWorker other(1);
  other.SetParams(2, 0, kRgb8, 0, Rect(0, 0, 4, 4), Rect(0, 0, 2, 2), 0.5f, 0.5f);
  EXPECT_EQ(other.Prepare().code(), kStatusRegionNoWorkerMode);
}

}  // namespace
}  // namespace vx
