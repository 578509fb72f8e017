#include "scaling/tile_grid.h"

#include <algorithm>

namespace vx {

Status CTileGrid::SetRect(i32 top, i32 left, i32 bottom, i32 right) {
  area_ = Rect(top, left, bottom, right);
  columns_ = 0;
  rows_ = 0;
  if (tile_width_ == 0 || tile_height_ == 0) return kStatusBadData;
  const u32 width = static_cast<u32>(area_.Width());
  const u32 height = static_cast<u32>(area_.Height());
  // Written as a quotient plus a remainder test so that no sum can wrap.
  columns_ = width / tile_width_ + (width % tile_width_ != 0 ? 1 : 0);
  rows_ = height / tile_height_ + (height % tile_height_ != 0 ? 1 : 0);
  return kStatusOk;
}

u32 CTileGrid::Count() const {
  // More tiles than 32 bits count only arise from absurd areas; every u32
  // index is then a tile.
  return static_cast<u32>(std::min<u64>(static_cast<u64>(rows_) * columns_, 0xFFFFFFFFu));
}

Rect CTileGrid::TileRect(u32 index) const {
  if (columns_ == 0 || rows_ == 0 || index >= Count()) return Rect(0, 0, 0, 0);
  const u32 column = index % columns_;
  const u32 row = index / columns_;
  // Offsets stay below the area's width and height, so 64-bit sums fit i32
  // once clipped to the area.
  const i64 left = static_cast<i64>(area_.left) + static_cast<i64>(column) * tile_width_;
  const i64 top = static_cast<i64>(area_.top) + static_cast<i64>(row) * tile_height_;
  const i64 right = std::min<i64>(left + tile_width_, area_.right);
  const i64 bottom = std::min<i64>(top + tile_height_, area_.bottom);
  return Rect(static_cast<i32>(top), static_cast<i32>(left), static_cast<i32>(bottom),
              static_cast<i32>(right));
}

Rect CTileGrid::TileSize() const {
  const i32 height =
      static_cast<i32>(std::min<u64>(static_cast<u64>(area_.Height()), tile_height_));
  const i32 width = static_cast<i32>(std::min<u64>(static_cast<u64>(area_.Width()), tile_width_));
  return Rect(0, 0, height, width);
}

}  // namespace vx
