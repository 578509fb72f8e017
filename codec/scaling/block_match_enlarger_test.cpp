/*
 * Checks the 2x block-matching enlarger against a separately computed reference and against
 * samples worked out by hand. Many cases build a RefPlane, run it through an engine and compare
 * the whole result with ReferenceBlockMatch under the same range, mode, weighting and sample
 * width. Others call Enlarge on hand-made views to cover refusals, row order, interleaved channels
 * and misaligned storage, or drive the block_match_internal steps directly to set the packed
 * matcher against the scalar one. The allocation tests switch failures on through
 * SetAllocationFailure and must switch them off again before anything else allocates.
 */
#include "scaling/block_match_enlarger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "imagemodel/alloc.h"
#include "scaling/block_match_internal.h"
#include "scaling/enlarge_testonly.h"

namespace vx {
namespace {

using test::BlocksRepeatSource;
using test::RefPlane;
using test::RunEnlarger;
using test::SamePlane;
using test::TestPlane;

// Builds a new engine for each call, so the result cannot depend on buffers left by an earlier
// source. Tests that reuse or prepare an engine take this as their baseline. kBytes has to suit
// the depth given in bits.
template <int kBytes>
RefPlane RunEngine(const RefPlane& src, int bits, u32 mode, u32 weighted) {
  CBlockMatchEnlarger<kBytes> e(mode, weighted);
  return RunEnlarger(&e, src, bits);
}

TEST(BlockMatchOffsets, FollowTheDiamondRingsInSearchOrder) {
  const auto& t = block_match_internal::kDomainOffsets;
  const auto ref = test::ReferenceDomainOffsets();
  // An ASSERT, because the loop below indexes ref up to 127 and must not run on a shorter list.
  ASSERT_EQ(ref.size(), 128u);
  for (int k = 0; k < 128; ++k) {
    EXPECT_EQ(t[k].dx, ref[k].first) << k;
    EXPECT_EQ(t[k].dy, ref[k].second) << k;
  }
  // Written out by hand as a second check beside the generated reference. Each ring starts
  // straight above the centre: four offsets at distance 1, eight at distance 2, then (0, -3) opens
  // the third ring.
  const int head[13][2] = {{0, -1}, {1, 0}, {0, 1},  {-1, 0}, {0, -2},  {1, -1}, {2, 0},
                           {1, 1},  {0, 2}, {-1, 1}, {-2, 0}, {-1, -1}, {0, -3}};
  for (int k = 0; k < 13; ++k) {
    EXPECT_EQ(t[k].dx, head[k][0]) << k;
    EXPECT_EQ(t[k].dy, head[k][1]) << k;
  }
  EXPECT_EQ(t[126].dx, 2);
  EXPECT_EQ(t[126].dy, 6);
  EXPECT_EQ(t[127].dx, 1);
  EXPECT_EQ(t[127].dy, 7);
  std::set<std::pair<int, int>> seen;
  // Nine counters, for distances 0 to 8; an offset further out would index past the end.
  int ring_count[9] = {};
  for (const auto& o : t) {
    seen.insert({o.dx, o.dy});
    ++ring_count[std::abs(o.dx) + std::abs(o.dy)];
  }
  EXPECT_EQ(seen.size(), 128u);
  EXPECT_EQ(ring_count[0], 0);
  // Full rings 1 to 7 hold 4 * (1 + ... + 7) = 112 offsets, which leaves 16 of the 32 at distance
  // 8 to reach 128.
  for (int r = 1; r <= 7; ++r) EXPECT_EQ(ring_count[r], 4 * r);
  EXPECT_EQ(ring_count[8], 16);
  // The coarse search's first 64: rings 1 to 5 and 4 offsets of ring 6.
  EXPECT_EQ(std::abs(t[63].dx) + std::abs(t[63].dy), 6);
  // Rings 1 to 5 hold 4 * 15 = 60 offsets, so index 59 is the last of ring 5 and index 63 the
  // fourth of ring 6.
  EXPECT_EQ(std::abs(t[59].dx) + std::abs(t[59].dy), 5);
}

TEST(BlockMatchEnlarger, ConstantPlaneStaysConstant) {
  // Both extents exceed 16, so the plane goes through the border and block steps, not the bilinear
  // path for small sources.
  RefPlane src(24, 20);
  for (auto& v : src.s) v = 77;
  for (u32 mode : {0u, 1u}) {
    for (u32 weighted : {0u, 1u}) {
      const RefPlane t = RunEngine<1>(src, 8, mode, weighted);
      for (int64_t v : t.s) ASSERT_EQ(v, 77);
    }
  }
}

TEST(BlockMatchEnlarger, GentleRampTakesTheGradientRule) {
  // Slope 4: every block is flat (spread 320); c = 100 with l = 96, rr = 104
  // becomes 99, 101 over 99, 101.
  RefPlane src(26, 20);
  // The four columns of a block lie -6, -2, 2 and 6 from its mean. Their squares sum to 80 per row
  // and 320 over four rows, under the 400 that still counts as flat.
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) src.at(x, y) = 20 + 4 * x;
  for (u32 mode : {0u, 1u}) {
    const RefPlane t = RunEngine<1>(src, 8, mode, 0);
    EXPECT_TRUE(SamePlane(t, test::ReferenceBlockMatch(src, 0, 255, mode, false, 1)));
    // The margin of 6 matches the wider border, the one mode 1 uses, so the same bounds stay clear
    // of the frame in both modes. The ramp does not change vertically, which is why both target
    // rows hold the same pair.
    for (int y = 6; y < src.h - 6; ++y) {
      for (int x = 6; x < src.w - 6; ++x) {
        const int64_t c = src.at(x, y);
        ASSERT_EQ(t.at(2 * x, 2 * y), c - 1) << x << "," << y;
        ASSERT_EQ(t.at(2 * x + 1, 2 * y), c + 1);
        ASSERT_EQ(t.at(2 * x, 2 * y + 1), c - 1);
        ASSERT_EQ(t.at(2 * x + 1, 2 * y + 1), c + 1);
      }
    }
    // c = 100 at x = 20.
    EXPECT_EQ(t.at(40, 16), 99);
    EXPECT_EQ(t.at(41, 17), 101);
  }
}

TEST(BlockMatchEnlarger, SpreadThresholdSeparatesFlatFromMatchedBlocks) {
  // Column stripes a, b: each 4 x 4 block holds eight of each. Flat blocks
  // keep every sample (l = rr, u = dd); matched ones take a domain's samples.
  struct Case {
    // Every sample lies (b - a) / 2 from the block mean, so the spread is 16 times that squared:
    // 64 for 10 and 14, 400 for 95 and 105, 576 for 94 and 106, 1600 for 0 and 20. The two middle
    // cases hold the threshold from both sides.
    int a, b;
    bool flat;
  } cases[] = {
      {10, 14, true}, {95, 105, true} /* spread exactly 400 */, {94, 106, false}, {0, 20, false}};
  for (const Case& k : cases) {
    RefPlane src(24, 24);
    for (int y = 0; y < src.h; ++y)
      for (int x = 0; x < src.w; ++x) src.at(x, y) = (x & 1) ? k.b : k.a;
    const RefPlane t = RunEngine<1>(src, 8, 0, 0);
    EXPECT_TRUE(SamePlane(t, test::ReferenceBlockMatch(src, 0, 255, 0, false, 1)));
    // Matched blocks have no such simple property, so for them the reference comparison above is
    // the whole check.
    if (k.flat) {
      ASSERT_TRUE(BlocksRepeatSource(t, src, 4));
    }
  }
}

TEST(BlockMatchEnlarger, ThinAndSmallSourcesAreReplicatedOrBilinear) {
  struct Size {
    // The first three sizes are one sample thin and get replicated. The rest are bilinear, with 16
    // as the largest smaller extent that still goes that way, tried in both directions.
    int w, h;
  } sizes[] = {{1, 7}, {9, 1}, {1, 1}, {2, 2}, {3, 3}, {16, 40}, {40, 16}};
  for (const Size& z : sizes) {
    const RefPlane src = test::RandomPlane(z.w, z.h, 8, 7 + z.w, false);
    const RefPlane t = RunEngine<1>(src, 8, 0, 1);
    EXPECT_TRUE(SamePlane(t, test::ReferenceBlockMatch(src, 0, 255, 0, true, 1)))
        << z.w << "x" << z.h;
    // Replication and bilinear doubling both keep each source sample at the even target
    // coordinates.
    for (int y = 0; y < z.h; ++y)
      for (int x = 0; x < z.w; ++x) EXPECT_EQ(t.at(2 * x, 2 * y), src.at(x, y));
    if (z.w > 1 && z.h > 1) {
      // The last target row and column repeat the ones before them.
      for (int x = 0; x < 2 * z.w; ++x) EXPECT_EQ(t.at(x, 2 * z.h - 1), t.at(x, 2 * z.h - 2));
      for (int y = 0; y < 2 * z.h; ++y) EXPECT_EQ(t.at(2 * z.w - 1, y), t.at(2 * z.w - 2, y));
    }
  }
  // 16 x 500 goes the bilinear way as much as 3 x 3: (a + b + 1) >> 1.
  RefPlane wide(500, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 500; ++x) wide.at(x, y) = (x * 37 + y * 11) % 256;
  const RefPlane t = RunEngine<1>(wide, 8, 0, 0);
  // Target column 21 lies between source columns 10 and 11, and row 6 is source row 3. The samples
  // are (370 + 33) % 256 = 147 and (407 + 33) % 256 = 184, giving (147 + 184 + 1) >> 1 = 166.
  EXPECT_EQ(t.at(21, 6), (wide.at(10, 3) + wide.at(11, 3) + 1) >> 1);
}

TEST(BlockMatchEnlarger, ThinSourceHonoursEachViewsRowOrder) {
  // A source one sample wide is needed here, since the other paths take rows in stored order and
  // ignore the view's direction.
  TestPlane<1> s(1, 3, 8);
  TestPlane<1> t(2, 6, 8);
  for (int y = 0; y < 3; ++y) s.Set(0, y, 10 * (y + 1));
  // A bottom-up target: image row r is stored row 5 - r.
  ImageView tv;
  tv.Init(Rect(0, 0, 6, 2), t.buffer.get(), 2, 6, 1, nullptr, 1);
  CBlockMatchEnlarger<1> e(0, 0);
  ASSERT_EQ(e.Enlarge(s.view, tv).code(), 0u);
  for (int r = 0; r < 6; ++r) {
    // Image rows 0 and 1 repeat the source's 10 and land in stored rows 5 and 4; image row 5 gives
    // 10 * (5 / 2 + 1) = 30 in stored row 0.
    EXPECT_EQ(t.Get(0, 5 - r), 10 * (r / 2 + 1));
    EXPECT_EQ(t.Get(1, 5 - r), 10 * (r / 2 + 1));
  }
}

// Every width, signedness, mode and weighting against the literal reference,
// on noise and on smooth images of odd and even sizes.
template <int kBytes>
void CompareWithReference(int bits) {
  int64_t lo, hi;
  // A negative depth means signed samples. The range goes to the reference, while the engine
  // derives its own from the source view, so the two must agree.
  test::DepthRange(bits, &lo, &hi);
  struct Size {
    int w, h;
  } sizes[] = {{17, 17}, {23, 31}, {40, 29}};
  uint32_t seed = 1;
  for (const Size& z : sizes) {
    for (bool smooth : {false, true}) {
      const RefPlane src = test::RandomPlane(z.w, z.h, bits, seed++, smooth);
      for (u32 mode : {0u, 1u}) {
        for (u32 weighted : {0u, 1u}) {
          const RefPlane got = RunEngine<kBytes>(src, bits, mode, weighted);
          const RefPlane want =
              test::ReferenceBlockMatch(src, lo, hi, int(mode), weighted != 0, kBytes);
          // A failed ASSERT leaves this helper but not the test that called it, so the remaining
          // depths still run. The message therefore names the depth.
          ASSERT_TRUE(SamePlane(got, want))
              << "bits " << bits << " size " << z.w << "x" << z.h << " smooth " << smooth
              << " mode " << mode << " weighted " << weighted;
        }
      }
    }
  }
}

TEST(BlockMatchEnlarger, MatchesReferenceOnRandomPlanes) {
  // In mode 0 the 8-bit unsigned planes use the packed matcher and the signed ones the scalar
  // matcher, so both depths are needed.
  CompareWithReference<1>(8);
  CompareWithReference<1>(-8);
  CompareWithReference<2>(12);
  CompareWithReference<2>(16);
  CompareWithReference<2>(-9);
  CompareWithReference<2>(-16);
  CompareWithReference<4>(25);
  CompareWithReference<4>(32);
  CompareWithReference<4>(-32);
}

TEST(BlockMatchEnlarger, MatchesReferenceOverManySizes) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> extent(1, 64);
  // The four engines live through the whole loop, so planes grown for a large source are used
  // again for smaller ones. A stale stride or leftover samples would show up as a mismatch.
  CBlockMatchEnlarger<1> engines[2][2] = {{{0, 0}, {0, 1}}, {{1, 0}, {1, 1}}};
  for (int n = 0; n < 40; ++n) {
    // Extents from 1 to 64 reach the replicated, bilinear and block-matching paths. Every fifth
    // height is 18 to 81, which leaves the choice of path to the width.
    const int w = extent(rng), h = n % 5 == 0 ? 17 + extent(rng) : extent(rng);
    const RefPlane src = test::RandomPlane(w, h, 8, 500 + n, n % 2 == 0);
    // Successive n visit the engines as mode and weighting 0/0, 1/0, 0/1 and 1/1, then start over.
    const int mode = n % 2, weighted = (n / 2) % 2;
    ASSERT_TRUE(SamePlane(RunEnlarger(&engines[mode][weighted], src, 8),
                          test::ReferenceBlockMatch(src, 0, 255, mode, weighted != 0, 1)))
        << w << "x" << h << " mode " << mode << " weighted " << weighted;
  }
}

TEST(BlockMatchEnlarger, MatchesReferenceOnCorpusImages) {
  struct Crop {
    const char* name;
    int x, y, w, h, bits;
  } crops[] = {{"camera.png", 180, 60, 96, 80, 8}, {"astronaut.png", 200, 100, 81, 77, 8},
               {"coins.png", 10, 10, 90, 70, 16},  {"chelsea.png", 100, 50, 64, 64, -9},
               {"text.png", 0, 0, 120, 60, 12},    {"moon.png", 100, 100, 60, 60, 32}};
  for (const Crop& c : crops) {
    RefPlane src;
    ASSERT_TRUE(test::CorpusPlane(c.name, c.x, c.y, c.w, c.h, c.bits, &src)) << c.name;
    int64_t lo, hi;
    test::DepthRange(c.bits, &lo, &hi);
    for (u32 mode : {0u, 1u}) {
      for (u32 weighted : {0u, 1u}) {
        RefPlane got;
        // Any depth other than 8 or 32 is taken as two bytes. That fits the 12, 16 and -9 listed,
        // but a new crop at -8 or 25 bits would need this line extended.
        const int bytes = c.bits == 8 ? 1 : c.bits == 32 ? 4 : 2;
        if (bytes == 1) {
          got = RunEngine<1>(src, c.bits, mode, weighted);
        } else if (bytes == 4) {
          got = RunEngine<4>(src, c.bits, mode, weighted);
        } else {
          got = RunEngine<2>(src, c.bits, mode, weighted);
        }
        ASSERT_TRUE(
            SamePlane(got, test::ReferenceBlockMatch(src, lo, hi, int(mode), weighted != 0, bytes)))
            << c.name << " mode " << mode << " weighted " << weighted;
      }
    }
  }
}

TEST(BlockMatchEnlarger, UnknownModeActsAsModeZero) {
  const RefPlane src = test::RandomPlane(30, 27, 8, 99, true);
  EXPECT_TRUE(SamePlane(RunEngine<1>(src, 8, 7, 1), RunEngine<1>(src, 8, 0, 1)));
  CBlockMatchEnlarger<1> e(7, 0);
  EXPECT_EQ(e.mode(), 0u);
}

TEST(BlockMatchEnlarger, TargetNotTwiceTheSourceIsRefused) {
  TestPlane<1> s(20, 20, 8);
  CBlockMatchEnlarger<1> e(0, 0);
  // One row short, one column short, the same size as the source, and four times its extents.
  for (auto [w, h] : {std::pair{40, 39}, {39, 40}, {20, 20}, {80, 80}}) {
    TestPlane<1> t(w, h, 8);
    // The fill value lets the check below see that a refused call left the first sample alone.
    t.FillBytes(3);
    EXPECT_EQ(e.Enlarge(s.view, t.view).code(), kStatusEnlargeSizeMismatch);
    EXPECT_EQ(t.Get(0, 0), 3);
  }
  // An empty source with an empty target has nothing to do.
  ImageView empty_s = s.view, empty_t = s.view;
  // Rect takes top, left, bottom, right, so this is 0 rows by 5 columns and its target 0 rows by
  // 10: exactly twice, and empty.
  empty_s.rect = Rect(0, 0, 0, 5);
  empty_t.rect = Rect(0, 0, 0, 10);
  EXPECT_EQ(e.Enlarge(empty_s, empty_t).code(), 0u);
  // Samples of another width are refused.
  TestPlane<2> s16(20, 20, 12), t16(40, 40, 12);
  // The sizes are right here, so the refusal can come only from the sample width. The second
  // engine below gets a fitting source and a target of the wrong width.
  EXPECT_EQ(e.Enlarge(s16.view, t16.view).code(), kStatusBadData);
  TestPlane<1> t8(40, 40, 8);
  CBlockMatchEnlarger<2> e2(0, 0);
  EXPECT_EQ(e2.Enlarge(s16.view, t8.view).code(), kStatusBadData);
  // A view over nothing is refused.
  ImageView none_s, none_t;
  // The rectangles are in the right proportion, so it is the lack of samples that is refused, with
  // the same status as a size mismatch.
  none_s.rect = Rect(0, 0, 20, 20);
  none_t.rect = Rect(0, 0, 40, 40);
  EXPECT_EQ(e.Enlarge(none_s, none_t).code(), kStatusEnlargeSizeMismatch);
}

TEST(BlockMatchEnlarger, InterleavedChannelIsEnlargedInPlace) {
  const RefPlane src = test::RandomPlane(33, 21, 8, 5, true);
  CInterleavedBuffer sb(3, 8, 33 * 21), tb(3, 8, 66 * 42);
  ASSERT_EQ(sb.Allocate().code(), 0u);
  ASSERT_EQ(tb.Allocate().code(), 0u);
  // Filled beforehand so that a write to channel 0 or 2 would show.
  tb.Fill(9);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 33; ++x) sb.PlaneData(1)[(y * 33 + x) * 3] = u8(src.at(x, y));
  ImageView sv, tv, s1, t1;
  sv.InitFromBuffer(Rect(0, 0, 21, 33), &sb);
  tv.InitFromBuffer(Rect(0, 0, 42, 66), &tb);
  // Enlarge works on a view's first channel, so these views are set up with channel 1 as their
  // first. Its samples lie 3 bytes apart: column 2 of row 1 is at (33 + 2) * 3 = 105.
  const u16 one = 1;
  s1.InitChannels(sv, 1, &one);
  t1.InitChannels(tv, 1, &one);
  CBlockMatchEnlarger<1> e(0, 1);
  ASSERT_EQ(e.Enlarge(s1, t1).code(), 0u);
  const RefPlane want = RunEngine<1>(src, 8, 0, 1);
  for (int y = 0; y < 42; ++y) {
    for (int x = 0; x < 66; ++x) {
      ASSERT_EQ(tb.PlaneData(1)[(y * 66 + x) * 3], want.at(x, y));
      ASSERT_EQ(tb.PlaneData(0)[(y * 66 + x) * 3], 9);  // other channels untouched
      ASSERT_EQ(tb.PlaneData(2)[(y * 66 + x) * 3], 9);
    }
  }
}

// Sets up the matching context by hand, in the order BuildFinePlanes uses, so that both matchers
// read the very same planes and any difference comes from the matcher. The weights come from the
// general routine for u8 as well.
template <typename T>
void ComparePackedWithScalar(int bits) {
  namespace bm = block_match_internal;
  constexpr int kBytes = sizeof(T);
  int64_t lo, hi;
  test::DepthRange(bits, &lo, &hi);
  for (uint32_t seed : {1u, 2u, 3u}) {
    const RefPlane src = test::RandomPlane(45, 38, bits, seed, seed != 1);
    TestPlane<kBytes> s(45, 38, bits), a(90, 76, bits), b(90, 76, bits);
    s.Load(src);
    std::vector<T> box(45 * 38), search(45 * 38);
    std::vector<u16> weight(45 * 38);
    std::vector<bm::Acc<T>> scratch(4 * 45);
    bm::Context<T> c;
    c.src = enlarge_internal::PlaneOf<T>(s.view);
    c.box = box.data();
    c.search = search.data();
    c.stride = 45;
    c.lo = static_cast<bm::Acc<T>>(lo);
    c.hi = static_cast<bm::Acc<T>>(hi);
    bm::BuildBox(c.src, c.box, c.stride);
    bm::BuildSearch8(c.box, c.stride, 45, 38, c.search, scratch.data());
    bm::ComputeRangeWeights(c.src, c.box, c.search, c.stride, weight.data(), scratch.data());
    bm::ContrastMap(c.box, c.stride, 45, 38);
    bm::ContrastMap(c.search, c.stride, 45 - 7, 38 - 7);
    for (bool weighted : {false, true}) {
      // A null weight pointer turns the penalty off, so one set of planes serves both rounds.
      c.weight = weighted ? weight.data() : nullptr;
      // No border is drawn in this helper. Clearing both targets keeps samples that neither
      // matcher writes equal in the comparison.
      a.FillBytes(0);
      b.FillBytes(0);
      c.dst = enlarge_internal::PlaneOf<T>(a.view);
      bm::MatchBlocks(c);
      c.dst = enlarge_internal::PlaneOf<T>(b.view);
      ASSERT_EQ(bm::MatchBlocksPacked(c).code(), 0u);
      EXPECT_TRUE(SamePlane(a.Read(), b.Read())) << bits << " " << seed << " " << weighted;
    }
  }
}

TEST(BlockMatchEnlarger, PackedMatcherChoosesAsTheScalarOne) {
  // The helper calls the packed matcher without the magnitude test that EnlargeMode0 makes first
  // for two-byte samples, so a depth added here must keep its values within kPackedLimit.
  ComparePackedWithScalar<u8>(8);
  ComparePackedWithScalar<u16>(12);
  ComparePackedWithScalar<i16>(-9);
  ComparePackedWithScalar<i16>(-13);
}

TEST(BlockMatchEnlarger, WideSamplesTakeTheScalarMatcherWhenLarge) {
  // 16-bit depth with small values (packed matcher), then with one large
  // sample (scalar matcher): both as the reference.
  RefPlane src = test::RandomPlane(36, 30, 12, 21, true);
  const RefPlane small = RunEngine<2>(src, 16, 0, 1);
  EXPECT_TRUE(SamePlane(small, test::ReferenceBlockMatch(src, 0, 65535, 0, true, 2)));
  // A single sample beyond the limit sends the whole plane to the scalar matcher, though the
  // declared depth and the range stay the same.
  src.at(20, 15) = 60000;
  const RefPlane large = RunEngine<2>(src, 16, 0, 1);
  EXPECT_TRUE(SamePlane(large, test::ReferenceBlockMatch(src, 0, 65535, 0, true, 2)));
}

TEST(BlockMatchEnlarger, WorksInStoredRowOrderOnSubViews) {
  CBlockMatchEnlarger<2> e(0, 1);
  test::CheckStoredOrderAndWindows(&e, test::RandomPlane(31, 24, 12, 8, true), 12);
}

TEST(BlockMatchEnlarger, MisalignedSamplesAreStaged) {
  const RefPlane src = test::RandomPlane(25, 19, 12, 6, true);
  const RefPlane want = RunEngine<2>(src, 12, 0, 0);
  // The extra byte lets the samples start at offset 1, so sample i occupies bytes 1 + 2 * i and
  // the next. That is why they are copied with memcpy and not through a u16 pointer.
  std::vector<u8> sraw(25 * 19 * 2 + 1), traw(50 * 38 * 2 + 1);
  for (int i = 0; i < 25 * 19; ++i) {
    const uint16_t v = uint16_t(src.s[size_t(i)]);
    std::memcpy(&sraw[1 + 2 * size_t(i)], &v, 2);
  }
  CPlaneBuffer sb(12, 25 * 19, sraw.data() + 1), tb(12, 50 * 38, traw.data() + 1);
  ImageView sv, tv;
  sv.InitFromBuffer(Rect(0, 0, 19, 25), &sb);
  tv.InitFromBuffer(Rect(0, 0, 38, 50), &tb);
  CBlockMatchEnlarger<2> e(0, 0);
  ASSERT_EQ(e.Enlarge(sv, tv).code(), 0u);
  for (int i = 0; i < 50 * 38; ++i) {
    uint16_t v;
    std::memcpy(&v, &traw[1 + 2 * size_t(i)], 2);
    // The expected plane comes from an ordinary run, so this also shows that the staged result was
    // written back to the odd addresses.
    ASSERT_EQ(v, want.s[size_t(i)]) << i;
  }
}

TEST(BlockMatchEnlarger, PrepareSizesAheadAndOneEngineServesManySizes) {
  CBlockMatchEnlarger<2> e0(0, 1);
  ASSERT_EQ(e0.Prepare(Rect(0, 0, 50, 60), Rect(0, 0, 100, 120)).code(), 0u);
  EXPECT_EQ(e0.work_capacity(), 0u);
  CBlockMatchEnlarger<2> e1(1, 0);
  ASSERT_EQ(e1.Prepare(Rect(0, 0, 51, 61), Rect(0, 0, 102, 122)).code(), 0u);
  // The source is 51 rows by 61 columns, and halves round up to 26 by 31, one record each.
  EXPECT_EQ(e1.work_capacity(), 26u * 31u);
  // Larger and smaller sources, several depths, after one another.
  for (auto [w, h, bits] : {std::tuple{30, 20, 12}, {70, 45, -9}, {25, 25, 16}, {70, 45, 12}}) {
    // The 70-wide sources exceed the prepared width and force the buffers to grow; the 25 x 25 one
    // then runs in buffers larger than it needs.
    const RefPlane src = test::RandomPlane(w, h, bits, w + h, true);
    int64_t lo, hi;
    test::DepthRange(bits, &lo, &hi);
    EXPECT_TRUE(SamePlane(RunEnlarger(&e1, src, bits),
                          test::ReferenceBlockMatch(src, lo, hi, 1, false, 2)));
    EXPECT_TRUE(SamePlane(RunEnlarger(&e0, src, bits),
                          test::ReferenceBlockMatch(src, lo, hi, 0, true, 2)));
  }
  e1.Release();
  EXPECT_EQ(e1.work_capacity(), 0u);
}

// A prepared engine serves every source up to its prepared size, at every
// depth, without allocating: with every allocation failing, each Enlarge
// still succeeds and matches an engine that allocates as it goes.
template <int kBytes>
void CheckPreparedEngineAllocatesNothing(int bits) {
  for (u32 mode : {0u, 1u})
    for (u32 weighted : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << kBytes << " bytes, bits " << bits << ", mode " << mode
                                      << ", weighted " << weighted);
      CBlockMatchEnlarger<kBytes> e(mode, weighted);
      ASSERT_EQ(e.Prepare(Rect(0, 0, 45, 70), Rect(0, 0, 90, 140)).code(), 0u);
      uint32_t seed = 40;
      // The first pair is exactly the prepared size; 17 is the smallest width that still reaches
      // the matcher.
      for (auto [w, h] : {std::pair{70, 45}, {33, 20}, {17, 40}, {69, 44}}) {
        const RefPlane src = test::RandomPlane(w, h, bits, seed++, true);
        const RefPlane want = RunEngine<kBytes>(src, bits, mode, weighted);
        TestPlane<kBytes> s(w, h, bits), t(2 * w, 2 * h, bits);
        s.Load(src);
        // The expected plane and the test planes are built before this point, because they need
        // memory themselves.
        SetAllocationFailure(1, true);
        const Status st = e.Enlarge(s.view, t.view);
        // Reset before the ASSERT, which may return at once and would otherwise leave failures on
        // for later tests.
        SetAllocationFailure(0);
        ASSERT_EQ(st.code(), 0u) << w << "x" << h;
        EXPECT_TRUE(SamePlane(t.Read(), want)) << w << "x" << h;
      }
    }
}

TEST(BlockMatchEnlarger, PreparedEngineAllocatesNothing) {
  CheckPreparedEngineAllocatesNothing<1>(8);
  CheckPreparedEngineAllocatesNothing<1>(-8);
  CheckPreparedEngineAllocatesNothing<2>(-9);
  CheckPreparedEngineAllocatesNothing<2>(16);
  CheckPreparedEngineAllocatesNothing<4>(28);
  CheckPreparedEngineAllocatesNothing<4>(-30);
}

TEST(BlockMatchEnlarger, OutOfMemoryIsReportedAndRecovered) {
  const RefPlane src = test::RandomPlane(40, 30, 8, 3, true);
  const RefPlane want = RunEngine<1>(src, 8, 1, 1);
  // Each round uses a new engine, which owns no buffers, and moves the failure one allocation
  // further. Once Enlarge succeeds, n has passed the last allocation and the loop ends. Mode 1
  // with weighting is chosen because it needs the most buffers.
  for (long n = 1; n <= 8; ++n) {
    CBlockMatchEnlarger<1> e(1, 1);
    TestPlane<1> s(40, 30, 8), t(80, 60, 8);
    s.Load(src);
    SetAllocationFailure(n);
    const Status st = e.Enlarge(s.view, t.view);
    SetAllocationFailure(0);
    if (st.code() == 0) {
      EXPECT_TRUE(SamePlane(t.Read(), want));
      break;
    }
    EXPECT_EQ(st.code(), 1u) << n;
    // The same engine is tried again after the failure, which works only if the failed call left
    // its pointers and counts in agreement.
    EXPECT_EQ(e.Enlarge(s.view, t.view).code(), 0u);
    EXPECT_TRUE(SamePlane(t.Read(), want));
  }
  CBlockMatchEnlarger<1> e(1, 1);
  SetAllocationFailure(1, true);
  // Prepare has to report the failure itself, as it allocates before any source is seen.
  EXPECT_EQ(e.Prepare(Rect(0, 0, 30, 40), Rect(0, 0, 60, 80)).code(), 1u);
  SetAllocationFailure(0);
}

}  // namespace
}  // namespace vx
