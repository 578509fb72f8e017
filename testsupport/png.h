// A small PNG reader for tests, benchmarks and tools (never in a module).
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
// palette images become RGB, or RGBA with transparency). False on failure.
bool LoadPng(const std::string& path, Image* out);

// LoadPng of a file of the shared corpus, by file name.
bool LoadCorpusImage(const std::string& name, Image* out);

// The PNG files of the corpus, sorted by name.
std::vector<std::string> CorpusPngNames();

}  // namespace vx::test
