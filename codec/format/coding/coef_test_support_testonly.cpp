/*
 * Gives the coefficient coder tests sample memory that they address by channel, column and row. A
 * CoefPlanes owns one buffer and a view over it, and its accessors go through that view, so
 * interleaving and bottom-up storage make no difference to a test. LoadCorpusTiles cuts an image
 * into padded tiles held as vectors in row order, and TilePlanes copies such a tile into a
 * CoefPlanes.
 */
#include <algorithm>
#include <cstring>

#include "format/coding/coef_test_support.h"
#include "testsupport/png.h"

namespace vx::test {

CoefPlanes::CoefPlanes(u32 width, u32 height, u16 channels, bool interleaved, bool bottom_up)
    : width_(width), height_(height), channels_(channels) {
  // An empty plane still asks for one sample, so the buffer is never made with a count of 0.
  const u32 count = std::max<u32>(width * height, 1);
  if (interleaved) {
    buffer_ = std::make_unique<CInterleavedBuffer>(channels, static_cast<i16>(-16), count);
  } else {
    buffer_ = std::make_unique<CPlanarBuffer>(channels, static_cast<i16>(-16), count);
  }
  buffer_->Allocate().Ignore();
  const i32 row_stride = static_cast<i32>(width * buffer_->pixel_stride());
  view_.Init(Rect(0, 0, static_cast<i32>(height), static_cast<i32>(width)), buffer_.get(),
             row_stride, height, channels, nullptr, bottom_up ? 1 : 0);
}

i16 CoefPlanes::Get(u16 c, u32 x, u32 y) const {
  i16 v;
  std::memcpy(&v, view_.SampleAddress(c, static_cast<i32>(x), static_cast<i32>(y)), 2);
  return v;
}

void CoefPlanes::Set(u16 c, u32 x, u32 y, i16 v) {
  std::memcpy(view_.SampleAddress(c, static_cast<i32>(x), static_cast<i32>(y)), &v, 2);
}

std::vector<i16> CoefPlanes::Channel(u16 c) const {
  std::vector<i16> out;
  out.reserve(static_cast<size_t>(width_) * height_);
  for (u32 y = 0; y < height_; ++y) {
    for (u32 x = 0; x < width_; ++x) out.push_back(Get(c, x, y));
  }
  return out;
}

void CoefPlanes::SetChannel(u16 c, const std::vector<i16>& values) {
  // values must hold at least width x height samples; further ones are ignored.
  size_t k = 0;
  for (u32 y = 0; y < height_; ++y) {
    for (u32 x = 0; x < width_; ++x) Set(c, x, y, values[k++]);
  }
}

bool LoadCorpusTiles(const std::string& name, std::vector<CorpusTile>* tiles, u32 tile_size) {
  Image image;
  if (!LoadCorpusImage(name, &image)) return false;
  // Cleared only once the image has loaded, so a failed load leaves the caller's tiles as they
  // were.
  tiles->clear();
  const u32 w = static_cast<u32>(image.width);
  const u32 h = static_cast<u32>(image.height);
  const u32 ch = static_cast<u32>(image.channels);
  for (u32 ty = 0; ty < h; ty += tile_size) {
    for (u32 tx = 0; tx < w; tx += tile_size) {
      const u32 tw = std::min(tile_size, w - tx);
      const u32 th = std::min(tile_size, h - ty);
      CorpusTile t;
      // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
      t.width = (tw + 7) / 8 * 8;
      t.height = (th + 7) / 8 * 8;
      t.pixels = tw * th;
      t.channels = static_cast<u16>(ch);
      t.alpha = ch == 2 || ch == 4;
      t.planes.assign(ch, std::vector<i16>(static_cast<size_t>(t.width) * t.height));
      for (u32 y = 0; y < t.height; ++y) {
        for (u32 x = 0; x < t.width; ++x) {
          const int sx = static_cast<int>(tx + std::min(x, tw - 1));
          const int sy = static_cast<int>(ty + std::min(y, th - 1));
          const size_t k = static_cast<size_t>(y) * t.width + x;
          if (ch == 3) {
            const int r = image.at(sx, sy, 0);
            const int g = image.at(sx, sy, 1);
            const int b = image.at(sx, sy, 2);
            // The rounded sum loses nothing, since g = Y - ((3 - U - V) >> 2). For r 10, g 20, b
            // 30 this stores Y 20, U 10, V -10, and g comes back as 20 - (3 >> 2) = 20.
            t.planes[0][k] = static_cast<i16>((r + 2 * g + b + 3) >> 2);
            t.planes[1][k] = static_cast<i16>(g - r);
            t.planes[2][k] = static_cast<i16>(g - b);
          } else {
            for (u32 c = 0; c < ch; ++c) t.planes[c][k] = image.at(sx, sy, static_cast<int>(c));
          }
        }
      }
      tiles->push_back(std::move(t));
    }
  }
  return true;
}

std::unique_ptr<CoefPlanes> TilePlanes(const CorpusTile& tile) {
  auto p = std::make_unique<CoefPlanes>(tile.width, tile.height, tile.channels);
  for (u16 c = 0; c < tile.channels; ++c) p->SetChannel(c, tile.planes[c]);
  return p;
}

}  // namespace vx::test
