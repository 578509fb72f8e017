/*
 * Pins down the rectangle arithmetic, the rounding rules and the addressing of image views with
 * small hand-computed cases. Plane supplies a buffer whose samples equal their own index, so a
 * value read back tells which stored position was visited. Walk combines ChannelOrigin with a
 * RowWalker the way a pixel loop does, and its output is compared with SampleAddress for both
 * storage directions. The remaining view tests compare rectangles, channel maps and plane pointers
 * without reading samples.
 */
#include "imagemodel/geometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "imagemodel/sample_buffer.h"

namespace vx {
namespace {

TEST(Rect, SizesAreNeverNegativeAndIntersectionsStayUnnormalised) {
  // Bottom lies above top while the columns are in order, so only the height collapses to 0. One
  // bad axis is enough to make the rectangle empty.
  const Rect r(5, 5, 3, 9);
  EXPECT_EQ(r.Height(), 0);
  EXPECT_EQ(r.Width(), 4);
  EXPECT_TRUE(r.IsEmpty());

  const Rect i = Rect(0, 0, 10, 10).Intersect(Rect(20, 20, 30, 30));
  // The disjoint inputs leave top 20 above bottom 10. The inverted coordinates are kept as they
  // are, and callers have to rely on IsEmpty or the sizes.
  EXPECT_EQ(i, Rect(20, 20, 10, 10));
  EXPECT_TRUE(i.IsEmpty());
  EXPECT_EQ(i.Width(), 0);
  EXPECT_EQ(i.Height(), 0);

  // Extreme coordinates do not overflow the size.
  EXPECT_EQ(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX).Width(), INT32_MAX);
}

TEST(Rect, OriginSizeRoundTripsAndMoves) {
  const Rect r(2, 3, 12, 8);
  // The argument order flips between the two forms: Rect takes top before left, while OriginSize
  // takes x before y. Top 2 and left 3 therefore become x 3 and y 2.
  EXPECT_EQ(r.ToOriginSize(), (OriginSize{3, 2, 5, 10}));
  Rect s;
  s.SetOriginSize(Point{3, 2}, 5, 10);
  EXPECT_EQ(s, r);
  // The inverted height becomes 0 on conversion, so this rectangle could not be rebuilt from its
  // origin and size.
  EXPECT_EQ(Rect(5, 5, 3, 9).ToOriginSize(), (OriginSize{5, 5, 4, 0}));

  EXPECT_EQ(r.TopLeft(), (Point{3, 2}));
  EXPECT_EQ(r.Offsetted(Point{1, -2}), Rect(0, 4, 10, 9));
  EXPECT_EQ(r, Rect(2, 3, 12, 8));  // Offsetted leaves it alone
  s.Offset(Point{-3, -2});
  EXPECT_EQ(s, Rect(0, 0, 10, 5));
  s.ClearRect();
  EXPECT_EQ(s, Rect());
}

TEST(Rect, RegionHelpers) {
  EXPECT_EQ(RectFromCorners(Point{1, 2}, Point{5, 7}), Rect(2, 1, 7, 5));
  EXPECT_EQ(RectFromCorners(Point{5, 7}, Point{1, 2}), Rect(2, 1, 7, 5));
  EXPECT_EQ(RectAt(Point{4, 3}, 10, 20), Rect(3, 4, 23, 14));
  EXPECT_EQ(Rect(10, 20, 30, 40).RelativeTo(Point{20, 10}), Rect(0, 0, 20, 20));
  EXPECT_EQ(Rect(0, 0, 10, 10).Union(Rect(5, -5, 20, 8)), Rect(0, -5, 20, 10));
  // An empty rectangle adds nothing to a union, even though its corner (0, 0) would otherwise
  // stretch the bounds. The next check covers the empty one on the right-hand side.
  EXPECT_EQ(Rect(0, 0, 0, 10).Union(Rect(5, 5, 6, 6)), Rect(5, 5, 6, 6));
  EXPECT_EQ(Rect(5, 5, 6, 6).Union(Rect(3, 3, 3, 9)), Rect(5, 5, 6, 6));
  EXPECT_EQ(Rect(10, 10, 20, 20).Inset(1, 2, 3, 4), Rect(11, 12, 17, 16));
  EXPECT_EQ(Rect(10, 10, 20, 20).Inset(-2, -2, -2, -2), Rect(8, 8, 22, 22));
  EXPECT_EQ(Rect(1, 2, 5, 7).ScaleRound(2.0f, 0.5f),
            Rect(ScaleRound(1, 0.5f), ScaleRound(2, 2.0f), ScaleRound(5, 0.5f), ScaleRound(7, 2.0f)));
  // Rows use 0.5 and columns 2.0: top 1.5 x 0.5 = 0.75 gives 0, bottom 5.5 x 0.5 = 2.75 gives 2,
  // left 4.5 gives 4 and right 14.5 gives 14. Swapped factors would show up here.
  EXPECT_EQ(Rect(1, 2, 5, 7).ScaleRound(2.0f, 0.5f), Rect(0, 4, 2, 14));
}

TEST(Scale, RoundFloorCeilAndShift) {
  EXPECT_EQ(ScaleRound(7, 0.75f), 5);
  EXPECT_EQ(ScaleRound(3, 1.5f), 5);
  EXPECT_EQ(ScaleRound(-3, 2.0f), -5);
  EXPECT_EQ(ScaleRound(1 << 30, 4.0f), INT32_MAX);  // saturates

  // The region scaler's worked example: 300 x 300 from 100 x 100.
  const float g = 100.0f / 300.0f;
  // The factor is below 1, so the half is added first: 300.5 / 3 is about 100.17, and the ceiling
  // is 101, one more than the source has.
  EXPECT_EQ(ScaleCeil(300, g), 101);
  EXPECT_EQ(ScaleFloor(0, g), 0);
  EXPECT_EQ(ScaleFloor(7, 2.0f), 14);
  EXPECT_EQ(ScaleCeil(7, 2.0f), 14);
  EXPECT_EQ(ScaleFloor(5, 0.5f), 2);   // floor(2.75)
  EXPECT_EQ(ScaleCeil(5, 0.5f), 3);
  EXPECT_EQ(ScaleFloor(-3, 0.5f), -2);  // floor(-1.25)
  // The same -1.25 as above, rounded up this time.
  EXPECT_EQ(ScaleCeil(-3, 0.5f), -1);

  EXPECT_EQ(ShiftRound(5, -1), 3);
  EXPECT_EQ(ShiftRound(4, -1), 2);
  // Halves go upward, not away from zero: (-5 + 1) >> 1 is -2, where -2.5 rounded away from zero
  // would be -3.
  EXPECT_EQ(ShiftRound(-5, -1), -2);
  EXPECT_EQ(ShiftRound(3, 2), 12);
  EXPECT_EQ(ShiftRound(-3, 2), -12);
  EXPECT_EQ(ShiftRound(7, -3), 1);
  EXPECT_EQ(ShiftRound(INT32_MAX, -1), 1 << 30);  // no overflow in the rounding term
}

// A one-plane 8-bit buffer with the given stored rows.
struct Plane {
  // The buffer refers to the memory of bytes, so bytes must not be resized afterwards. Values wrap
  // at 256, so a plane needs at most 256 samples for each one to identify its position.
  Plane(u32 width, u32 height) : width(width), height(height), bytes(width * height) {
    for (u32 i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i);
    buffer.SetExternalData(width * height, bytes.data());
  }
  u32 width, height;
  std::vector<u8> bytes;
  CPlaneBuffer buffer;
};

// Every sample of channel 0 in walker order.
std::vector<int> Walk(const ImageView& v) {
  std::vector<int> out;
  const RowWalker w = v.GetRowWalker();
  const u8* p = v.ChannelOrigin(0);
  if (p == nullptr) return out;
  // The start offset is applied once, before the first row. For a bottom-up view it leads from the
  // lowest stored row to the highest.
  p += w.start;
  for (u32 y = 0; y < w.rows; ++y) {
    for (u32 x = 0; x < w.columns; ++x) {
      out.push_back(*p);
      p += w.pixel_step;
    }
    p += w.end_of_row_step;
  }
  return out;
}

TEST(ImageView, BottomUpOriginAndWalk) {
  Plane plane(16, 10);
  const u16 map[1] = {0};
  ImageView v;
  // Three rows of four columns in a plane of 10 stored rows, with the last argument selecting
  // bottom-up storage.
  v.Init(Rect(2, 0, 5, 4), &plane.buffer, 16, 10, 1, map, 1);
  EXPECT_EQ(v.pixel_stride, 1);
  // Origin: stored row plane height - bottom = 5.
  EXPECT_EQ(v.ChannelOrigin(0), plane.bytes.data() + 5 * 16);
  const RowWalker w = v.GetRowWalker();
  // The top image row is stored two rows above the origin's row: 5 + 2 = 7, so the walk begins at
  // sample 7 x 16 = 112.
  EXPECT_EQ(w.start, 2 * 16);
  EXPECT_EQ(w.end_of_row_step, -(4 * 1 + 16));
  EXPECT_EQ(w.rows, 3u);
  EXPECT_EQ(w.columns, 4u);
  // Image rows 2, 3, 4 are stored rows 7, 6, 5.
  const std::vector<int> expect = {112, 113, 114, 115, 96, 97, 98, 99, 80, 81, 82, 83};
  EXPECT_EQ(Walk(v), expect);
  // Row 0 is two stored rows past the origin: 80 + 2 x 16 + 1 = 113. It must agree with the second
  // value of the walk.
  EXPECT_EQ(*v.SampleAddress(0, 1, 0), 113);
  EXPECT_EQ(*v.SampleAddress(0, 3, 2), 83);

  // The same rectangle top-down.
  v.Init(Rect(2, 0, 5, 4), &plane.buffer, 16, 10, 1, map, 0);
  const std::vector<int> top_down = {32, 33, 34, 35, 48, 49, 50, 51, 64, 65, 66, 67};
  EXPECT_EQ(Walk(v), top_down);
  EXPECT_EQ(*v.SampleAddress(0, 3, 2), 67);
}

TEST(ImageView, EmptyWalksAndMissingChannels) {
  RowWalker w;
  w.Init(4, 0, 1, 16, 1);
  EXPECT_EQ(w.rows, 0u);  // visits nothing whatever its start
  // Minus one row is expected here, not a wrapped unsigned product.
  EXPECT_EQ(w.start, -16);

  Plane plane(4, 4);
  ImageView v;
  v.InitFromBuffer(Rect(0, 0, 4, 4), &plane.buffer);
  EXPECT_EQ(v.channel_count, 1);
  EXPECT_EQ(v.row_stride, 4);
  EXPECT_NE(v.ChannelOrigin(0), nullptr);
  EXPECT_EQ(v.ChannelOrigin(1), nullptr);
  EXPECT_EQ(v.ChannelOrigin(kMaxChannels), nullptr);

  ImageView none;
  none.InitFromBuffer(Rect(0, 0, 3, 5), nullptr);
  EXPECT_EQ(none.channel_count, 0);
  EXPECT_EQ(none.pixel_stride, 0);
  // Without a buffer the stride is just the width, 5 columns.
  EXPECT_EQ(none.row_stride, 5);
  EXPECT_EQ(none.ChannelOrigin(0), nullptr);

  // A buffer without data gives no origin either.
  CPlaneBuffer empty(8, 16);
  ImageView e;
  e.InitFromBuffer(Rect(0, 0, 4, 4), &empty);
  EXPECT_EQ(e.ChannelOrigin(0), nullptr);
}

TEST(ImageView, ChannelSelectionAndLimits) {
  CPlanarBuffer planar(5, 16, 12);
  // Has to succeed before going on: with no memory, ChannelOrigin and PlaneData could both be null
  // and the comparisons below would prove nothing.
  ASSERT_TRUE(planar.Allocate().ok());
  ImageView v;
  v.InitFromBuffer(Rect(0, 0, 3, 4), &planar);
  EXPECT_EQ(v.channel_count, 5);
  EXPECT_EQ(v.pixel_stride, 2);
  EXPECT_EQ(v.row_stride, 8);
  const u16 pick[3] = {4, 0, 2};
  ImageView sel;
  sel.InitChannels(v, 3, pick);
  EXPECT_EQ(sel.channel_count, 3);
  EXPECT_EQ(sel.ChannelOrigin(0), planar.PlaneData(4));
  EXPECT_EQ(sel.ChannelOrigin(1), planar.PlaneData(0));
  EXPECT_EQ(sel.ChannelOrigin(2), planar.PlaneData(2));
  // Re-selecting from itself reads the old map.
  const u16 swap[2] = {1, 0};
  // The map goes from {4, 0, 2} to {0, 4}. Writing in place would overwrite the 4 before it was
  // read and give {0, 0}.
  sel.InitChannels(sel, 2, swap);
  EXPECT_EQ(sel.ChannelOrigin(0), planar.PlaneData(0));
  EXPECT_EQ(sel.ChannelOrigin(1), planar.PlaneData(4));

  const u16 map[2] = {3, 1};
  sel.SetChannelMap(map);
  EXPECT_EQ(sel.ChannelOrigin(0), planar.PlaneData(3));

  // More than 24 channels are cut to 24.
  u16 many[30] = {};
  ImageView big;
  big.Init(Rect(0, 0, 1, 1), &planar, 2, 1, 30, many, 0);
  EXPECT_EQ(big.channel_count, kMaxChannels);
}

TEST(ImageView, SubViews) {
  CPlanarBuffer planar(3, 8, 80);
  ImageView v;
  v.InitFromBuffer(Rect(0, 0, 8, 10), &planar);
  v.rect = Rect(1, 2, 9, 12);  // a 10 x 8 view inside larger planes
  v.channel_map[0] = 2;
  v.channel_map[1] = 1;
  v.channel_map[2] = 0;
  v.channel_map[3] = 77;  // beyond the count: carried along by exact copies

  const ImageView s = v.SubView(Rect(1, 1, 3, 4));
  // The offsets are added to the view's own corner: rows 1 + 1 to 3 + 1, columns 1 + 2 to 4 + 2.
  EXPECT_EQ(s.rect, Rect(2, 3, 4, 6));
  EXPECT_EQ(s.channel_count, 3);

  ImageView empty = v;
  empty.rect = Rect(4, 4, 4, 9);
  // The request is ignored altogether, not clipped, because the view has no rows.
  EXPECT_EQ(empty.SubView(Rect(0, 0, 50, 50)).rect, empty.rect);

  ImageView same = MakeSubView(v, 10, 8, 3);
  EXPECT_EQ(same.rect, v.rect);
  EXPECT_EQ(same.channel_map[3], 77);
  ImageView part = MakeSubView(v, 6, 4, 2);
  // Anchored at the view's corner (1, 2), not at the plane's: bottom is 1 + 4 and right is 2 + 6.
  EXPECT_EQ(part.rect, Rect(1, 2, 5, 8));
  EXPECT_EQ(part.channel_count, 2);
  EXPECT_EQ(part.channel_map[0], 2);
  EXPECT_EQ(part.channel_map[1], 1);
  EXPECT_EQ(MakeSubView(empty, 2, 2, 1).rect, empty.rect);
}

TEST(ImageView, OrientedSubViewPlacesTheWindow) {
  CPlaneBuffer plane(8, 100);
  ImageView v;
  v.InitFromBuffer(Rect(0, 0, 8, 10), &plane);  // 10 wide, 8 high
  struct Case {
    u32 code, width, height;
    Rect expect;
  };
  // A 6 x 5 window leaves 8 - 5 = 3 spare rows and 10 - 6 = 4 spare columns, which are the only
  // non-zero offsets expected. The 6 x 8 cases have no spare rows, so code 2 cannot move them. The
  // last case matches the view and comes back unchanged.
  const Case cases[] = {
      {0, 6, 5, Rect(0, 0, 5, 6)}, {1, 6, 8, Rect(0, 4, 8, 10)}, {2, 6, 8, Rect(0, 0, 8, 6)},
      {2, 6, 5, Rect(3, 0, 8, 6)}, {3, 6, 5, Rect(3, 4, 8, 10)}, {4, 6, 5, Rect(0, 0, 5, 6)},
      {5, 6, 5, Rect(3, 0, 8, 6)}, {6, 6, 5, Rect(0, 4, 5, 10)}, {7, 6, 5, Rect(3, 4, 8, 10)},
      {3, 10, 8, Rect(0, 0, 8, 10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrientedSubView(v, c.width, c.height, 1, c.code).rect, c.expect) << "code " << c.code;
  }
}

}  // namespace
}  // namespace vx
