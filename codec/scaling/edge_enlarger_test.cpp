/*
 * Holds the edge-directed 2x enlarger to a slow reference, sample for sample, and to a few results
 * worked out by hand. A typical test fills a RefPlane, sends it through RunEnlarger, which loads
 * it into a typed plane, enlarges it and reads the target back, and hands the result to SamePlane.
 * Some tests keep one engine across several sizes, because its maps outlive a run and old contents
 * must not show in the next result.
 */
#include "scaling/edge_enlarger.h"

#include <gtest/gtest.h>

#include <random>

#include "imagemodel/alloc.h"
#include "scaling/enlarge_testonly.h"

namespace vx {
namespace {

using test::BlocksRepeatSource;
using test::RefPlane;
using test::RunEnlarger;
using test::SamePlane;
using test::TestPlane;

// Builds a new engine for the call, so no maps from an earlier size take part. The cap 8 must be
// repeated in the reference call, and kBytes must be the width in which the depth is stored: 1 for
// 8, 2 for -9 or 12.
template <int kBytes>
RefPlane RunEdge(const RefPlane& src, int bits) {
  CEdgeEnlarger<kBytes> e(8);
  return RunEnlarger(&e, src, bits);
}

TEST(EdgeEnlarger, VerticalStepFollowsTheEdge) {
  // Columns 0 left of x = 6, 255 from it on. The last 0 before the step has
  // horizontal class 0 with gradient 765, strength 16 capped to 8: the edge
  // block alone, estimates 0, 192 and e = -96 spread to 0, 2 in both rows.
  RefPlane src(12, 10);
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) src.at(x, y) = x < 6 ? 0 : 255;
  const RefPlane t = RunEdge<1>(src, 8);
  EXPECT_TRUE(SamePlane(t, test::ReferenceEdgeEnlarge(src, 0, 255, 8)));
  // The first and last two source rows are left out because a vertical class reads two samples
  // above and below its centre. Plain bilinear would put (0 + 255 + 1) >> 1 = 128 at column 11, so
  // the expected 2 shows that the edge path ran.
  for (int y = 2; y < src.h - 2; ++y) {
    EXPECT_EQ(t.at(10, 2 * y), 0);
    EXPECT_EQ(t.at(11, 2 * y), 2);
    EXPECT_EQ(t.at(10, 2 * y + 1), 0);
    EXPECT_EQ(t.at(11, 2 * y + 1), 2);
  }
}

TEST(EdgeEnlarger, FlatRegionKeepsEveryCentre) {
  // All differences below 10: class 2 both ways, strength 0, and for a flat
  // region the smooth block gives C four times.
  RefPlane src(9, 8);
  for (auto& v : src.s) v = 100;
  const RefPlane t = RunEdge<1>(src, 8);
  ASSERT_TRUE(BlocksRepeatSource(t, src, 2));
}

TEST(EdgeEnlarger, ThinAndSmallSourcesAreReplicatedOrBilinear) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 9}, {7, 1}, {2, 2}, {5, 5}, {5, 30}, {40, 3}, {6, 6}};
  for (const Size& z : sizes) {
    const RefPlane src = test::RandomPlane(z.w, z.h, 8, 11 + z.w * z.h, false);
    const RefPlane t = RunEdge<1>(src, 8);
    EXPECT_TRUE(SamePlane(t, test::ReferenceEdgeEnlarge(src, 0, 255, 8))) << z.w << "x" << z.h;
    // Beyond the last row bilinear repeats that row, so the lower target row equals the upper: for
    // a = 10, b = 13 the half is (10 + 13 + 1) >> 1 = 12 and the centre (10 + 13 + 10 + 13 + 2) >>
    // 2 = 12. The last column behaves the same way.
    if (z.w > 1 && z.h > 1 && std::min(z.w, z.h) <= 5) {
      for (int x = 0; x < 2 * z.w; ++x) EXPECT_EQ(t.at(x, 2 * z.h - 1), t.at(x, 2 * z.h - 2));
      for (int y = 0; y < 2 * z.h; ++y) EXPECT_EQ(t.at(2 * z.w - 1, y), t.at(2 * z.w - 2, y));
    }
    if (std::min(z.w, z.h) == 1) {
      EXPECT_TRUE(BlocksRepeatSource(t, src, 0));
    }
  }
}

TEST(EdgeEnlarger, MapsFollowTheInterior) {
  CEdgeEnlarger<1> e(8);
  EXPECT_EQ(e.strength_cap(), 8);
  EXPECT_EQ(e.Prepare(Rect(0, 0, 40, 3), Rect(0, 0, 80, 6)).code(), 0u);
  EXPECT_EQ(e.map_capacity(), 0u);
  RunEnlarger(&e, test::RandomPlane(6, 6, 8, 2, false), 8);
  EXPECT_EQ(e.map_capacity(), 4u);
  // Rect takes top, left, bottom, right, so this is 20 rows of 30 columns. The maps leave out two
  // samples on each side: (30 - 4) * (20 - 4) = 416 entries here, and 2 * 2 = 4 for the 6 x 6
  // plane above.
  EXPECT_EQ(e.Prepare(Rect(0, 0, 20, 30), Rect(0, 0, 40, 60)).code(), 0u);
  EXPECT_EQ(e.map_capacity(), 26u * 16u);
  RunEnlarger(&e, test::RandomPlane(10, 10, 8, 2, false), 8);  // smaller: kept
  EXPECT_EQ(e.map_capacity(), 26u * 16u);
  e.Release();
  EXPECT_EQ(e.map_capacity(), 0u);
}

// The sizes grow, so the shared engine has to enlarge its maps on the way, while the smooth plane
// of a size reuses them. An ASSERT that fails here leaves just this helper; the calling test goes
// on with its next depth.
template <int kBytes>
void CompareWithReference(int bits) {
  int64_t lo, hi;
  test::DepthRange(bits, &lo, &hi);
  struct Size {
    int w, h;
  } sizes[] = {{6, 7}, {17, 13}, {40, 33}};
  uint32_t seed = 100;
  CEdgeEnlarger<kBytes> shared(8);  // one engine across sizes, like a node
  for (const Size& z : sizes) {
    for (bool smooth : {false, true}) {
      const RefPlane src = test::RandomPlane(z.w, z.h, bits, seed++, smooth);
      ASSERT_TRUE(
          SamePlane(RunEnlarger(&shared, src, bits), test::ReferenceEdgeEnlarge(src, lo, hi, 8)))
          << "bits " << bits << " " << z.w << "x" << z.h << " smooth " << smooth;
      CEdgeEnlarger<kBytes> capped(3);
      ASSERT_TRUE(
          SamePlane(RunEnlarger(&capped, src, bits), test::ReferenceEdgeEnlarge(src, lo, hi, 3)));
    }
  }
}

// Negative depths are signed. Depths 12 and -9 do not fill their 16-bit samples, so a result
// clamped to the sample type and not to the depth could differ from the reference.
TEST(EdgeEnlarger, MatchesReferenceOnRandomPlanes) {
  CompareWithReference<1>(8);
  CompareWithReference<1>(-8);
  CompareWithReference<2>(12);
  CompareWithReference<2>(16);
  CompareWithReference<2>(-9);
  CompareWithReference<2>(-16);
}

TEST(EdgeEnlarger, MatchesReferenceOverManySizes) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> extent(1, 48);
  CEdgeEnlarger<1> e8(8);
  CEdgeEnlarger<2> e16(8);
  for (int n = 0; n < 60; ++n) {
    const int w = extent(rng), h = extent(rng);
    // Depth changes with period 3 and smoothness with period 2, so six runs in a row cover all
    // four pairings.
    const int bits = n % 3 == 0 ? 12 : 8;
    const RefPlane src = test::RandomPlane(w, h, bits, 900 + n, n % 2 == 0);
    const RefPlane got = bits == 8 ? RunEnlarger(&e8, src, bits) : RunEnlarger(&e16, src, bits);
    ASSERT_TRUE(SamePlane(got, test::ReferenceEdgeEnlarge(src, 0, (1 << bits) - 1, 8)))
        << w << "x" << h << " bits " << bits;
  }
}

TEST(EdgeEnlarger, MatchesReferenceOnCorpusImages) {
  struct Crop {
    const char* name;
    int x, y, w, h, bits;
  } crops[] = {{"camera.png", 0, 0, 512, 512, 8},     {"astronaut.png", 100, 0, 300, 200, 8},
               {"text.png", 0, 0, 200, 172, 8},       {"coins.png", 0, 0, 200, 150, 16},
               {"chelsea.png", 50, 50, 150, 120, -9}, {"moon.png", 0, 0, 160, 160, 12}};
  for (const Crop& c : crops) {
    RefPlane src;
    // CorpusPlane clips the crop to the image, so src may be smaller than listed. For depth -9 it
    // maps v to -255 + 2v: 0 becomes -255 and 255 stays 255.
    ASSERT_TRUE(test::CorpusPlane(c.name, c.x, c.y, c.w, c.h, c.bits, &src)) << c.name;
    int64_t lo, hi;
    test::DepthRange(c.bits, &lo, &hi);
    const RefPlane got = c.bits == 8 ? RunEdge<1>(src, c.bits) : RunEdge<2>(src, c.bits);
    ASSERT_TRUE(SamePlane(got, test::ReferenceEdgeEnlarge(src, lo, hi, 8))) << c.name;
  }
}

// Class 10 (no neighbour near the centre) is resolved by whether the run
// first, C, second is monotonic: C between first and second. A centre that
// stands out of its neighbours is class 4, whatever first2 and second2 do.
TEST(EdgeEnlarger, CentresStandingOutOfTheirNeighboursAreClassFour) {
  struct Case {
    int64_t first2, first, c, second, second2;
    int cls;
  };
  const Case cases[] = {
      {0, 100, 200, 110, 255, 4},   // above both neighbours
      {255, 120, 10, 100, 0, 4},    // below both
      {0, 100, 100, 100, 0, 2},     // not class 10: the table's own class
      {0, 0, 128, 255, 255, 5},     // between: a steady run
      {0, 100, 150, 200, 255, 3},   // between, the outer samples running on
      {0, 50, 50 + 120, 40, 0, 4},  // equal-ish neighbours, centre far above
  };
  for (const Case& k : cases) {
    int64_t g = 0;
    EXPECT_EQ(test::ReferenceEdgeClass(k.first2, k.first, k.c, k.second, k.second2, &g), k.cls)
        << k.first2 << " " << k.first << " " << k.c << " " << k.second << " " << k.second2;
  }
  // The engine agrees on planes full of such centres, at both sample widths.
  const int64_t levels[] = {0, 100, 110, 200, 255};
  for (int bits : {8, 16}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      RefPlane src(23, 19);
      uint32_t r = seed * 2654435761u;
      for (int64_t& v : src.s) {
        // The level is picked from the high bits, since the low bits of such a generator modulo
        // 2^32 repeat after few steps.
        r = r * 1664525u + 1013904223u;
        v = levels[(r >> 16) % 5] * (bits == 16 ? 257 : 1);
      }
      int64_t lo, hi;
      test::DepthRange(bits, &lo, &hi);
      RefPlane got;
      if (bits == 8) {
        CEdgeEnlarger<1> e(8);
        got = RunEnlarger(&e, src, bits);
      } else {
        CEdgeEnlarger<2> e(8);
        got = RunEnlarger(&e, src, bits);
      }
      EXPECT_TRUE(SamePlane(got, test::ReferenceEdgeEnlarge(src, lo, hi, 8))) << bits << " " << seed;
    }
  }
}

TEST(EdgeEnlarger, SignedNineBitResultsStayInRange) {
  const RefPlane src = test::RandomPlane(30, 30, -9, 77, false);
  const RefPlane t = RunEdge<2>(src, -9);
  for (int64_t v : t.s) {
    ASSERT_GE(v, -255);
    ASSERT_LE(v, 255);
  }
}

TEST(EdgeEnlarger, TargetNotTwiceTheSourceIsRefused) {
  TestPlane<2> s(10, 10, 12);
  CEdgeEnlarger<2> e(8);
  // One row short, one column over, and the source size itself. The fill makes a sample 0x0101,
  // and finding it again shows that the first sample was not written before the refusal.
  for (auto [w, h] : {std::pair{20, 19}, {21, 20}, {10, 10}}) {
    TestPlane<2> t(w, h, 12);
    t.FillBytes(1);
    EXPECT_EQ(e.Enlarge(s.view, t.view).code(), kStatusEnlargeSizeMismatch);
    EXPECT_EQ(t.Get(0, 0), 0x0101);
  }
  TestPlane<1> s8(10, 10, 8), t8(20, 20, 8);
  EXPECT_EQ(e.Enlarge(s8.view, t8.view).code(), kStatusBadData);
}

TEST(EdgeEnlarger, WorksInStoredRowOrderOnSubViews) {
  CEdgeEnlarger<1> e(8);
  // The helper puts the source at (5, 3) in 40 x 30 and the target at (4, 7) in 70 x 60, so a
  // plane passed here may be at most 33 wide and 26 high.
  test::CheckStoredOrderAndWindows(&e, test::RandomPlane(29, 22, 8, 8, true), 8);
}

TEST(EdgeEnlarger, InterleavedChannelIsEnlargedInPlace) {
  const RefPlane src = test::RandomPlane(19, 17, 16, 5, true);
  CInterleavedBuffer sb(2, 16, 19 * 17), tb(2, 16, 38 * 34);
  ASSERT_EQ(sb.Allocate().code(), 0u);
  ASSERT_EQ(tb.Allocate().code(), 0u);
  tb.Fill(9);
  auto at = [](CInterleavedBuffer& b, int plane, int i) {
    return reinterpret_cast<uint16_t*>(b.PlaneData(u16(plane))) + 2 * i;
  };
  for (int i = 0; i < 19 * 17; ++i) *at(sb, 1, i) = uint16_t(src.s[size_t(i)]);
  ImageView sv, tv, s1, t1;
  sv.InitFromBuffer(Rect(0, 0, 17, 19), &sb);
  tv.InitFromBuffer(Rect(0, 0, 34, 38), &tb);
  const u16 one = 1;
  s1.InitChannels(sv, 1, &one);
  t1.InitChannels(tv, 1, &one);
  CEdgeEnlarger<2> e(8);
  ASSERT_EQ(e.Enlarge(s1, t1).code(), 0u);
  const RefPlane want = test::ReferenceEdgeEnlarge(src, 0, 65535, 8);
  for (int i = 0; i < 38 * 34; ++i) {
    ASSERT_EQ(*at(tb, 1, i), want.s[size_t(i)]) << i;
    // The other channel must still hold its fill, so writing back may touch no more than the
    // chosen channel's bytes.
    ASSERT_EQ(*at(tb, 0, i), 9);
  }
}

TEST(EdgeEnlarger, OutOfMemoryFreesBothMaps) {
  CEdgeEnlarger<1> e(8);
  for (long n : {1L, 2L}) {
    SetAllocationFailure(n);
    EXPECT_EQ(e.Prepare(Rect(0, 0, 30, 30), Rect(0, 0, 60, 60)).code(), 1u);
    SetAllocationFailure(0);
    EXPECT_EQ(e.map_capacity(), 0u);
  }
  const RefPlane src = test::RandomPlane(20, 20, 8, 4, true);
  TestPlane<1> s(20, 20, 8), t(40, 40, 8);
  s.Load(src);
  // Set after the planes exist, because TestPlane aborts when its own buffer cannot be allocated.
  // The same engine must then recover without being rebuilt.
  SetAllocationFailure(1);
  EXPECT_EQ(e.Enlarge(s.view, t.view).code(), 1u);
  SetAllocationFailure(0);
  EXPECT_EQ(e.Enlarge(s.view, t.view).code(), 0u);
  EXPECT_TRUE(SamePlane(t.Read(), test::ReferenceEdgeEnlarge(src, 0, 255, 8)));
}

}  // namespace
}  // namespace vx
