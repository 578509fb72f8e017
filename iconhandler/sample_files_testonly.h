// Native files for the icon handler's tests, and the direct decode through
// the codec's decoder interface that their icons are held against.
#pragma once

#include <cstdint>
#include <vector>

namespace vx::icon {

// Interleaved, top-down pixel format words.
inline constexpr uint32_t kWordRgb = 0x2100;
inline constexpr uint32_t kWordGrey = 0x210E;
inline constexpr uint32_t kWordIndexed = 0x210C;

// A native file of one image of width x height pixels (rows packed,
// top-down) in the given format, encoded losslessly through the codec's
// encoder interface; indexed images get a 256-entry grey palette. Empty on
// failure.
std::vector<uint8_t> EncodeSample(int width, int height, uint32_t word, const std::vector<uint8_t>& pixels);

// A smooth RGB test picture with a little texture, rows packed.
std::vector<uint8_t> SamplePixels(int width, int height, int channels);

// Decodes image 0 of a native file at cx x cy as B, G, R rows, with the
// calls and settings of the icon handler but nothing of its code. Empty when
// any call fails.
std::vector<uint8_t> DirectDecodeBgr(const std::vector<uint8_t>& file, int cx, int cy);

}  // namespace vx::icon
