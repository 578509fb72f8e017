/*
 * Tests the region scaler from its coordinate arithmetic up to whole scaled images.
 * ConfigureScaler applies the settings and calls Render, SetTile gives the source rectangle of a
 * tile, and ScaleImage runs all tiles through the workers. The expected rectangles are written out
 * by hand, while the expected pixels come from running the resampler directly on each source
 * rectangle. Further tests cover the status codes, reuse of buffers, repeated Render and Reset,
 * and failing allocations.
 */
#include "scaling/region_scaler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "imagemodel/alloc.h"
#include "scaling/region_scaler_testonly.h"
#include "scaling/resampler.h"

namespace vx {
namespace {

using test::ConfigureScaler;
using test::RunTile;
using test::ScaleImage;
using test::TestImage;

constexpr ColorMode kRgb8 = 16;

// Takes ownership, so a test that ends early still frees the scaler and with it the workers.
std::unique_ptr<CRegionScaler> Make(u16 workers) {
  return std::unique_ptr<CRegionScaler>(CreateRegionScaler(workers));
}

TEST(ScaleGeometryTest, CoordinateScalingAndRectangleHelpers) {
  // The float nearest to 1/3 lies slightly above it, so 300 * third is just over 100. That is why
  // the table expects a ceiling of 101, while ScaleRound still gives 100.
  const float third = 100.0f / 300.0f;
  const struct {
    i32 v;
    float f;
    i32 floor, ceil;
  } scale[] = {
      {7, 2.0f, 14, 14},      {7, 0.5f, 3, 4},      {5, 1.5f, 7, 8},
      {-3, 2.0f, -6, -6},     {-3, 0.5f, -2, -1},   {0, third, 0, 1},
      {300, third, 100, 101}, {256, third, 85, 86}, {INT32_MAX, 4.0f, INT32_MAX, INT32_MAX},
  };
  // -3 * 0.5 = -1.5 gives -2 and -1, so the floor goes towards minus infinity and not towards 0.
  // INT32_MAX * 4 stays at INT32_MAX instead of wrapping.
  for (const auto& c : scale) {
    EXPECT_EQ(ScaleFloor(c.v, c.f), c.floor) << c.v << " x " << c.f;
    EXPECT_EQ(ScaleCeil(c.v, c.f), c.ceil) << c.v << " x " << c.f;
  }
  EXPECT_EQ(Rect(0, 0, 256, 256).ScaleRound(2.0f, 2.0f), Rect(0, 0, 512, 512));
  EXPECT_EQ(Rect(256, 256, 300, 300).ScaleRound(third, third), Rect(85, 85, 100, 100));
  // The first factor is for x and the second for y, although Rect lists top before left: left 20
  // becomes 40 and top 10 becomes 5.
  EXPECT_EQ(Rect(10, 20, 30, 40).ScaleRound(2.0f, 0.5f), Rect(5, 40, 15, 80));

  EXPECT_EQ(RectFromCorners(Point{1, 2}, Point{5, 7}), Rect(2, 1, 7, 5));
  EXPECT_EQ(RectFromCorners(Point{5, 7}, Point{1, 2}), Rect(2, 1, 7, 5));
  // Points from the other diagonal are not sorted in both axes: left and right come out as 1 and
  // 5, but top 7 stays below bottom 2, which makes the rectangle empty.
  EXPECT_EQ(RectFromCorners(Point{5, 2}, Point{1, 7}), Rect(7, 1, 2, 5));
  // Takes width before height: x 3 + 10 gives right 13, and y 4 + 20 gives bottom 24.
  EXPECT_EQ(RectAt(Point{3, 4}, 10, 20), Rect(4, 3, 24, 13));
  EXPECT_EQ(Rect(10, 20, 30, 40).RelativeTo(Point{5, 7}), Rect(3, 15, 23, 35));
  EXPECT_EQ(Rect(0, 0, 10, 10).Union(Rect(5, 5, 20, 15)), Rect(0, 0, 20, 15));
  // The first rectangle has height 0, so it adds nothing to the union although it has a width. The
  // next line has the empty one as the argument.
  EXPECT_EQ(Rect(3, 3, 3, 9).Union(Rect(5, 5, 20, 15)), Rect(5, 5, 20, 15));
  EXPECT_EQ(Rect(5, 5, 20, 15).Union(Rect(9, 9, 1, 1)), Rect(5, 5, 20, 15));
  // Each amount moves its own side inwards: 10 + 1, 20 + 2, 30 - 3, 40 - 4. Negative amounts move
  // the sides outwards.
  EXPECT_EQ(Rect(10, 20, 30, 40).Inset(1, 2, 3, 4), Rect(11, 22, 27, 36));
  EXPECT_EQ(Rect(10, 20, 30, 40).Inset(-1, -2, -3, -4), Rect(9, 18, 33, 44));
}

// Covers the rejected count 0, the single scaler for 1 and the parallel one for 2 and 4. Index n
// is one past the last worker and must give null even after Render.
TEST(RegionScalerTest, FactoryGivesSingleOrParallelScalers) {
  EXPECT_EQ(CreateRegionScaler(0), nullptr);
  for (u16 n : {1, 2, 4}) {
    auto scaler = Make(n);
    ASSERT_NE(scaler, nullptr);
    EXPECT_EQ(scaler->worker_count(), n);
    EXPECT_EQ(scaler->GetWorker(0), nullptr);  // built by Render
    ASSERT_EQ(
        ConfigureScaler(scaler.get(), kRgb8, 0, Rect(0, 0, 64, 64), Rect(0, 0, 32, 32)).code(), 0u);
    for (u16 i = 0; i < n; ++i) {
      ASSERT_NE(scaler->GetWorker(i), nullptr);
      EXPECT_EQ(scaler->GetWorker(i)->GetState(), kWorkerIdle);
    }
    EXPECT_EQ(scaler->GetWorker(n), nullptr);
    // The lock works in either form (not taken by the caller-tiled mode).
    scaler->Lock();
    scaler->Unlock();
  }
}

// Each status of the scaler from its own situation.
TEST(RegionScalerTest, StatusCodes) {
  const Rect s(0, 0, 64, 64);
  const Rect t(0, 0, 32, 32);
  using Setup = std::function<u32(CRegionScaler*)>;
  // A complete set of valid settings. The cases below either spoil one part of it or list the
  // setters themselves and leave one out, so that a single cause leads to the status.
  auto standard = [&](CRegionScaler* r) {
    r->SetMode(0);
    r->SetFormat(kRgb8, 0);
    r->SetWorkerParams(2, 0);
    r->SetRect(t);
  };
  auto render = [&](CRegionScaler* r) { return r->Render(s, t, t, Rect()).code(); };
  // dst2 has two planes where the format needs three; the last case uses it.
  TestImage src(3, 8, 64, 64), dst(3, 8, 32, 32), dst2(2, 8, 32, 32);
  const struct {
    const char* what;
    Setup run;
    u32 status;
  } cases[] = {
      {"per-tile call before Render",
       [&](CRegionScaler* r) {
         Rect out;
         u32 state;
         standard(r);
         // A setup step that goes wrong makes the case return 0. No case expects 0, so the failure
         // shows up in the comparison.
         if (r->Step(&state, 0).code() != 100 || r->SetSource(src.view, 0).code() != 100 ||
             r->SetTarget(dst.view, 0).code() != 100)
           return 0u;
         return r->SetTile(&out, t, 0).code();
       },
       100},
      {"Render before SetMode",
       [&](CRegionScaler* r) {
         r->SetFormat(kRgb8, 0);
         r->SetWorkerParams(2, 0);
         r->SetRect(t);
         return render(r);
       },
       101},
      {"unknown worker mode",
       [&](CRegionScaler* r) {
         standard(r);
         // Overrides the valid mode that standard has set; a mode that is set but unknown gives
         // the same status as one never set.
         r->SetMode(3);
         return render(r);
       },
       101},
      {"worker parameters not set",
       [&](CRegionScaler* r) {
         r->SetMode(0);
         r->SetFormat(kRgb8, 0);
         r->SetRect(t);
         return render(r);
       },
       102},
      {"tile size not set",
       [&](CRegionScaler* r) {
         r->SetMode(0);
         r->SetFormat(kRgb8, 0);
         r->SetWorkerParams(2, 0);
         return render(r);
       },
       102},
      {"pixel format not set",
       [&](CRegionScaler* r) {
         r->SetMode(0);
         r->SetWorkerParams(2, 0);
         r->SetRect(t);
         return render(r);
       },
       104},
      {"source top 1",
       [&](CRegionScaler* r) {
         standard(r);
         // The first number of Rect is the top, so this source starts one row below the origin.
         return r->Render(Rect(1, 0, 64, 64), t, t, Rect()).code();
       },
       105},
      {"empty source",
       [&](CRegionScaler* r) {
         standard(r);
         // Right equals left, so the source has rows but no width.
         return r->Render(Rect(0, 0, 64, 0), t, t, Rect()).code();
       },
       105},
      {"target left 1",
       [&](CRegionScaler* r) {
         standard(r);
         return r->Render(s, Rect(0, 1, 32, 32), Rect(), Rect()).code();
       },
       106},
      {"region sticking out of the target",
       [&](CRegionScaler* r) {
         standard(r);
         // Bottom 33 is one row more than the target has.
         return r->Render(s, t, Rect(0, 0, 33, 32), Rect()).code();
       },
       107},
      {"ColorMode 13",
       [&](CRegionScaler* r) {
         standard(r);
         r->SetFormat(13, 0);
         return render(r);
       },
       108},
      {"no channels at all",
       [&](CRegionScaler* r) {
         standard(r);
         // Mode 0 without extra channels leaves no channel to scale; the setting itself has been
         // made, so the status is 108 and not 104.
         r->SetFormat(0, 0);
         return render(r);
       },
       108},
      {"tile outside the target",
       [&](CRegionScaler* r) {
         standard(r);
         if (render(r) != 0) return 0u;
         Rect out;
         return r->SetTile(&out, Rect(16, 16, 33, 32), 0).code();
       },
       109},
      {"worker index without a worker",
       [&](CRegionScaler* r) {
         standard(r);
         if (render(r) != 0) return 0u;
         u32 state;
         // Index 7 is beyond both worker counts that the loop below uses.
         return r->Step(&state, 7).code();
       },
       109},
      {"source view narrower than the source rectangle",
       [&](CRegionScaler* r) {
         standard(r);
         if (render(r) != 0) return 0u;
         Rect out;
         if (r->SetTile(&out, t, 0).code() != 0) return 0u;
         // The whole 32 x 32 target needs all 64 source columns, and the sub-view offers 63.
         return r->SetSource(src.view.SubView(Rect(0, 0, 64, 63)), 0).code();
       },
       110},
      {"target view with two channels",
       [&](CRegionScaler* r) {
         standard(r);
         if (render(r) != 0) return 0u;
         Rect out;
         // The source is handed over successfully first, so that the refusal can only concern the
         // target view.
         if (r->SetTile(&out, t, 0).code() != 0 || r->SetSource(src.view, 0).code() != 0) return 0u;
         return r->SetTarget(dst2.view, 0).code();
       },
       111},
  };
  for (u16 workers : {1, 3}) {
    for (const auto& c : cases) {
      // Each case gets a new scaler, since the settings and a finished Render would otherwise
      // carry over to the next one.
      auto scaler = Make(workers);
      EXPECT_EQ(c.run(scaler.get()), c.status) << c.what << ", " << workers << " workers";
    }
  }
}

TEST(RegionScalerTest, TileOutsideTheTargetLeavesTheWorkerAsItWas) {
  auto scaler = Make(1);
  ASSERT_EQ(ConfigureScaler(scaler.get(), kRgb8, 0, Rect(0, 0, 64, 64), Rect(0, 0, 32, 32)).code(),
            0u);
  Rect out;
  ASSERT_EQ(scaler->SetTile(&out, Rect(0, 0, 32, 32), 0).code(), 0u);
  // Starts one row above the target. The step below shows that the tile accepted before is still
  // in progress: the worker goes on to ask for its source.
  EXPECT_EQ(scaler->SetTile(&out, Rect(-1, 0, 16, 16), 0).code(), kStatusRegionBadTile);
  u32 state = 0;
  ASSERT_EQ(scaler->Step(&state, 0).code(), 0u);
  EXPECT_EQ(state, kWorkerWantsSource);
}

// g serves both axes, so an example must scale width and height by the same factor. The tiles pair
// a target tile with the source rectangle expected for it.
struct Example {
  Rect source, target;
  float g;
  Rect source_region, source_tile;
  struct {
    Rect tile, source;
  } tiles[3];
};

TEST(RegionScalerTest, SourceRegionsAndTileSizes) {
  // Halving doubles every edge, and the tile that ends at the target's edge, 256..400 by 256..500,
  // gives 512..800 by 512..1000. In the enlargement the first tile needs 85 samples a side
  // although the reported tile size is 86: the size is rounded up as a bound, the tile edges are
  // not.
  const Example examples[] = {
      {Rect(0, 0, 800, 1000),
       Rect(0, 0, 400, 500),
       2.0f,
       Rect(0, 0, 800, 1000),
       Rect(0, 0, 512, 512),
       {{Rect(0, 0, 256, 256), Rect(0, 0, 512, 512)},
        {Rect(256, 256, 400, 500), Rect(512, 512, 800, 1000)},
        {Rect(0, 256, 256, 500), Rect(0, 512, 512, 1000)}}},
      {Rect(0, 0, 100, 100),
       Rect(0, 0, 300, 300),
       100.0f / 300.0f,
       Rect(0, 0, 100, 100),
       Rect(0, 0, 86, 86),
       {{Rect(0, 0, 256, 256), Rect(0, 0, 85, 85)},
        {Rect(256, 256, 300, 300), Rect(85, 85, 100, 100)},
        {Rect(0, 256, 256, 300), Rect(0, 85, 85, 100)}}},
  };
  for (const Example& e : examples) {
    auto scaler = Make(2);
    ASSERT_EQ(ConfigureScaler(scaler.get(), kRgb8, 0, e.source, e.target).code(), 0u);
    EXPECT_EQ(scaler->gx(), e.g);
    EXPECT_EQ(scaler->gy(), e.g);
    EXPECT_EQ(scaler->source_region(), e.source_region);
    EXPECT_EQ(scaler->GetSourceTileSize(), e.source_tile);
    EXPECT_EQ(scaler->GetTargetTileSize(), Rect(0, 0, 256, 256));
    for (const auto& t : e.tiles) {
      // The same tile on both workers gives the same rectangle, since the mapping depends on the
      // scaler alone. Each SetTile also replaces the unfinished tile before it.
      for (u16 w = 0; w < 2; ++w) {
        Rect out;
        ASSERT_EQ(scaler->SetTile(&out, t.tile, w).code(), 0u);
        EXPECT_EQ(out, t.source);
      }
    }
  }
}

TEST(RegionScalerTest, HalvingMapsEveryTileToTwiceItsRectangle) {
  auto scaler = Make(1);
  ASSERT_EQ(ConfigureScaler(scaler.get(), kRgb8, 0, Rect(0, 0, 600, 1100), Rect(0, 0, 300, 550), 64)
                .code(),
            0u);
  // Neither 300 nor 550 is a multiple of 64, so the grid also has smaller tiles at the right and
  // bottom edges.
  CTileGrid grid(64, 64);
  ASSERT_EQ(grid.SetRect(Rect(0, 0, 300, 550)).code(), 0u);
  for (u32 i = 0; i < grid.Count(); ++i) {
    const Rect tile = grid.TileRect(i);
    Rect out;
    ASSERT_EQ(scaler->SetTile(&out, tile, 0).code(), 0u);
    EXPECT_EQ(out, Rect(2 * tile.top, 2 * tile.left, 2 * tile.bottom, 2 * tile.right));
  }
}

// Every tile of the scaled image is its source rectangle resampled on its own.
TEST(RegionScalerTest, TilesAreTheirSourceRectanglesResampled) {
  // The cases differ in direction and sample type: a factor of 3, factors of about 0.36 and 0.48,
  // and factors just below 1. The plane count includes the extra channel, so mode 10 with one
  // extra has four.
  const struct {
    ColorMode mode;
    u16 extra;
    u16 planes;
    i16 bits;
    int sw, sh, tw, th;
  } cases[] = {
      {kRgb8, 0, 3, 8, 100, 100, 300, 300},  // enlarging: method 1
      {10, 1, 4, -9, 700, 333, 250, 160},    // signed 16-bit, reducing below 0.5: method 0
      {6, 0, 1, 8, 513, 300, 512, 299},      // nearly equal sizes
  };
  for (const auto& c : cases) {
    TestImage src(c.planes, c.bits, c.sw, c.sh), dst(c.planes, c.bits, c.tw, c.th);
    src.FillPattern(3);
    auto scaler = Make(1);
    ASSERT_EQ(ConfigureScaler(scaler.get(), c.mode, c.extra, src.view.rect, dst.view.rect).code(),
              0u);
    ASSERT_EQ(ScaleImage(scaler.get(), 1, src, &dst, false).code(), 0u);

    // Formed in the same way as in Render, so the choice of the resampling method starts from the
    // same values.
    const float fx = static_cast<float>(c.tw) / static_cast<float>(c.sw);
    const float fy = static_cast<float>(c.th) / static_cast<float>(c.sh);
    CImageOp* op = CreateResampler(ResamplingMethodFor(fx, fy), src.buffer.bytes_per_sample());
    ASSERT_NE(op, nullptr);
    CTileGrid grid(256, 256);
    ASSERT_EQ(grid.SetRect(dst.view.rect).code(), 0u);
    for (u32 i = 0; i < grid.Count(); ++i) {
      const Rect tile = grid.TileRect(i);
      Rect from;
      // The image is already scaled here; this call only asks again which source rectangle belongs
      // to the tile.
      ASSERT_EQ(scaler->SetTile(&from, tile, 0).code(), 0u);
      TestImage expected(c.planes, c.bits, tile.Width(), tile.Height());
      // The tile is resampled from its rectangle alone into a view of its own, so the comparison
      // below shifts by tile.left and tile.top.
      ASSERT_EQ(op->ProcessImages(src.view.SubView(from), expected.view).code(), 0u);
      for (u16 p = 0; p < c.planes; ++p)
        for (int y = 0; y < tile.Height(); ++y)
          for (int x = 0; x < tile.Width(); ++x)
            ASSERT_EQ(dst.Get(p, tile.left + x, tile.top + y), expected.Get(p, x, y))
                << "mode " << c.mode << " tile " << i << " plane " << p << " at " << x << "," << y;
    }
    // Only a transient operation belongs to the caller; any other one must not be deleted.
    if (op->IsTransient()) delete op;
  }
}

TEST(RegionScalerTest, LaterPassesReuseTheWorkersBuffers) {
  TestImage src(3, 8, 451, 300), dst(3, 8, 300, 211);
  src.FillPattern(1);
  auto scaler = Make(2);
  ASSERT_EQ(ConfigureScaler(scaler.get(), kRgb8, 0, src.view.rect, dst.view.rect).code(), 0u);
  ASSERT_EQ(ScaleImage(scaler.get(), 2, src, &dst, false).code(), 0u);
  // Counted after the first pass, so buffers that workers allocate on first use are allowed. The
  // second pass must then manage without a single allocation.
  const long before = AllocationCount();
  ASSERT_EQ(ScaleImage(scaler.get(), 2, src, &dst, false).code(), 0u);
  EXPECT_EQ(AllocationCount(), before);
}

TEST(RegionScalerTest, RegionInsideTheTarget) {
  auto scaler = Make(1);
  scaler->SetMode(0);
  scaler->SetFormat(kRgb8, 0);
  scaler->SetWorkerParams(2, 0);
  scaler->SetRect(Rect(0, 0, 64, 64));
  // At a factor of 2 back to the source, the region 50..100 by 60..130 needs 100..200 by 120..260.
  ASSERT_EQ(
      scaler->Render(Rect(0, 0, 400, 400), Rect(0, 0, 200, 200), Rect(50, 60, 100, 130), Rect())
          .code(),
      0u);
  EXPECT_EQ(scaler->region(), Rect(50, 60, 100, 130));
  EXPECT_EQ(scaler->source_region(), Rect(100, 120, 200, 260));
  Rect out;
  EXPECT_EQ(scaler->SetTile(&out, Rect(50, 60, 100, 124), 0).code(), 0u);
  EXPECT_EQ(out, Rect(100, 120, 200, 248));
  // Inside the target but outside the region: no source for it.
  EXPECT_EQ(scaler->SetTile(&out, Rect(0, 0, 50, 50), 0).code(), kStatusRegionBadTile);
}

// One target sample covers 0.002 source samples across and about 0.0033 down, so a 256 x 256 tile
// spans less than one sample each way. SetTile must still name one, or the worker would have
// nothing to resample.
TEST(RegionScalerTest, EnlargementBeyondTheTileSizeStillGetsOneSourceSample) {
  TestImage src(1, 8, 2, 2), dst(1, 8, 1000, 600);
  src.Set(0, 0, 0, 10);
  src.Set(0, 1, 0, 20);
  src.Set(0, 0, 1, 30);
  src.Set(0, 1, 1, 40);
  auto scaler = Make(1);
  ASSERT_EQ(ConfigureScaler(scaler.get(), 6, 0, src.view.rect, dst.view.rect).code(), 0u);
  Rect out;
  ASSERT_EQ(scaler->SetTile(&out, Rect(0, 0, 256, 256), 0).code(), 0u);
  EXPECT_EQ(out, Rect(0, 0, 1, 1));
  ASSERT_EQ(ScaleImage(scaler.get(), 1, src, &dst, false).code(), 0u);
  // The opposite corners of the target must come from the opposite corners of the 2 x 2 source, 10
  // and 40.
  EXPECT_EQ(dst.Get(0, 0, 0), 10u);
  EXPECT_EQ(dst.Get(0, 999, 599), 40u);
}

TEST(RegionScalerTest, RenderAgainAndReset) {
  auto scaler = Make(2);
  // The second result goes into an image of its own, so the comparison cannot pass on pixels left
  // from the first.
  TestImage src(3, 8, 64, 48), dst(3, 8, 40, 30), again(3, 8, 40, 30);
  src.FillPattern(5);
  ASSERT_EQ(ConfigureScaler(scaler.get(), kRgb8, 0, src.view.rect, dst.view.rect).code(), 0u);
  ASSERT_EQ(ScaleImage(scaler.get(), 2, src, &dst, false).code(), 0u);
  // A second Render on a configured scaler rebuilds the workers.
  ASSERT_EQ(scaler->Render(src.view.rect, dst.view.rect, Rect(), Rect()).code(), 0u);
  ASSERT_EQ(ScaleImage(scaler.get(), 2, src, &again, false).code(), 0u);
  EXPECT_EQ(dst.Samples(), again.Samples());

  // Reset frees the workers as well, so the per-tile calls are refused until the tile size is set
  // again and Render succeeds.
  scaler->Reset();
  EXPECT_FALSE(scaler->configured());
  EXPECT_EQ(scaler->GetWorker(0), nullptr);
  Rect out;
  EXPECT_EQ(scaler->SetTile(&out, Rect(0, 0, 30, 40), 0).code(), kStatusRegionNotConfigured);
  // Reset cleared the tile size; the other settings stay.
  EXPECT_EQ(scaler->Render(src.view.rect, dst.view.rect, Rect(), Rect()).code(),
            kStatusRegionNoWorkerParams);
  scaler->SetRect(Rect(0, 0, 30, 40));
  EXPECT_EQ(scaler->Render(src.view.rect, dst.view.rect, Rect(), Rect()).code(), 0u);
}

// Lets the n-th allocation fail, for n = 1, 2, 3 and so on, until a run gets through. In this way
// each allocation made while configuring fails once, and every failure has to leave the scaler in
// a state that can be destroyed.
TEST(RegionScalerTest, OutOfMemoryInRenderLeavesItUnconfigured) {
  for (u16 workers : {1, 3}) {
    for (long n = 1;; ++n) {
      auto scaler = Make(workers);
      ASSERT_NE(scaler, nullptr);
      // Set after Make, so the allocation of the scaler itself does not count.
      SetAllocationFailure(n);
      const Status s =
          ConfigureScaler(scaler.get(), kRgb8, 0, Rect(0, 0, 64, 64), Rect(0, 0, 32, 32));
      // Switched off before the checks, so a failure still pending cannot strike later code.
      SetAllocationFailure(0);
      if (s.ok()) {
        EXPECT_TRUE(scaler->configured());
        break;
      }
      EXPECT_EQ(s.code(), kStatusOutOfMemory) << n;
      EXPECT_FALSE(scaler->configured());
      u32 state;
      EXPECT_EQ(scaler->Step(&state, 0).code(), kStatusRegionNotConfigured);
      // Ends the loop if configuring never succeeds.
      ASSERT_LT(n, 200);
    }
  }
}

}  // namespace
}  // namespace vx
