// The native file's unsigned integer of 1, 2 or 4 bytes (values below 2^30).
#pragma once

#include "imagemodel/byte_stream.h"
#include "imagemodel/types.h"

namespace vx {

struct PackedUInt {
  // Largest value the 4-byte form holds.
  static constexpr u32 kMax = (1u << 30) - 1;

  // Bytes of the shortest form of value: 1 below 128, 2 below 16,384, else 4.
  static constexpr u32 Width(u32 value) {
    return value < 0x80 ? 1 : value < 0x4000 ? 2 : 4;
  }

  // Writes the shortest form into out (room for 4 bytes) and gives its width;
  // 0 when value is above kMax.
  static u32 Encode(u32 value, u8 out[4]);

  // Decodes one value from the front of data (size bytes); gives the width
  // used, 0 when data end first.
  static u32 Decode(const u8* data, u32 size, u32* value);

  // Reads one value in any of the three forms: 0, or 3 when the data end
  // inside it (the position then stands at the end).
  static Status Read(CByteStream* stream, u32* value);

  // Writes the shortest form: 2 when value is above kMax (nothing written),
  // else the stream's status.
  static Status Write(CByteStream* stream, u32 value);
};

}  // namespace vx
