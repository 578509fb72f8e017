/*
 * Converts between u32 values and a packed form whose first byte tells the width: below 0x80 one
 * byte, below 0xC0 two, else four. The longer forms keep the value's low 6 bits in the first byte
 * and the rest in the following bytes, lowest first.
 */
#include "format/container/packed_uint.h"

namespace vx {

u32 PackedUInt::Encode(u32 value, u8 out[4]) {
  if (value > kMax) return 0;
  if (value < 0x80) {
    out[0] = static_cast<u8>(value);
    return 1;
  }
  if (value < 0x4000) {
    // 300 gives 0x80 | 44 = 0xAC, then 300 >> 6 = 4.
    out[0] = static_cast<u8>(0x80 | (value & 63));
    out[1] = static_cast<u8>(value >> 6);
    return 2;
  }
  out[0] = static_cast<u8>(0xC0 | (value & 63));
  out[1] = static_cast<u8>(value >> 6);
  out[2] = static_cast<u8>(value >> 14);
  out[3] = static_cast<u8>(value >> 22);
  return 4;
}

u32 PackedUInt::Decode(const u8* data, u32 size, u32* value) {
  if (size == 0) return 0;
  const u32 b0 = data[0];
  if (b0 < 0x80) {
    *value = b0;
    return 1;
  }
  if (b0 < 0xC0) {
    if (size < 2) return 0;
    *value = (static_cast<u32>(data[1]) << 6) | (b0 & 63);
    return 2;
  }
  if (size < 4) return 0;
  const u32 high = data[1] | (static_cast<u32>(data[2]) << 8) |
                   (static_cast<u32>(data[3]) << 16);
  *value = (high << 6) | (b0 & 63);
  return 4;
}

Status PackedUInt::Read(CByteStream* stream, u32* value) {
  u8 bytes[4] = {};
  // Reads one byte before the others because only that byte tells the width; asking for four at
  // once could take bytes of the next field.
  u32 n = 1;
  Status s = stream->Read(bytes, &n);
  if (s.failed()) return s;
  const u32 width = bytes[0] < 0x80 ? 1 : bytes[0] < 0xC0 ? 2 : 4;
  if (width > 1) {
    n = width - 1;
    s = stream->Read(bytes + 1, &n);
    if (s.failed()) return s;
  }
  Decode(bytes, width, value);
  return kStatusOk;
}

Status PackedUInt::Write(CByteStream* stream, u32 value) {
  u8 bytes[4];
  u32 n = Encode(value, bytes);
  if (n == 0) return kStatusOverflow;
  return stream->Write(bytes, &n);
}

}  // namespace vx
