/*
 * Owns the entry array of a palette and builds its three lookup maps by flood fill. BuildMap is
 * shared, and a traits struct supplies the cell layout, the usable entries, the collision rule and
 * the neighbours. Usable entries seed their own cells, then spread step by step until every cell
 * holds an entry index. An existing map is returned as it is, so whoever edits entries in place
 * must call DropMaps before building again.
 */
#include "imagemodel/palette.h"

#include <cstring>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

i32 Square(i32 v) { return v * v; }

// Cell traits of the three maps: which entries seed, the seed cell of an
// entry, whether a later entry takes a claimed seed cell, and the
// neighbours of a cell in their fixed order.
struct RgbCells {
  static constexpr u32 kCells = kColorMapCells;
  static bool Usable(const PaletteEntry& e) { return e.flag != kEntryUnused; }
  static u32 Cell(const PaletteEntry& e) { return RgbMapIndex(e.red, e.green, e.blue); }
  static i32 Distance(const PaletteEntry& e, u32 cell) {
    // Repeating the top bits widens a field to the full byte range: red 31 becomes 248 | 7 = 255
    // and green 63 becomes 252 | 3 = 255.
    const i32 r = (cell >> 5) & 31, g = cell >> 10, b = cell & 31;
    return Square(e.red - ((r << 3) | (r >> 2))) + Square(e.green - ((g << 2) | (g >> 4))) +
           Square(e.blue - ((b << 3) | (b >> 2)));
  }
  static bool Replaces(const PaletteEntry& later, const PaletteEntry& earlier, u32 cell) {
    // Strictly less, so the earlier entry keeps the cell on a tie. Reds 7 and 3 with no green or
    // blue share cell 0; their distances 49 and 9 give it to the second.
    return Distance(later, cell) < Distance(earlier, cell);
  }
  template <typename F>
  static void ForEachNeighbour(u32 cell, F&& f) {
    const u32 r = (cell >> 5) & 31, g = cell >> 10, b = cell & 31;
    // The edge tests stop a step from carrying into the next field: red 31 plus one would raise
    // green instead.
    if (r > 0) f(cell - 32);
    if (r < 31) f(cell + 32);
    if (g > 0) f(cell - 1024);
    if (g < 63) f(cell + 1024);
    if (b > 0) f(cell - 1);
    if (b < 31) f(cell + 1);
  }
};

struct YuvCells {
  static constexpr u32 kCells = kColorMapCells;
  static bool Usable(const PaletteEntry& e) { return e.flag != kEntryUnused; }
  static u32 Cell(const PaletteEntry& e) { return YuvMapIndex(YuvOfEntry(e)); }
  // The signed value -16..15 of a five-bit field.
  static i32 Signed5(u32 field) { return field >= 16 ? static_cast<i32>(field) - 32 : static_cast<i32>(field); }
  static i32 Distance(const PaletteEntry& e, u32 cell) {
    const i32 y = cell >> 10, u = Signed5((cell >> 5) & 31), v = Signed5(cell & 31);
    const YuvColor c = YuvOfEntry(e);
    // The signed fields are stretched over -256..255: u = -16 gives -256, -1 gives -16 + 15 = -1,
    // and 15 gives 255.
    return Square(c.y - ((y << 2) + (y >> 4))) + Square(c.u - (16 * u + (u & 15))) +
           Square(c.v - (16 * v + (v & 15)));
  }
  static bool Replaces(const PaletteEntry& later, const PaletteEntry& earlier, u32 cell) {
    return Distance(later, cell) < Distance(earlier, cell);
  }
  template <typename F>
  static void ForEachNeighbour(u32 cell, F&& f) {
    const u32 y = cell >> 10;
    // U and V are stored in two's complement, so going from 0 to -1 turns the field from 0 to 31.
    // Plain subtraction would borrow from the field above, so the field is cleared and written
    // anew. Fields 15 and 16 (15 and -16) are the two ends, not neighbours.
    const u32 base_u = cell & ~(31u << 5), base_v = cell & ~31u;
    const i32 u = Signed5((cell >> 5) & 31), v = Signed5(cell & 31);
    if (y > 0) f(cell - 1024);
    if (y < 63) f(cell + 1024);
    if (u > -16) f(base_u | (static_cast<u32>(u - 1) & 31) << 5);
    if (u < 15) f(base_u | (static_cast<u32>(u + 1) & 31) << 5);
    if (v > -16) f(base_v | (static_cast<u32>(v - 1) & 31));
    if (v < 15) f(base_v | (static_cast<u32>(v + 1) & 31));
  }
};

struct GreyCells {
  static constexpr u32 kCells = kGreyMapCells;
  static bool Usable(const PaletteEntry& e) {
    return e.flag != kEntryUnused && e.red == e.green && e.green == e.blue;
  }
  static u32 Cell(const PaletteEntry& e) { return e.red; }
  // Entries sharing a grey level have equal colours, so the last one simply wins.
  static bool Replaces(const PaletteEntry&, const PaletteEntry&, u32) { return true; }
  template <typename F>
  static void ForEachNeighbour(u32 cell, F&& f) {
    if (cell > 0) f(cell - 1);
    if (cell < 255) f(cell + 1);
  }
};

// Seeds every usable entry's cell, then grows the claimed cells one step
// per generation, each generation taken in the reverse of its discovery
// order. All generations live back to back in one queue of the map's size,
// since every cell is claimed once.
template <typename T>
Status BuildMap(const Palette& p, u8*& slot) {
  if (slot != nullptr) return kStatusOk;
  constexpr u32 kCells = T::kCells;
  u8* map = NewArray<u8>(kCells);
  // Relies on NewArray returning zeroed memory, as no cell is marked free explicitly.
  u8* claimed = NewArray<u8>(kCells);
  u16* queue = NewArray<u16>(kCells);
  auto release = [&] {
    delete[] claimed;
    delete[] queue;
  };
  if (map == nullptr || claimed == nullptr || queue == nullptr) {
    delete[] map;
    release();
    return kStatusOutOfMemory;
  }
  u32 end = 0;
  const u32 seeds = p.entries == nullptr ? 0 : p.count < kMaxMappedEntries ? p.count : kMaxMappedEntries;
  for (u32 i = 0; i < seeds; ++i) {
    const PaletteEntry& e = p.entries[i];
    if (!T::Usable(e)) continue;
    const u32 cell = T::Cell(e);
    if (!claimed[cell]) {
      claimed[cell] = 1;
      map[cell] = static_cast<u8>(i);
      queue[end++] = static_cast<u16>(cell);
    } else if (T::Replaces(e, p.entries[map[cell]], cell)) {
      map[cell] = static_cast<u8>(i);
      // A cell changing hands also moves to the back of the queue, as if found just now: A, B, C
      // becomes B, C, A. The search ends because every claimed cell is queued.
      u32 k = 0;
      while (queue[k] != cell) ++k;
      std::memmove(queue + k, queue + k + 1, (end - k - 1) * sizeof(u16));
      queue[end - 1] = static_cast<u16>(cell);
    }
  }
  if (end == 0) {
    delete[] map;
    release();
    return kStatusNoUsableEntry;
  }
  u32 begin = 0;
  while (begin < end) {
    // Fixed before the loop, because the cells claimed below are appended behind it and belong to
    // the next generation.
    const u32 generation_end = end;
    // Going backwards lets later seeds win ties: with grey level 10 from entry 0 and 12 from entry
    // 1, level 11 goes to entry 1. Decrementing inside the test keeps the unsigned k from wrapping
    // when begin is 0.
    for (u32 k = generation_end; k-- > begin;) {
      const u32 cell = queue[k];
      const u8 index = map[cell];
      T::ForEachNeighbour(cell, [&](u32 n) {
        if (claimed[n]) return;
        claimed[n] = 1;
        map[n] = index;
        queue[end++] = static_cast<u16>(n);
      });
    }
    begin = generation_end;
  }
  release();
  // Published only when complete, so every failure above leaves the slot null and a later call can
  // try again.
  slot = map;
  return kStatusOk;
}

}  // namespace

void Palette::Init() {
  Free();
  count = 0;
  special_index = kNoSpecialIndex;
}

void Palette::DropMaps() {
  delete[] rgb_map;
  delete[] yuv_map;
  delete[] grey_map;
  rgb_map = yuv_map = grey_map = nullptr;
}

void Palette::Free() {
  DropMaps();
  delete[] entries;
  entries = nullptr;
}

// The caller sets count beforehand; Free leaves it alone, so it still gives the size here.
Status Palette::AllocateEntries() {
  Free();
  if (count == 0) return kStatusOk;
  entries = NewArray<PaletteEntry>(count);
  return entries ? kStatusOk : kStatusOutOfMemory;
}

Status Palette::Assign(const Palette& other) {
  // Without this, assigning a palette to itself would throw away its maps.
  if (&other == this) return kStatusOk;
  DropMaps();
  special_index = other.special_index;
  if (other.entries == nullptr || other.count == 0) {
    delete[] entries;
    entries = nullptr;
    count = other.count;
    return kStatusOk;
  }
  // An array of the right size is reused. Otherwise the old one goes before the new one is
  // requested, so running out of memory loses the old entries while count is already the new one.
  if (entries == nullptr || count != other.count) {
    delete[] entries;
    count = other.count;
    entries = NewArray<PaletteEntry>(count);
    if (entries == nullptr) return kStatusOutOfMemory;
  }
  std::memcpy(entries, other.entries, sizeof(PaletteEntry) * count);
  return kStatusOk;
}

Status Palette::BuildRgbMap() { return BuildMap<RgbCells>(*this, rgb_map); }
Status Palette::BuildGreyMap() { return BuildMap<GreyCells>(*this, grey_map); }
Status Palette::BuildYuvMap() { return BuildMap<YuvCells>(*this, yuv_map); }

}  // namespace vx
