/*
 * Checks the difference bounds against hand-placed differences, random ones with an independently
 * built box, bottom-up storage and degenerate input. The cases go through GetDiffBounds and
 * Compute, except the last test, which looks at the ScanIterator values directly. Several of them
 * swap the two views, since the answer must not depend on which one is a.
 */
#include "imagemodel/diff_bounds.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imagemodel/alloc.h"
#include "imagemodel/converter_fixture_testonly.h"

namespace vx {
namespace {

using pixtest::TestImage;

// The rectangle of nines is no expected answer here, so a Compute that left out unwritten would
// fail the comparison. Without a status pointer the helper itself expects code 0.
Rect Bounds(const ImageView& a, const ImageView& b, u32* status = nullptr) {
  Rect out(9, 9, 9, 9);
  const Status s = GetDiffBounds(a.BytesPerSample())->Compute(a, b, out);
  if (status) *status = s.code();
  EXPECT_EQ(s.code(), status ? *status : 0u);
  return out;
}

struct Diff {
  int c, x, y;
};

TEST(DiffBounds, RectangleAroundTheDifferences) {
  struct Case {
    std::vector<Diff> diffs;
    Rect expect;
  };
  // Differences are (channel, x, y), but Rect is (top, left, bottom, right) with the last two
  // exclusive, so x 3, y 5 becomes (5, 3, 6, 4).
  const std::vector<Case> cases = {
      {{}, Rect(0, 0, 0, 0)},
      {{{0, 3, 5}}, Rect(5, 3, 6, 4)},
      {{{0, 1, 2}, {0, 6, 4}}, Rect(2, 1, 5, 7)},
      {{{1, 9, 7}}, Rect(7, 9, 8, 10)},  // second of three channels
      {{{2, 0, 0}, {0, 9, 7}}, Rect(0, 0, 8, 10)},
  };
  for (i16 bits : {8, 16, 32}) {
    for (const Case& c : cases) {
      TestImage a(3, bits, 10, 8, bits == 8), b(3, bits, 10, 8);
      a.Fill(3);
      b.Fill(3);
      for (const Diff& d : c.diffs) b.Set(static_cast<u16>(d.c), d.x, d.y, 4);
      EXPECT_EQ(Bounds(a.view, b.view), c.expect) << bits;
    }
  }
}

TEST(DiffBounds, MatchesTheBoundingBoxOfRandomDifferences) {
  // The fixed seed repeats the same rounds on each run, so the round number in the trace
  // identifies a failing case.
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    // Sizes run from 1 to 9, which includes single rows and single columns.
    const int w = 1 + static_cast<int>(rng() % 9), h = 1 + static_cast<int>(rng() % 9);
    const u16 n = static_cast<u16>(1 + rng() % 3);
    const u32 bottom_up = rng() & 1;
    TestImage a(n, 16, w, h, (rng() & 1) != 0);
    CPlanarBuffer buf(n, 16, static_cast<u32>(w * h));
    ASSERT_EQ(buf.Allocate().code(), 0u);
    ImageView b;
    const u16 map[3] = {0, 1, 2};
    b.Init(Rect(0, 0, h, w), &buf, w * 2, static_cast<u32>(h), n, map, bottom_up);
    a.Fill(500);
    for (u16 c = 0; c < n; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) TestImage::Write(b.SampleAddress(c, x, y), 2, 500);
    // The expected box is the union of one-pixel rectangles. With no differences it stays (0, 0,
    // 0, 0), which is also the answer for equal views; hitting a pixel twice changes nothing.
    Rect box(0, 0, 0, 0);
    const int diffs = static_cast<int>(rng() % 4);
    for (int d = 0; d < diffs; ++d) {
      const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
      TestImage::Write(b.SampleAddress(static_cast<u16>(rng() % n), x, y), 2, 501);
      box = box.Union(Rect(y, x, y + 1, x + 1));
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    EXPECT_EQ(Bounds(a.view, b), box);
    // Swapping the views puts the possibly bottom-up one in the role of a.
    EXPECT_EQ(Bounds(b, a.view), box);
  }
}

TEST(DiffBounds, FollowsImageRowsNotStoredRows) {
  // b stores the same image bottom-up.
  TestImage a(1, 8, 6, 4);
  CPlanarBuffer buf(1, 8, 24);
  ASSERT_EQ(buf.Allocate().code(), 0u);
  ImageView b;
  const u16 map[1] = {0};
  b.Init(Rect(0, 0, 4, 6), &buf, 6, 4, 1, map, 1);
  // The values 0 to 23 are all distinct, so pairing the wrong rows would show up as differences.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      a.Set(0, x, y, y * 6 + x);
      *b.SampleAddress(0, x, y) = static_cast<u8>(y * 6 + x);
    }
  EXPECT_EQ(Bounds(a.view, b), Rect(0, 0, 0, 0));
  *b.SampleAddress(0, 4, 0) = 200;  // the image's top row
  // Counting stored rows instead would give row 3, that is (3, 4, 4, 5).
  EXPECT_EQ(Bounds(a.view, b), Rect(0, 4, 1, 5));
  EXPECT_EQ(Bounds(b, a.view), Rect(0, 4, 1, 5));
}

TEST(DiffBounds, EmptyCasesWidthsAndFailures) {
  TestImage a(1, 8, 4, 4), b(1, 8, 4, 4);
  a.Fill(1);
  b.Fill(2);
  ImageView none;
  Rect out(1, 1, 1, 1);
  // Compute tests for emptiness before it compares sample widths, so default views succeed.
  EXPECT_EQ(GetDiffBounds(1)->Compute(none, none, out).code(), 0u);
  EXPECT_EQ(out, Rect(0, 0, 0, 0));
  EXPECT_EQ(Bounds(a.view.SubView(Rect(0, 0, 0, 4)), b.view), Rect(0, 0, 0, 0));
  out = Rect(1, 1, 1, 1);
  // The views differ everywhere, yet a width of 3 selects the object that just clears out.
  EXPECT_EQ(GetDiffBounds(3)->Compute(a.view, b.view, out).code(), 0u);
  EXPECT_EQ(out, Rect(0, 0, 0, 0));
  EXPECT_EQ(GetDiffBounds(1)->IsTransient(), 0u);

  // These values must survive the failed call, which shows that out is not written on failure.
  out = Rect(1, 2, 3, 4);
  SetAllocationFailure(2);
  EXPECT_EQ(GetDiffBounds(1)->Compute(a.view, b.view, out).code(), kStatusOutOfMemory);
  SetAllocationFailure(0);
  EXPECT_EQ(out, Rect(1, 2, 3, 4));
  // A smaller b or one of another width is refused, not overrun.
  TestImage small(1, 8, 2, 2), wide(1, 16, 4, 4);
  EXPECT_EQ(GetDiffBounds(1)->Compute(a.view, small.view, out).code(), kStatusBadData);
  EXPECT_EQ(GetDiffBounds(1)->Compute(a.view, wide.view, out).code(), kStatusBadData);
  EXPECT_EQ(GetDiffBounds(1)->Compute(a.view, b.view, out).code(), 0u);
  EXPECT_EQ(out, Rect(0, 0, 4, 4));
}

TEST(DiffBounds, ScanIteratorFollowsTheOrientation) {
  // 4 x 3 plane, pixel stride 1, row stride 4.
  const ScanIterator top(4, 3, 1, 4, 0, 0), left(4, 3, 1, 4, 0, 4), right_bu(4, 3, 1, 4, 1, 6);
  EXPECT_EQ(top.start, 0);
  EXPECT_EQ(top.outer_count, 3);
  EXPECT_EQ(top.inner_count, 4);
  EXPECT_EQ(left.inner_step, 4);
  // Three row steps of 4 lead 12 bytes on, so 1 - 12 returns to the top of the next column.
  EXPECT_EQ(left.outer_step, 1 - 12);
  // Bottom-up: code 6 becomes 7.
  EXPECT_EQ(right_bu.start, 3 + 8);
  // From the last sample, at 3 + 8 = 11, the walk climbs by rows; 12 - 1 then leads to the bottom
  // of the column on the left.
  EXPECT_EQ(right_bu.inner_step, -4);
  EXPECT_EQ(right_bu.outer_step, 12 - 1);
}

}  // namespace
}  // namespace vx
