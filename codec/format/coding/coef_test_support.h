// Test helpers for the coefficient coding tests: 16-bit coefficient planes
// with views over them, and corpus tiles in the coder's working format.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imagemodel/geometry.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/types.h"

namespace vx::test {

// Signed 16-bit planes of width x height samples. Planar and top-down by
// default; interleaved (pixel stride 2 x channels) and bottom-up on request.
class CoefPlanes {
 public:
  CoefPlanes(u32 width, u32 height, u16 channels, bool interleaved = false, bool bottom_up = false);

  const ImageView& view() const { return view_; }
  u32 width() const { return width_; }
  u32 height() const { return height_; }
  u16 channels() const { return channels_; }
  i16 Get(u16 c, u32 x, u32 y) const;
  void Set(u16 c, u32 x, u32 y, i16 v);
  // All samples of channel c, row by row in image order.
  std::vector<i16> Channel(u16 c) const;
  void SetChannel(u16 c, const std::vector<i16>& values);

 private:
  u32 width_;
  u32 height_;
  u16 channels_;
  std::unique_ptr<CSampleBuffer> buffer_;
  ImageView view_;
};

// Tiles of up to 256 x 256 of a corpus PNG in the coder's working format:
// grey as is, RGB as Y, U, V of the reversible colour transform, grey + alpha
// and RGBA as independent bands (alpha last). Edge tiles are padded to
// multiples of 8 by repeating the last column and row.
struct CorpusTile {
  u32 width = 0;  // padded
  u32 height = 0;
  u32 pixels = 0;  // of the tile before padding
  u16 channels = 0;
  bool alpha = false;  // last channel is alpha (lowest plane 2)
  std::vector<std::vector<i16>> planes;
};
bool LoadCorpusTiles(const std::string& name, std::vector<CorpusTile>* tiles, u32 tile_size = 256);

// Copies a tile's planes into fresh CoefPlanes.
std::unique_ptr<CoefPlanes> TilePlanes(const CorpusTile& tile);

}  // namespace vx::test
