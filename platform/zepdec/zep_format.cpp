/*
 * Decides from the first bytes of a file whether it is a ZEP file and how much of it is there.
 * ParseHeader works from the front and stops where the bytes run out or a check fails, so a caller
 * can repeat it with more bytes until the state is complete. Numbers are put together byte by
 * byte, low byte first, so the data needs no alignment.
 */
#include "zep_format.h"

#include <cstring>

namespace vx::zep {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
  // Widened before shifting: a top byte of 128 or more shifted by 24 would not fit in an int.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

namespace {

Status VersionStatus(uint16_t version) {
  if (version < kVersion) return kOlderVersion;
  if (version > kVersion) return kNewerVersion;
  return kOk;
}

}  // namespace

Status ProbeMagic(const uint8_t* data, size_t n, bool* is_zep) {
  *is_zep = false;
  if (n < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) return kOk;
  *is_zep = true;
  if (n >= 6 && VersionStatus(Le16(data + 4)) == kNewerVersion) return kNewerVersion;
  return kOk;
}

HeaderParse ParseHeader(const uint8_t* data, size_t n) {
  HeaderParse r;
  r.bytes_needed = kFixedHeaderBytes;
  if (n == 0) return r;
  // Only the bytes present are compared, so "ZE" asks for more while "ZX" is refused at once.
  const size_t magic_bytes = n < sizeof kMagic ? n : sizeof kMagic;
  if (std::memcmp(data, kMagic, magic_bytes) != 0) {
    r.status = kNotZep;
    return r;
  }
  if (n < 6) return r;
  Header& h = r.header;
  h.version = Le16(data + 4);
  if (Status v = VersionStatus(h.version); v != kOk) {
    r.status = v;
    return r;
  }
  if (n < kFixedHeaderBytes) return r;
  h.header_length = Le32(data + 8);
  h.stated_width = Le32(data + 12);
  h.stated_height = Le32(data + 16);
  h.raster_width = Le32(data + 20);
  h.raster_height = Le32(data + 24);
  h.data_length = Le32(data + 28);
  const bool stated_ok = (h.stated_width == 0) == (h.stated_height == 0) &&
                         h.stated_width <= kMaxDimension && h.stated_height <= kMaxDimension;
  const bool raster_ok = h.raster_width >= 1 && h.raster_height >= 1 &&
                         h.raster_width <= kMaxDimension && h.raster_height <= kMaxDimension &&
                         uint64_t{h.raster_width} * h.raster_height <= kMaxRasterPixels;
  // Added in 64 bits, because a 32-bit sum of 32 and 0xFFFFFFF0 would wrap to 16 and pass the
  // limit below.
  const uint64_t total = uint64_t{h.header_length} + h.data_length;
  if (h.header_length < kFixedHeaderBytes || !stated_ok || !raster_ok || h.data_length == 0 ||
      total > 0xFFFFFFFFu) {
    // The state is still kNeedMore here, so callers must look at the status first.
    r.status = kDamaged;
    return r;
  }
  r.bytes_needed = h.header_length;
  if (n < h.header_length) return r;
  r.bytes_needed = static_cast<uint32_t>(total);
  r.state = n < total ? HeaderState::kDataIncomplete : HeaderState::kComplete;
  return r;
}

}  // namespace vx::zep
