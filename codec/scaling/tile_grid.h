// Cuts a rectangle into tiles of a fixed size, handed out by index in
// row-major order.
#pragma once

#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

class CTileGrid {
 public:
  CTileGrid(u32 tile_width, u32 tile_height) : tile_width_(tile_width), tile_height_(tile_height) {}
  virtual ~CTileGrid() = default;

  // Sets the area to tile. A grid built with a tile width or height of 0
  // refuses every area (status 4) and then has no tiles.
  virtual Status SetRect(i32 top, i32 left, i32 bottom, i32 right);
  Status SetRect(const Rect& r) { return SetRect(r.top, r.left, r.bottom, r.right); }

  // Number of tiles: rows x columns (saturated at 2^32 - 1).
  virtual u32 Count() const;
  // Tile `index` in the area's own coordinates, clipped to the area; the
  // all-zero Rect when the index is out of range.
  virtual Rect TileRect(u32 index) const;
  // The first and largest tile, at the origin.
  virtual Rect TileSize() const;

  u32 tile_width() const { return tile_width_; }
  u32 tile_height() const { return tile_height_; }
  u32 columns() const { return columns_; }
  u32 rows() const { return rows_; }
  const Rect& area() const { return area_; }

 private:
  u32 tile_width_;
  u32 tile_height_;
  Rect area_{0, 0, 0, 0};
  u32 columns_ = 0;
  u32 rows_ = 0;
};

}  // namespace vx
