// The ZEP file format of the stand-in decoder library: header layout,
// header parsing and statuses (see README.md in this folder).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::zep {

// Statuses of the library's calls (signed 16-bit, 0 success).
enum Status : int16_t {
  kOk = 0,
  kDamaged = -1,        // damaged or truncated file data
  kStopped = -2,        // the progress callback asked to stop
  kBadArgument = -3,    // a null pointer, an unknown layout, a region outside the output
  kNoMemory = -4,
  kOutOfOrder = -5,     // a call that needs an earlier one (input, size, layout, palette)
  kBadHandle = -6,
  kUnsupported = -7,    // an ordinal this library does not implement
  kNotZep = -60,        // the bytes do not begin a ZEP file
  kOlderVersion = -62,  // written by an older, unsupported encoder
  kNewerVersion = -69,  // written by a newer encoder
};

inline constexpr uint8_t kMagic[4] = {'Z', 'E', 'P', 0x1A};
inline constexpr uint16_t kVersion = 2;       // versions below are older, above newer
inline constexpr uint32_t kFixedHeaderBytes = 32;
inline constexpr uint32_t kMaxDimension = 32767;
inline constexpr uint64_t kMaxRasterPixels = uint64_t{1} << 26;
inline constexpr uint32_t kBitsPerPixel = 24;  // the third value of the size query

struct Header {
  uint16_t version = 0;
  uint32_t header_length = 0;  // bytes before the image data
  uint32_t stated_width = 0;   // 0 when the file does not state its size
  uint32_t stated_height = 0;
  uint32_t raster_width = 0;   // the stored RGB raster
  uint32_t raster_height = 0;
  uint32_t data_length = 0;    // bytes of the zlib stream at header_length
};

// What the bytes present say about the header.
enum class HeaderState : int32_t {
  kNeedMore = 1,        // the header is not all there yet
  kDataIncomplete = 2,  // header read; the image data is not all there
  kComplete = 3,        // header and image data are all there
};

struct HeaderParse {
  Status status = kOk;  // kNotZep, a version status, kDamaged or kOk
  HeaderState state = HeaderState::kNeedMore;
  uint32_t bytes_needed = 0;  // the header's length, or the whole file's once known
  Header header;
};

// Parses the first n bytes of a file. Never reads beyond n.
HeaderParse ParseHeader(const uint8_t* data, size_t n);

// The magic test of the probe call: *is_zep when the bytes begin a ZEP file;
// kNewerVersion when they are of a newer version (with *is_zep set).
Status ProbeMagic(const uint8_t* data, size_t n, bool* is_zep);

uint16_t Le16(const uint8_t* p);
uint32_t Le32(const uint8_t* p);

}  // namespace vx::zep
