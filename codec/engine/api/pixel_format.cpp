#include "engine/api/pixel_format.h"

namespace vx {
namespace {

struct FormatRow {
  u8 mode;
  u8 colors;
  u8 components;
  u8 alpha;
  u8 color_bits;
  u8 extra_bits;
  i8 map[4];  // first entries of the channel map; -1: identity
  i8 dropped; // memory position of an ignored X component, -1 none
};

constexpr FormatRow kRows[kFormatCodeCount] = {
    {16, 3, 3, 0, 8, 8, {0, 1, 2, 3}, -1},     // 0 R G B
    {16, 3, 3, 0, 8, 8, {2, 1, 0, 3}, -1},     // 1 B G R
    {16, 3, 4, 0, 8, 8, {0, 1, 2, 4}, 3},      // 2 R G B X
    {16, 3, 4, 0, 8, 8, {2, 1, 0, 4}, 3},      // 3 B G R X
    {16, 3, 4, 1, 8, 8, {0, 1, 2, 3}, -1},     // 4 R G B A
    {16, 3, 4, 1, 8, 8, {2, 1, 0, 3}, -1},     // 5 B G R A
    {16, 3, 4, 0, 8, 8, {1, 2, 3, 4}, 0},      // 6 X R G B
    {16, 3, 4, 0, 8, 8, {3, 2, 1, 4}, 0},      // 7 X B G R
    {16, 3, 4, 1, 8, 8, {1, 2, 3, 0}, -1},     // 8 A R G B
    {16, 3, 4, 1, 8, 8, {3, 2, 1, 0}, -1},     // 9 A B G R
    {14, 1, 1, 0, 16, 8, {-1, 0, 0, 0}, -1},   // 10 RGB 5-5-5
    {15, 1, 1, 0, 16, 8, {-1, 0, 0, 0}, -1},   // 11 RGB 5-5-5, diffused
    {12, 1, 1, 0, 8, 8, {-1, 0, 0, 0}, -1},    // 12 palette index
    {13, 1, 1, 0, 8, 8, {-1, 0, 0, 0}, -1},    // 13 palette index, diffused
    {6, 1, 1, 0, 8, 8, {-1, 0, 0, 0}, -1},     // 14 grey
    {7, 1, 1, 0, 12, 12, {-1, 0, 0, 0}, -1},   // 15 grey 12-bit
    {17, 4, 4, 0, 8, 8, {-1, 0, 0, 0}, -1},    // 16 R G B A (four colour channels)
    {0, 0, 0, 0, 8, 8, {-1, 0, 0, 0}, -1},     // 17 extra channels only
    {19, 3, 3, 0, 8, 8, {-1, 0, 0, 0}, -1},    // 18 three bands
};

// Entry i of a layout 1 table: {value, R, G, B} 16-bit words after 8 bytes.
constexpr u32 kTableHeader = 8;
constexpr u32 kTableEntry = 8;
// Layout 0: four-byte entries after a four-byte header.
constexpr u32 kBlockHeader = 4;

u8 FlagOfApi(u8 f) { return f == 0 ? kEntryUnused : f == 2 ? kEntryReserved : kEntryFixed; }

}  // namespace

CodecError DecodePixelFormat(u32 word, PixelFormatInfo* out) {
  const u32 code = word & 0xFF;
  const u32 order = (word >> 8) & 0xF;
  const u32 layout = (word >> 12) & 0xF;
  if (code >= kFormatCodeCount || (order != 1 && order != 2) || layout > kLayoutInterleaved)
    return kCodecErrUnsupportedFormat;

  PixelFormatInfo f;
  const FormatRow& row = kRows[code];
  f.color_mode = row.mode;
  f.colors = row.colors;
  f.components = row.components;
  f.alpha = row.alpha;
  f.color_bits = row.color_bits;
  f.extra_bits = row.extra_bits;
  f.planes = code == kFormatExtrasOnly ? 0 : 1;
  // The map: identity from 4 upward (past a dropped X, one place further).
  for (u32 k = 0; k < kMaxChannels; ++k) {
    u32 v = k;
    if (row.dropped >= 0 && k >= 3) v = k + 1 > kMaxChannels - 1 ? kMaxChannels - 1 : k + 1;
    f.channel_map[k] = static_cast<u16>(v);
  }
  if (row.map[0] >= 0)
    for (u32 k = 0; k < 4; ++k) f.channel_map[k] = static_cast<u16>(row.map[k]);

  f.bottom_up = order == 2 ? 1 : 0;
  f.layout = layout;
  if (layout == kLayoutMixed) {
    f.planar = 0;
    f.extra_planes = 1;
  } else {
    f.planes = f.colors;
    f.planar = layout == kLayoutPlanar ? 1 : 0;
    f.extra_planes = f.planar;
    f.alpha = 0;
  }
  *out = f;
  return kCodecOk;
}

CodecError CheckExtraLayout(const PixelFormatInfo& info, u32 extra_count) {
  if (extra_count > 0 && info.layout != kLayoutMixed && info.color_bits != info.extra_bits)
    return kCodecErrUnsupportedFormat;
  return kCodecOk;
}

CodecError PixelFormatCodeOfMode(ColorMode mode) {
  switch (mode) {
    case 0: return kFormatExtrasOnly;
    case 6: return kFormatGrey;
    case 7: return kFormatGrey12;
    case 12: return kFormatIndexed;
    case 16: return kFormatRGB;
    case 17: return kFormatRGBA4;
    case 19: return kFormatThreeBands;
    default: return kCodecErrUnsupportedFormat;
  }
}

CodecError PaletteFromApi(const ApiPalette* api, Palette* palette) {
  const i32 count = api->count;
  if (count < 0 || count > 0xFFFF) return kCodecErrBadPalette;
  const u16 n = static_cast<u16>(count);
  palette->Free();
  palette->count = n;
  palette->special_index = static_cast<u16>(api->special_index & 0xFFFF);
  if (palette->AllocateEntries().failed()) return kCodecErrOutOfMemory;
  if (api->layout > 2) return kCodecErrBadPalette;
  if (n == 0) return kCodecOk;
  if (api->data == nullptr) return kCodecErrNullPointer;

  const u8* flags = api->flags;
  const u8* block = static_cast<const u8*>(api->data);
  const u8* table = nullptr;
  const u8* const* arrays = nullptr;
  if (api->layout == 1) {
    table = *static_cast<const u8* const*>(api->data);
    if (table == nullptr) return kCodecErrNullPointer;
  } else if (api->layout == 2) {
    arrays = static_cast<const u8* const*>(api->data);
    if (arrays[0] == nullptr || arrays[1] == nullptr || arrays[2] == nullptr) return kCodecErrNullPointer;
  }
  for (u32 i = 0; i < n; ++i) {
    PaletteEntry& e = palette->entries[i];
    switch (api->layout) {
      case 0: {
        const u8* p = block + kBlockHeader + 4 * i;
        e.red = p[0];
        e.green = p[1];
        e.blue = p[2];
        break;
      }
      case 1: {
        // Little-endian 16-bit fields: the high byte follows the low one.
        const u8* p = table + kTableHeader + kTableEntry * i;
        e.red = p[3];
        e.green = p[5];
        e.blue = p[7];
        break;
      }
      default:
        e.red = arrays[0][i];
        e.green = arrays[1][i];
        e.blue = arrays[2][i];
        break;
    }
    e.flag = flags != nullptr ? FlagOfApi(flags[i]) : kEntryFixed;
  }
  return kCodecOk;
}

CodecError PaletteToApi(const Palette* palette, void* data, u32 layout) {
  if (layout > 2) return kCodecErrBadPalette;
  const u32 n = palette->entries != nullptr ? palette->count : 0;
  if (n == 0) return kCodecOk;
  if (data == nullptr) return kCodecErrNullPointer;
  u8* block = static_cast<u8*>(data);
  u8* table = nullptr;
  u8* const* arrays = nullptr;
  if (layout == 1) {
    table = *static_cast<u8* const*>(data);
    if (table == nullptr) return kCodecErrNullPointer;
  } else if (layout == 2) {
    arrays = static_cast<u8* const*>(data);
    if (arrays[0] == nullptr || arrays[1] == nullptr || arrays[2] == nullptr) return kCodecErrNullPointer;
  }
  for (u32 i = 0; i < n; ++i) {
    const PaletteEntry& e = palette->entries[i];
    switch (layout) {
      case 0: {
        u8* p = block + kBlockHeader + 4 * i;
        p[0] = e.red;
        p[1] = e.green;
        p[2] = e.blue;
        break;
      }
      case 1: {
        u8* p = table + kTableHeader + kTableEntry * i;
        p[2] = p[3] = e.red;  // component x 257
        p[4] = p[5] = e.green;
        p[6] = p[7] = e.blue;
        break;
      }
      default:
        arrays[0][i] = e.red;
        arrays[1][i] = e.green;
        arrays[2][i] = e.blue;
        break;
    }
  }
  return kCodecOk;
}

}  // namespace vx
