// A small synthetic RGB image with smooth and sharp parts, for the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace vx::zep {

inline std::vector<uint8_t> TestImage(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = ((x / 8 + y / 8) & 1) ? 200 : 30;
    }
  return rgb;
}

}  // namespace vx::zep
