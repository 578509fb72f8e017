// Writes 8-bit PNG files (grey, grey + alpha, RGB, RGBA).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// channels 1 to 4; pixels interleaved, rows top-down. False on failure.
bool WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<uint8_t>& pixels);
