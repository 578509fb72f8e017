// Writes ZEP files (tools and tests only).
#pragma once

#include <cstdint>
#include <vector>

namespace vx::zep {

struct WriteOptions {
  bool state_size = true;        // false: the file leaves its output size open
  uint32_t header_length = 32;   // at least the fixed header; the rest is zero padding
  uint16_t version = 2;
};

// rgb: width x height pixels of three bytes, rows top-down. False when the
// sizes are out of range or compression fails.
bool WriteZep(const uint8_t* rgb, uint32_t width, uint32_t height, const WriteOptions& options,
              std::vector<uint8_t>* out);

}  // namespace vx::zep
