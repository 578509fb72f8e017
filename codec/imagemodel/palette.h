// The colour table of indexed images, with lookup maps from a colour cell,
// a Y/U/V cell or a grey level to the entry that stands for it. The maps are
// built on demand and dropped whenever the entries change.
#pragma once

#include "imagemodel/types.h"

namespace vx {

// A palette without a usable entry for the lookup map asked for.
inline constexpr u32 kStatusNoUsableEntry = 50;

inline constexpr u8 kEntryFixed = 0;
inline constexpr u8 kEntryReserved = 1;  // left for a quantiser to fill
inline constexpr u8 kEntryUnused = 128;  // never chosen by a map

inline constexpr u16 kNoSpecialIndex = 0xFFFF;
// Entries beyond this are kept but never seed a map (indices are bytes).
inline constexpr u32 kMaxMappedEntries = 256;
inline constexpr u32 kColorMapCells = 65536;
inline constexpr u32 kGreyMapCells = 256;

struct PaletteEntry {
  u8 red;
  u8 green;
  u8 blue;
  u8 flag;
};

// A Y/U/V triple: Y 0..255, U = G - R, V = G - B.
struct YuvColor {
  i16 y;
  i16 u;
  i16 v;
  u8 flag;
};

// (G >> 2) << 10 | (R >> 3) << 5 | (B >> 3).
constexpr u16 RgbMapIndex(u32 r, u32 g, u32 b) {
  return static_cast<u16>(((g & 0xFF) >> 2) << 10 | ((r & 0xFF) >> 3) << 5 | ((b & 0xFF) >> 3));
}
// ((Y >> 2) & 63) << 10 | ((U >> 4) & 31) << 5 | ((V >> 4) & 31), U and V
// shifted arithmetically.
constexpr u16 YuvMapIndex(i32 y, i32 u, i32 v) {
  return static_cast<u16>(((y >> 2) & 63) << 10 | ((u >> 4) & 31) << 5 | ((v >> 4) & 31));
}
constexpr u16 YuvMapIndex(const YuvColor& c) { return YuvMapIndex(c.y, c.u, c.v); }

// (R + 2G + B + 3) >> 2.
constexpr u32 EntryLuma(const PaletteEntry& e) {
  return (static_cast<u32>(e.red) + 2u * e.green + e.blue + 3u) >> 2;
}
constexpr YuvColor YuvOfEntry(const PaletteEntry& e) {
  return YuvColor{static_cast<i16>(EntryLuma(e)), static_cast<i16>(e.green - e.red),
                  static_cast<i16>(e.green - e.blue), e.flag};
}

// A plain record (no virtual operations); owns its entries and maps.
// Not copyable: copy the contents with Assign.
struct Palette {
  u16 count = 0;
  u16 special_index = kNoSpecialIndex;  // carried along, read by nobody here
  PaletteEntry* entries = nullptr;      // count entries, or null
  u8* rgb_map = nullptr;                // kColorMapCells, or null
  u8* yuv_map = nullptr;                // kColorMapCells, or null
  u8* grey_map = nullptr;               // kGreyMapCells, or null

  Palette() = default;
  Palette(const Palette&) = delete;
  Palette& operator=(const Palette&) = delete;
  ~Palette() { Free(); }

  // Releases everything; count 0, special index 0xFFFF.
  void Init();
  // Releases the entries and the maps; count and special index stay.
  void Free();
  // Drops the three maps (after the entries were changed in place).
  void DropMaps();
  // Releases entries and maps, then allocates count zero-filled entries (none
  // for count 0). 1 when memory runs out (the palette then has no entries).
  Status AllocateEntries();
  // Takes the other's count, special index and entries, reallocating when
  // the count differs; drops the maps. When the other has no entries this
  // one ends with none. 1 when memory runs out (no entries left).
  Status Assign(const Palette& other);

  // Each builds its map unless it exists: 0, 1 out of memory, 50 no usable
  // entry (for the grey map: no usable entry with red = green = blue). No
  // half-built map is left behind.
  Status BuildRgbMap();
  Status BuildGreyMap();
  Status BuildYuvMap();

  // The entry an index read from image data stands for: entry `index` when
  // it is below the count, else entry 0, or black when there is none.
  const PaletteEntry& EntryAt(u32 index) const {
    if (entries != nullptr && index < count) return entries[index];
    return entries != nullptr && count > 0 ? entries[0] : kBlack;
  }

  static constexpr PaletteEntry kBlack = {0, 0, 0, kEntryFixed};
};

}  // namespace vx
