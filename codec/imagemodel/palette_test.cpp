/*
 * Checks the three lookup maps of Palette and the life of its entries. Each map is compared cell
 * by cell with a brute-force search for the nearest seed, a seed being the cell of a usable entry.
 * The other tests fix what that search leaves open: who wins a tie, which flags take part, when a
 * map is kept or dropped, and what remains after a failed allocation. A build works on the entries
 * as they stand, so every test fills them first.
 */
#include "imagemodel/palette.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "imagemodel/alloc.h"
#include "imagemodel/converter_fixture_testonly.h"

namespace vx {
namespace {

using pixtest::SetEntries;

// Fields of a cell as signed step coordinates (a, b, c), for map distances.
struct Fields {
  int a, b, c;
};
// A colour cell is a 16-bit number with six bits of red on top, then five of green and five of
// blue, so white is 0xFFFF with the fields 63, 31 and 31.
Fields RgbFields(u32 cell) { return {int(cell >> 10), int((cell >> 5) & 31), int(cell & 31)}; }
// Reads a five-bit field as two's complement: 15 stays 15, 16 becomes -16 and 31 becomes -1.
int Signed5(u32 f) { return f >= 16 ? int(f) - 32 : int(f); }
// The luma field is unsigned but both differences are signed. Without the sign step, differences
// of 0 and -1 would seem 31 steps apart instead of one.
Fields YuvFields(u32 cell) {
  return {int(cell >> 10), Signed5((cell >> 5) & 31), Signed5(cell & 31)};
}
int Steps(Fields x, Fields y) { return std::abs(x.a - y.a) + std::abs(x.b - y.b) + std::abs(x.c - y.c); }

// Every cell must point to an entry whose seed cell is nearest in steps
// among all seeds (the brute-force reference of the growth).
template <typename CellOf, typename FieldsOf>
void ExpectNearestSeed(const Palette& p, const u8* map, u32 cells, bool grey, CellOf cell_of,
                       FieldsOf fields_of) {
  std::vector<u32> seeds;
  // A map cell holds a one-byte index, so entries from 256 on cannot be named and are no seeds.
  for (u32 i = 0; i < p.count && i < 256; ++i) {
    const PaletteEntry& e = p.entries[i];
    if (e.flag == kEntryUnused) continue;
    if (grey && !(e.red == e.green && e.green == e.blue)) continue;
    seeds.push_back(cell_of(e));
  }
  ASSERT_FALSE(seeds.empty());
  for (u32 cell = 0; cell < cells; ++cell) {
    int best = 1 << 30;
    for (u32 s : seeds) best = std::min(best, Steps(fields_of(cell), fields_of(s)));
    const PaletteEntry& chosen = p.entries[map[cell]];
    ASSERT_NE(chosen.flag, kEntryUnused);
    // Distances are compared, not indices: with two seeds equally near, either entry is a right
    // answer here.
    ASSERT_EQ(Steps(fields_of(cell), fields_of(cell_of(chosen))), best) << "cell " << cell;
  }
}

TEST(Palette, MapsMatchBruteForceNearestSeed) {
  // A fixed seed gives the same palettes on each run, so a failing cell can be found again.
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::vector<PaletteEntry> e;
    for (int i = 0; i < 40; ++i) {
      // Entries 4, 13, 22 and 31 are unused. Every fourth entry is grey, and 4 is the only unused
      // one among those, so the grey map has nine usable entries in each round.
      const u8 flag = i % 9 == 4 ? kEntryUnused : i % 5 == 0 ? kEntryReserved : kEntryFixed;
      if (i % 4 == 0) {
        const u8 g = static_cast<u8>(rng());
        e.push_back({g, g, g, flag});
      } else {
        e.push_back({u8(rng()), u8(rng()), u8(rng()), flag});
      }
    }
    Palette p;
    SetEntries(p, e);
    ASSERT_EQ(p.BuildRgbMap().code(), 0u);
    ASSERT_EQ(p.BuildYuvMap().code(), 0u);
    ASSERT_EQ(p.BuildGreyMap().code(), 0u);
    ExpectNearestSeed(p, p.rgb_map, kColorMapCells, false,
                      [](const PaletteEntry& x) { return u32(RgbMapIndex(x.red, x.green, x.blue)); },
                      RgbFields);
    ExpectNearestSeed(p, p.yuv_map, kColorMapCells, false,
                      [](const PaletteEntry& x) { return u32(YuvMapIndex(YuvOfEntry(x))); },
                      YuvFields);
    ExpectNearestSeed(p, p.grey_map, kGreyMapCells, true,
                      [](const PaletteEntry& x) { return u32(x.red); },
                      [](u32 c) { return Fields{int(c), 0, 0}; });
  }
}

TEST(Palette, BlackAndWhite) {
  Palette p;
  SetEntries(p, {{0, 0, 0, 0}, {255, 255, 255, 0}});
  ASSERT_EQ(p.BuildRgbMap().code(), 0u);
  ASSERT_EQ(p.BuildGreyMap().code(), 0u);
  for (u32 cell = 0; cell < kColorMapCells; ++cell) {
    const u32 sum = (cell >> 10) + ((cell >> 5) & 31) + (cell & 31);
    // A cell is sum steps from black and 125 - sum from white, as 63 + 31 + 31 = 125. At 62 black
    // is nearer by one step, at 63 white is; the odd total rules out ties.
    ASSERT_EQ(p.rgb_map[cell], sum <= 62 ? 0 : 1) << cell;
  }
  // Level 127 is 127 from black and 128 from white; level 128 is the other way round.
  for (u32 g = 0; g < 256; ++g) EXPECT_EQ(p.grey_map[g], g < 128 ? 0 : 1);
}

TEST(Palette, SeedConflictsAndFlags) {
  // The same colour twice: colour maps keep the first, the grey map the last.
  Palette p;
  SetEntries(p, {{50, 50, 50, 0}, {50, 50, 50, 0}});
  ASSERT_EQ(p.BuildRgbMap().code(), 0u);
  ASSERT_EQ(p.BuildYuvMap().code(), 0u);
  ASSERT_EQ(p.BuildGreyMap().code(), 0u);
  EXPECT_EQ(p.rgb_map[0], 0);
  EXPECT_EQ(p.yuv_map[12345], 0);
  EXPECT_EQ(p.grey_map[0], 1);

  // Greys 10 and 20: level 15 goes to the second entry, in either order.
  for (bool swap : {false, true}) {
    Palette q;
    const u8 a = swap ? 20 : 10, b = swap ? 10 : 20;
    SetEntries(q, {{a, a, a, 0}, {b, b, b, 0}});
    ASSERT_EQ(q.BuildGreyMap().code(), 0u);
    // Level 15 is five away from both greys, so the order of the entries decides this tie and the
    // brightness does not.
    EXPECT_EQ(q.grey_map[15], 1);
  }

  // An unused entry never appears, even as the exact colour; a reserved one
  // takes part with its colour.
  Palette r;
  SetEntries(r, {{0, 0, 0, kEntryUnused}, {255, 255, 255, kEntryReserved}, {0, 0, 8, 0}});
  ASSERT_EQ(r.BuildRgbMap().code(), 0u);
  // Entry 0 matches this cell exactly but is unused. The dark blue of entry 2 is the nearest
  // colour left.
  EXPECT_EQ(r.rgb_map[0], 2);
  EXPECT_EQ(r.rgb_map[0xFFFF], 1);
  // No grey but an unused one and a reserved white.
  ASSERT_EQ(r.BuildGreyMap().code(), 0u);
  for (u32 g = 0; g < 256; ++g) EXPECT_EQ(r.grey_map[g], 1);
}

TEST(Palette, SingleUsableColourFillsAllMaps) {
  Palette p;
  SetEntries(p, {{9, 9, 9, kEntryUnused}, {200, 30, 90, 0}});
  ASSERT_EQ(p.BuildRgbMap().code(), 0u);
  ASSERT_EQ(p.BuildYuvMap().code(), 0u);
  for (u32 c = 0; c < kColorMapCells; ++c) ASSERT_TRUE(p.rgb_map[c] == 1 && p.yuv_map[c] == 1);
  // The one usable colour has unequal channels and the only grey is unused. A build that finds no
  // seed must leave the map pointer null.
  EXPECT_EQ(p.BuildGreyMap().code(), kStatusNoUsableEntry);
  EXPECT_EQ(p.grey_map, nullptr);

  Palette none;
  SetEntries(none, {{1, 1, 1, kEntryUnused}});
  EXPECT_EQ(none.BuildRgbMap().code(), kStatusNoUsableEntry);
  EXPECT_EQ(none.BuildYuvMap().code(), kStatusNoUsableEntry);
  EXPECT_EQ(none.rgb_map, nullptr);
  Palette empty;
  EXPECT_EQ(empty.BuildRgbMap().code(), kStatusNoUsableEntry);
}

TEST(Palette, MapsAreBuiltOnceAndDroppedOnChange) {
  Palette p;
  SetEntries(p, {{0, 0, 0, 0}});
  ASSERT_EQ(p.BuildRgbMap().code(), 0u);
  u8* first = p.rgb_map;
  // Writing to entries directly does not touch the maps. A caller that changes colours this way
  // must drop the maps itself before the next build.
  p.entries[0] = {255, 255, 255, 0};  // no rebuild while the map exists
  ASSERT_EQ(p.BuildRgbMap().code(), 0u);
  EXPECT_EQ(p.rgb_map, first);

  Palette q;
  SetEntries(q, {{255, 255, 255, 0}, {0, 0, 0, 0}});
  q.special_index = 1;
  ASSERT_EQ(p.Assign(q).code(), 0u);  // count differs: reallocates
  EXPECT_EQ(p.rgb_map, nullptr);
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(p.special_index, 1);
  ASSERT_EQ(p.BuildRgbMap().code(), 0u);
  // Black now sits at index 1, so this value can only come from a map built on the assigned
  // entries.
  EXPECT_EQ(p.rgb_map[0], 1);

  // The count is set first because AllocateEntries takes its size from it.
  p.count = 3;
  ASSERT_EQ(p.AllocateEntries().code(), 0u);
  EXPECT_EQ(p.rgb_map, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.entries[i].red + p.entries[i].flag, 0);  // zero-filled

  Palette empty;
  ASSERT_EQ(p.Assign(empty).code(), 0u);
  EXPECT_EQ(p.entries, nullptr);
  EXPECT_EQ(p.count, 0);
  EXPECT_EQ(p.special_index, kNoSpecialIndex);
}

TEST(Palette, OutOfMemoryLeavesNoHalfBuiltState) {
  Palette p;
  SetEntries(p, {{0, 0, 0, 0}, {255, 255, 255, 0}});
  // With each failure setting from 1 to 3, the build must report out of memory and leave yuv_map
  // null. Setting 0 turns the failures off before the checks go on.
  for (long n = 1; n <= 3; ++n) {
    SetAllocationFailure(n);
    EXPECT_EQ(p.BuildYuvMap().code(), kStatusOutOfMemory);
    SetAllocationFailure(0);
    EXPECT_EQ(p.yuv_map, nullptr);
  }
  Palette q;
  SetAllocationFailure(1);
  EXPECT_EQ(q.Assign(p).code(), kStatusOutOfMemory);
  SetAllocationFailure(0);
  EXPECT_EQ(q.entries, nullptr);
}

TEST(Palette, IndexPastTheCountReadsEntryZero) {
  Palette p;
  EXPECT_EQ(p.EntryAt(0).red, 0);  // no entries: black
  SetEntries(p, {{7, 8, 9, 0}, {1, 2, 3, 0}});
  EXPECT_EQ(p.EntryAt(1).red, 1);
  EXPECT_EQ(p.EntryAt(2).red, 7);
  EXPECT_EQ(p.EntryAt(255).blue, 9);
}

TEST(Palette, OnlyTheFirst256EntriesSeed) {
  Palette p;
  // Level 255 is 55 from the grey at 299 and 245 from the one at 0, yet entry 0 wins because 299
  // is past the limit. The unused filler keeps the entries between out of the contest.
  std::vector<PaletteEntry> e(300, PaletteEntry{0, 0, 0, kEntryUnused});
  e[0] = {10, 10, 10, 0};
  e[299] = {200, 200, 200, 0};
  SetEntries(p, e);
  ASSERT_EQ(p.BuildGreyMap().code(), 0u);
  EXPECT_EQ(p.grey_map[255], 0);
}

}  // namespace
}  // namespace vx
