/*
 * Builds a ZEP file in memory. The pixels are compressed first, since the header holds the packed
 * length, and then header and stream are placed in one buffer. Sizes are held to the limits the
 * parser checks.
 */
#include "zep_writer.h"

#include <zlib.h>

#include <algorithm>

#include "zep_format.h"

namespace vx::zep {
namespace {

// Overwrites bytes in a buffer already sized, low byte first: 5000 in four bytes becomes 88 13 00
// 00 in hex.
void PutLe(std::vector<uint8_t>* out, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool WriteZep(const uint8_t* rgb, uint32_t width, uint32_t height, const WriteOptions& options,
              std::vector<uint8_t>* out) {
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension ||
      uint64_t{width} * height > kMaxRasterPixels || options.header_length < kFixedHeaderBytes)
    return false;
  const uLong raw = static_cast<uLong>(uint64_t{width} * height * 3);
  uLongf packed = compressBound(raw);
  std::vector<uint8_t> data(packed);
  if (compress2(data.data(), &packed, rgb, raw, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  // Reached only after compression has succeeded, so a failure leaves out as it was. The zeros
  // fill the header padding and the unset bytes 6 and 7.
  out->assign(options.header_length + packed, 0);
  std::copy(std::begin(kMagic), std::end(kMagic), out->begin());
  PutLe(out, 4, options.version, 2);
  PutLe(out, 8, options.header_length, 4);
  PutLe(out, 12, options.state_size ? width : 0, 4);
  PutLe(out, 16, options.state_size ? height : 0, 4);
  PutLe(out, 20, width, 4);
  PutLe(out, 24, height, 4);
  PutLe(out, 28, static_cast<uint32_t>(packed), 4);
  std::copy(data.begin(), data.begin() + packed, out->begin() + options.header_length);
  return true;
}

}  // namespace vx::zep
