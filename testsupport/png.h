// PNG reading and writing for tests, benchmarks and tools (never in a module),
// through stb_image and stb_image_write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx::test {

// An 8-bit image: channels samples per pixel, interleaved, rows top-down.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  std::vector<uint8_t> pixels;

  uint8_t at(int x, int y, int c) const {
    return pixels[(static_cast<size_t>(y) * width + x) * channels + c];
  }
};

// Reads any PNG of bit depth 1 to 16 (16-bit samples keep their high byte;
// palette images become RGB, or RGBA with transparency). False on failure or
// for a file that is not a PNG.
bool LoadPng(const std::string& path, Image* out);
// The same from PNG bytes in memory.
bool DecodePng(const uint8_t* data, size_t size, Image* out);

// Writes the image as an 8-bit PNG of its channel count (1 to 4). False on
// failure or for an image whose pixels do not match its size.
bool SavePng(const std::string& path, const Image& image);
// The same into bytes in memory.
bool EncodePng(const Image& image, std::vector<uint8_t>* out);

// LoadPng of a file of the shared corpus, by file name.
bool LoadCorpusImage(const std::string& name, Image* out);

// The PNG files of the corpus, sorted by name.
std::vector<std::string> CorpusPngNames();

}  // namespace vx::test
