/*
 * Checks how a grid maps a tile index to a rectangle, with expected values worked out by hand.
 * Each test builds a grid with a tile size, gives it an area through SetRect, and then reads
 * Count, TileRect and TileSize, which depend on that call. The cases cover partial last tiles,
 * shifted areas, areas without tiles, refused tile sizes and coordinates at the ends of the i32
 * range. Rect takes its arguments as top, left, bottom, right.
 */
#include "scaling/tile_grid.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

// 600 = 2 x 256 + 88 gives three columns and 300 = 256 + 44 gives two rows. Index 5 is column 2,
// row 1, so its tile is 88 wide and 44 high.
TEST(TileGridTest, CutsAreaRowMajorAndClipsLastColumnAndRow) {
  CTileGrid grid(256, 256);
  ASSERT_EQ(grid.SetRect(0, 0, 300, 600).code(), 0u);
  EXPECT_EQ(grid.columns(), 3u);
  EXPECT_EQ(grid.rows(), 2u);
  EXPECT_EQ(grid.Count(), 6u);
  const struct {
    u32 index;
    Rect tile;
  } cases[] = {
      {0, Rect(0, 0, 256, 256)},   {1, Rect(0, 256, 256, 512)},    {2, Rect(0, 512, 256, 600)},
      {3, Rect(256, 0, 300, 256)}, {4, Rect(256, 256, 300, 512)},  {5, Rect(256, 512, 300, 600)},
      {6, Rect(0, 0, 0, 0)},       {0xFFFFFFFF, Rect(0, 0, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(grid.TileRect(c.index), c.tile) << "tile " << c.index;
  EXPECT_EQ(grid.TileSize(), Rect(0, 0, 256, 256));
}

// Tile 5 starts at left 20 + 2 x 256 = 532 and top 10 + 256 = 266, and is cut at the area's own
// right and bottom edges.
TEST(TileGridTest, TilesKeepTheAreaOffset) {
  CTileGrid grid(256, 256);
  ASSERT_EQ(grid.SetRect(Rect(10, 20, 310, 620)).code(), 0u);
  EXPECT_EQ(grid.Count(), 6u);
  EXPECT_EQ(grid.TileRect(0), Rect(10, 20, 266, 276));
  EXPECT_EQ(grid.TileRect(2), Rect(10, 532, 266, 620));
  EXPECT_EQ(grid.TileRect(5), Rect(266, 532, 310, 620));
  // The size of the first tile is at the origin.
  EXPECT_EQ(grid.TileSize(), Rect(0, 0, 256, 256));
}

TEST(TileGridTest, SmallAreaIsOneTileOfItsOwnSize) {
  CTileGrid grid(256, 128);
  ASSERT_EQ(grid.SetRect(0, 0, 100, 40).code(), 0u);
  EXPECT_EQ(grid.Count(), 1u);
  EXPECT_EQ(grid.TileRect(0), Rect(0, 0, 100, 40));
  EXPECT_EQ(grid.TileSize(), Rect(0, 0, 100, 40));
}

TEST(TileGridTest, EmptyOrInvertedAreaHasNoTiles) {
  const Rect areas[] = {Rect(0, 0, 0, 0), Rect(0, 0, 300, 0), Rect(5, 5, 3, 9),
                        Rect(0, 600, 300, 0)};
  // These areas are accepted with status 0; they differ from a refused tile size only in the
  // status, since both end with a count of 0.
  for (const Rect& a : areas) {
    CTileGrid grid(256, 256);
    ASSERT_EQ(grid.SetRect(a).code(), 0u);
    EXPECT_EQ(grid.Count(), 0u);
    EXPECT_EQ(grid.TileRect(0), Rect(0, 0, 0, 0));
    const Rect size = grid.TileSize();
    EXPECT_TRUE(size.Width() == 0 || size.Height() == 0);
  }
}

TEST(TileGridTest, ZeroTileSizeIsRefused) {
  for (const auto& [w, h] : {std::pair<u32, u32>{0, 256}, {256, 0}, {0, 0}}) {
    CTileGrid grid(w, h);
    EXPECT_EQ(grid.SetRect(0, 0, 300, 600).code(), kStatusBadData);
    EXPECT_EQ(grid.Count(), 0u);
    EXPECT_EQ(grid.TileRect(0), Rect(0, 0, 0, 0));
  }
}

TEST(TileGridTest, ExtremeCoordinatesDoNotWrap) {
  CTileGrid grid(0xFFFFFFFFu, 0xFFFFFFFFu);
  ASSERT_EQ(grid.SetRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX).code(), 0u);
  EXPECT_EQ(grid.Count(), 1u);
  EXPECT_EQ(grid.TileRect(0), Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));

  // The tile count saturates here. Index 0xFFFFFFFE is the last column of row 0, and its left edge
  // is INT32_MIN + 2^32 - 2 = INT32_MAX - 1, which leaves a width of 1.
  CTileGrid ones(1, 1);
  ASSERT_EQ(ones.SetRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX).code(), 0u);
  EXPECT_EQ(ones.Count(), 0xFFFFFFFFu);
  EXPECT_EQ(ones.TileRect(0xFFFFFFFEu).Width(), 1);

  CTileGrid small(256, 256);
  ASSERT_EQ(small.SetRect(INT32_MAX - 300, INT32_MAX - 600, INT32_MAX, INT32_MAX).code(), 0u);
  EXPECT_EQ(small.Count(), 6u);
  EXPECT_EQ(small.TileRect(5), Rect(INT32_MAX - 44, INT32_MAX - 88, INT32_MAX, INT32_MAX));
}

}  // namespace
}  // namespace vx
