// Enlargement nodes (methods 4, 5 and 7): the power-of-two rule and the
// multi-level driver around the 2x engines.
#include "scaling/resample_node.h"

#include <gtest/gtest.h>

#include <vector>

#include "scaling/block_match_enlarger.h"
#include "scaling/edge_enlarger.h"
#include "scaling/resample_testonly.h"
#include "scaling/resampler.h"

namespace vx::test {
namespace {

// Checks the size rule alone, without images or engines.
TEST(ResampleNode, PowerOfTwoRule) {
  struct Case {
    i32 sw, sh, tw, th;
    bool ok;
    u32 k;
  };
  // The less obvious rows: 10x8 to 5x16 takes w = 5 and h = 8, whose ratios 1 and 2 give level 0,
  // and 8 is not 16. 3x5 to 47x79 has ratios just under 16, so n = 15 and levels = 3, and 3 << 3 =
  // 24 misses 47. 1x1 to 1 << 30 covers a large level count.
  const std::vector<Case> cases = {
      {10, 8, 20, 16, true, 1},   {10, 8, 40, 32, true, 2},  {10, 8, 80, 64, true, 3},
      {10, 8, 10, 8, true, 0},    {10, 8, 5, 4, false, 0},    {10, 8, 30, 24, false, 0},
      {10, 8, 40, 16, false, 0},  {10, 8, 20, 8, false, 0},  {10, 8, 5, 16, false, 0},
      {0, 8, 20, 16, false, 0},   {10, 8, 0, 0, false, 0},   {1, 1, 1 << 30, 1 << 30, true, 30},
      {3, 5, 47, 79, false, 0},   {7, 3, 56, 24, true, 3},
  };
  for (const Case& c : cases) {
    // 99 is no expected level count, so a true result that left k unwritten would fail the
    // comparison below.
    u32 k = 99;
    EXPECT_EQ(PowerOfTwoLevels(c.sw, c.sh, c.tw, c.th, &k), c.ok)
        << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
    if (c.ok) {
      EXPECT_EQ(k, c.k);
    }
  }
}

// The engine applied level after level, as a node must do it.
template <int kBytes>
RsImage Chain(ResampleMethod m, const RsImage& src, int levels) {
  // Works on a one-channel copy, since cur is replaced by the result of each level.
  RsImage cur(src.w, src.h, 1, src.bits);
  cur.SetChannel(0, src.Channel(0));
  for (int i = 0; i < levels; ++i) {
    RsImage next(cur.w * 2, cur.h * 2, 1, src.bits);
    Status s = kStatusOk;
    if (m == kResampleEdgeDirected) {
      // Keeps the edge engine from being instantiated for 4-byte samples. Method 7 must therefore
      // not be used with kBytes = 4, as next would stay unprocessed while s reports success.
      if constexpr (kBytes != 4) {
        CEdgeEnlarger<kBytes> e(8);
        s = e.Enlarge(cur.view, next.view);
      }
    } else {
      // A new engine is built for each level, so the reference carries no engine state from one
      // level to the next.
      CBlockMatchEnlarger<kBytes> e(0, m == kResampleBlockMatchWeighted ? 1 : 0);
      s = e.Enlarge(cur.view, next.view);
    }
    // An ASSERT macro returns without a value, which a function returning an image cannot do, so
    // this is an EXPECT.
    EXPECT_EQ(s.code(), 0u);
    cur = std::move(next);
  }
  return cur;
}

template <int kBytes>
void CheckLevels(ResampleMethod m, int bits) {
  // Odd sides, 37 x 29, make every later level's size a multiple of an odd number.
  auto photo = CorpusCrop("camera.png", 200, 150, 37, 29);
  ASSERT_TRUE(photo);
  RsImage src(37, 29, 1, bits);
  std::vector<int64_t> v = photo->Channel(0);
  if (bits != 8)
    for (int64_t& x : v) x = bits < 0 ? x * 3 - 383 : x * 200;
  src.SetChannel(0, v);
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(testing::Message() << "method " << m << " bits " << bits << " k " << k);
    // k = 1 uses no work plane, k = 2 writes it first, and k = 3 writes the target first and reads
    // it back, so the three values cover each order of passes.
    RsImage dst(37 << k, 29 << k, 1, bits);
    ASSERT_EQ(Resample(m, src, dst).code(), 0u);
    const RsImage ref = Chain<kBytes>(m, src, k);
    EXPECT_EQ(dst.Channel(0), ref.Channel(0));
  }
}

// Compares the nodes with the engine applied by hand, over unsigned and signed depths. The 4-byte
// cases run methods 4 and 5 only, because method 7 has no 4-byte node.
TEST(ResampleNode, LevelsChainTheEngine) {
  for (ResampleMethod m : {4u, 5u, 7u}) {
    CheckLevels<1>(m, 8);
    CheckLevels<2>(m, 16);
    CheckLevels<2>(m, -9);
  }
  CheckLevels<4>(4, 28);
  CheckLevels<4>(5, -30);
}

TEST(ResampleNode, EveryChannelOfTheCommonCount) {
  auto src = CorpusCrop("astronaut.png", 10, 20, 30, 20);
  ASSERT_TRUE(src);
  // 30x20 to 120x80 is k = 2, so the channels share the work plane one after another. Comparing
  // each with a run of that channel alone would show samples left over from the channel before.
  for (ResampleMethod m : {4u, 5u, 6u, 7u}) {
    RsImage all(120, 80, 3, 8), one(120, 80, 1, 8);
    ASSERT_EQ(Resample(m, *src, all).code(), 0u);
    // Three source channels into one target channel: only channel 0.
    ASSERT_EQ(Resample(m, *src, one).code(), 0u);
    EXPECT_EQ(one.Channel(0), all.Channel(0)) << m;
    for (int c = 1; c < 3; ++c) {
      RsImage s1(30, 20, 1, 8), t1(120, 80, 1, 8);
      s1.SetChannel(0, src->Channel(c));
      ASSERT_EQ(Resample(m, s1, t1).code(), 0u);
      EXPECT_EQ(all.Channel(c), t1.Channel(0)) << m << " channel " << c;
    }
  }
}

TEST(ResampleNode, SizesOutsideTheRuleAndEmptyViews) {
  RsImage src(10, 8, 1, 8);
  FillNoise(src, 0, 255, 4);
  for (ResampleMethod m : {4u, 5u, 6u, 7u}) {
    SCOPED_TRACE(m);
    // A factor of 3, then unequal factors 4 and 2, then 2 and 1.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{30, 24}, {40, 16}, {20, 8}}) {
      RsImage dst(w, h, 1, 8);
      // The fill value lets the check below show that a refused call wrote nothing to the channel.
      dst.FillAll(3);
      EXPECT_EQ(Resample(m, src, dst).code(), kStatusNotPowerOfTwo);
      EXPECT_EQ(dst.Channel(0), std::vector<int64_t>(size_t(w * h), 3));
    }
    CImageOp* op = CreateResampler(m, 1);
    RsImage dst(20, 16, 1, 8);
    ImageView empty = src.view;
    // The rectangle has height 0 and width 10, while the rest of the view, its buffer included, is
    // kept; the refusal must come from the size.
    empty.rect = Rect(0, 0, 0, 10);
    EXPECT_EQ(op->ProcessImages(empty, dst.view).code(), kStatusNotPowerOfTwo);
    empty = dst.view;
    // This time the target is empty, with height 16 and width 0.
    empty.rect = Rect(0, 0, 16, 0);
    EXPECT_EQ(op->ProcessImages(src.view, empty).code(), kStatusNotPowerOfTwo);
    delete op;
  }
}

// k = 0: a target of the source's size is a copy of it; a smaller one is not
// a power-of-two enlargement and is refused, nothing written.
TEST(ResampleNode, SameSizeTargetsCopySmallerOnesAreRefused) {
  RsImage src(10, 8, 2, 8);
  FillNoise(src, 0, 255, 6);
  for (ResampleMethod m : {4u, 5u, 6u, 7u}) {
    SCOPED_TRACE(m);
    RsImage same(10, 8, 2, 8);
    ASSERT_EQ(Resample(m, src, same).code(), 0u);
    EXPECT_TRUE(same.SameAs(src));
    // Both sides smaller, only the height, only the width, then a single pixel. 10x4 gets level 0
    // and passes the shift test, so only the comparison with the source's size refuses it.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{6, 5}, {10, 4}, {5, 8}, {1, 1}}) {
      RsImage dst(w, h, 2, 8);
      dst.FillAll(3);
      EXPECT_EQ(Resample(m, src, dst).code(), kStatusNotPowerOfTwo) << w << "x" << h;
      EXPECT_EQ(dst.Channel(0), std::vector<int64_t>(size_t(w * h), 3));
    }
  }
}

TEST(ResampleNode, PreparedAndUnpreparedAgree) {
  auto src = CorpusCrop("coins.png", 50, 50, 41, 23);
  ASSERT_TRUE(src);
  for (ResampleMethod m : {4u, 5u, 7u}) {
    // 164x92 is four times 41x23, so both the engine and the work plane are in use.
    RsImage a(164, 92, 1, 8), b(164, 92, 1, 8);
    ASSERT_EQ(Resample(m, *src, a, true).code(), 0u);
    ASSERT_EQ(Resample(m, *src, b, false).code(), 0u);
    EXPECT_TRUE(a.SameAs(b)) << m;
    // Release returns the node to empty; it serves the next call again.
    CImageOp* op = CreateResampler(m, 1);
    ASSERT_EQ(op->Prepare(src->view.rect, b.view.rect).code(), 0u);
    op->Release();
    // Clears the earlier result, so the last comparison cannot pass on old samples.
    b.FillAll(0);
    ASSERT_EQ(op->ProcessImages(src->view, b.view).code(), 0u);
    delete op;
    EXPECT_TRUE(a.SameAs(b)) << m;
  }
}

}  // namespace
}  // namespace vx::test
