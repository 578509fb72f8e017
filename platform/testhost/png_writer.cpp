/*
 * Builds a complete PNG file in memory and writes it in one go. WritePng checks the sizes, copies
 * the rows with a filter byte before each, deflates them with zlib and passes header, pixels and
 * end mark through Chunk, which frames each with its length and checksum.
 */
#include "png_writer.h"

#include <zlib.h>

#include <cstdio>

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  // The checksum covers type and data but not the length, so its start is taken after the length
  // is written.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  Put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<uint8_t>& pixels) {
  // PNG colour type by channel count; entry 0 only fills the gap.
  static const uint8_t kColorType[] = {0, 0, 4, 2, 6};
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4) return false;
  size_t row = static_cast<size_t>(width) * channels;
  if (pixels.size() < row * height) return false;
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * height);
  for (int y = 0; y < height; ++y) {
    // Filter type 0, meaning unfiltered: a row of 10 RGB pixels takes 31 bytes.
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + row * y, pixels.begin() + row * (y + 1));
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return false;
  packed.resize(packedSize);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr, static_cast<uint32_t>(height));
  ihdr.push_back(8);
  ihdr.push_back(kColorType[channels]);
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(0);
  Chunk(out, "IHDR", ihdr);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", {});
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // The file is closed even after a short write, and a failed close also counts as failure.
  return std::fclose(f) == 0 && ok;
}
