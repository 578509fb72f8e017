/*
 * Builds canonical code tables for 238 symbols from their counts and verifies their shape.
 * DesignStaticTable takes the given counts and leading symbols where a table has them, ranks the
 * remaining symbols by count, and otherwise lets a dynamic program choose how many codes each
 * length gets. Symbols are then placed in code order and sorted within a length, and the result
 * must pass CheckStaticTable. The all-ones code of the longest length stays free throughout.
 */
#include "format/coding/huffman_table_design.h"

#include <algorithm>
#include <cstring>

#include "imagemodel/alloc.h"

namespace vx {

// Indexed by table number. Entries 9 to 16 must stay 8, because the fixed counts of those tables
// use lengths 7 and 8 only.
const u8 kStaticMaxCodeLengths[kStaticTableCount] = {
    15, 16, 14, 12, 13, 11, 11, 11, 11, 8,  8,  8,  8,  8,  8,  8,  8,  16, 15, 14, 13,
    13, 12, 12, 12, 16, 14, 14, 14, 15, 14, 14, 14, 16, 16, 15, 14, 15, 14, 14, 13, 16,
    16, 16, 16, 16, 15, 15, 16, 16, 16, 16, 14, 16, 14, 14, 14, 16, 16, 16, 16, 16, 15,
    16, 16, 16, 16, 15, 15, 15, 15, 15, 14, 16, 16, 16, 15, 16, 15, 16, 16};

namespace {

constexpr u32 kN = kTreeSymbolCount;

// The prefix lists the first 16 symbols in code order and may stop inside a length. In table 0 the
// lengths up to 6 hold 14 symbols, so the last two prefix entries are the first of the seven with
// length 7.
struct FixedShape {
  u32 index;
  u8 counts[17];
  u8 prefix[16];
};

const FixedShape kFixedShapes[] = {
    {0,
     {0, 0, 1, 1, 4, 4, 4, 7, 16, 15, 16, 24, 24, 37, 22, 63, 0},
     {1, 2, 0, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 42, 13, 14}},
    {1,
     {0, 0, 0, 3, 4, 3, 7, 6, 15, 15, 13, 19, 32, 38, 24, 20, 39},
     {1, 2, 10, 3, 4, 11, 12, 5, 13, 14, 0, 6, 15, 16, 42, 43}},
    {17,
     {0, 0, 0, 3, 3, 4, 8, 7, 14, 16, 21, 20, 35, 42, 38, 12, 15},
     {2, 10, 42, 11, 43, 44, 1, 3, 12, 45, 4, 13, 14, 46, 47, 48}},
    {80,
     {0, 0, 1, 2, 3, 5, 5, 2, 7, 7, 7, 15, 10, 13, 12, 18, 131},
     {175, 176, 177, 108, 178, 179, 42, 109, 180, 181, 182, 110, 183, 184, 185, 186}},
};

const FixedShape* FindShape(u32 index) {
  for (const FixedShape& s : kFixedShapes) {
    if (s.index == index) return &s;
  }
  return nullptr;
}

// Lists the symbols of each length in ascending symbol order, after the
// first `fixed` entries, which keep their places.
void SortWithinLengths(StaticHuffmanTable* t, u32 fixed) {
  u32 k = 0;
  for (u32 l = 1; l <= 16; ++l) {
    const u32 begin = k;
    const u32 end = k + t->counts[l];
    // Clamps the start of the sort to this length's range. With 16 fixed entries and length 7 at
    // places 14 to 20, sorting starts at 16; a length wholly inside the prefix gets an empty
    // range.
    const u32 from = std::max(begin, std::min(fixed, end));
    std::sort(t->symbols + from, t->symbols + end);
    k = end;
  }
}

// Symbols not in `used`, ranked by count (descending), ties by value.
u32 RankSymbols(const u64* counts, const bool* used, u8* out) {
  u32 n = 0;
  for (u32 s = 0; s < kN; ++s) {
    if (!used[s]) out[n++] = static_cast<u8>(s);
  }
  // The input is in ascending symbol order, so a stable sort is what settles ties by value and
  // keeps the result reproducible.
  std::stable_sort(out, out + n, [counts](u8 a, u8 b) { return counts[a] > counts[b]; });
  return n;
}

// Optimal code lengths for kN symbols ranked by count, longest code m, with
// the single code of m ones left free. The tree is built depth by depth:
// state (placed symbols c, open nodes e at this depth); every unplaced symbol
// costs its count once per depth it passes.
Status OptimalCounts(const u64* ranked_counts, u32 m, u8* counts) {
  const u32 n = kN;
  const u32 es = n + 2;  // open nodes 0 .. n + 1
  const u32 cs = n + 1;  // placed 0 .. n
  const u64 kInf = ~0ull;
  std::size_t states = 0;
  // For m = 16 this is 17 x 239 x 240 = 975120 states, each with a 64-bit cost and a 16-bit
  // choice.
  if (!ByteSize(static_cast<u64>(m + 1) * cs, es, &states)) return kStatusOutOfMemory;
  u64* cost = NewArray<u64>(states);
  u16* choice = cost != nullptr ? NewArray<u16>(states) : nullptr;
  if (choice == nullptr) {
    delete[] cost;
    return kStatusOutOfMemory;
  }
  auto at = [=](u32 l, u32 c, u32 e) {
    return (static_cast<std::size_t>(l) * cs + c) * es + e;
  };
  u64 tail[kN + 1];
  tail[n] = 0;
  // tail[c] is the total count of the symbols from rank c on, the price of going one depth further
  // with c symbols placed. A symbol placed at depth l is charged at depths 1 to l, which adds up
  // to count x length.
  for (u32 i = n; i-- > 0;) tail[i] = tail[i + 1] + ranked_counts[i];
  std::fill(cost, cost + states, kInf);
  cost[at(0, 0, 1)] = 0;
  for (u32 l = 1; l <= m; ++l) {
    for (u32 c = 0; c <= n; ++c) {
      for (u32 e = 1; 2 * e <= n - c + 1; ++e) {
        const u64 base = cost[at(l - 1, c, e)];
        // Unreached states must be skipped, or adding to the all-ones marker would wrap round to a
        // small cost.
        if (base == kInf) continue;
        const u64 step = base + tail[c];
        const u32 nodes = 2 * e;
        const u32 most = std::min(nodes, n - c);
        // Each open node splits in two, and k of the new nodes become leaves for the next k ranks,
        // so more frequent symbols never get longer codes.
        for (u32 k = 0; k <= most; ++k) {
          const u32 open = nodes - k;
          const u32 left = n - c - k;
          // Every open node needs two leaves below it by the next depth (the
          // free code counts as one), and the last depth closes the tree.
          if (l < m ? (open == 0 || 2 * open > left + 1) : (open != 1 || left != 0)) continue;
          const std::size_t to = at(l, c + k, open);
          // On equal cost the path found first stays, so ties do not make the result vary.
          if (step < cost[to]) {
            cost[to] = step;
            choice[to] = static_cast<u16>(k);
          }
        }
      }
    }
  }
  // No path to the end state means the symbols do not fit: with m = 7 there are only 128 places
  // for 238 symbols.
  const Status result = cost[at(m, n, 1)] == kInf ? Status(kStatusBadData) : Status(kStatusOk);
  if (result.ok()) {
    std::memset(counts, 0, 17);
    u32 c = n;
    u32 e = 1;
    for (u32 l = m; l >= 1; --l) {
      const u32 k = choice[at(l, c, e)];
      counts[l] = static_cast<u8>(k);
      const u32 open = e;
      c -= k;
      // Undoes open = 2e - k to find the node count one depth up. One open node left after placing
      // 3 leaves means 2 nodes were split.
      e = (open + k) / 2;
    }
  }
  delete[] cost;
  delete[] choice;
  return result;
}

}  // namespace

bool StaticTableIsFixed(u32 index) { return index >= 9 && index <= 16; }

bool StaticTableHasFixedCounts(u32 index) {
  return StaticTableIsFixed(index) || FindShape(index) != nullptr;
}

// The prefix buffer needs room for 238 entries, since the wholly fixed tables fill that many. A
// return of 0 means nothing is fixed and leaves the counts zeroed.
u32 StaticTableFixedShape(u32 index, u8* counts, u8* prefix) {
  std::memset(counts, 0, 17);
  if (StaticTableIsFixed(index)) {
    counts[7] = 17;
    counts[8] = 221;
    for (u32 s = 0; s < kN; ++s) prefix[s] = static_cast<u8>(s);
    return kN;
  }
  const FixedShape* shape = FindShape(index);
  if (shape == nullptr) return 0;
  std::memcpy(counts, shape->counts, 17);
  std::memcpy(prefix, shape->prefix, 16);
  return 16;
}

Status DesignStaticTable(u32 index, const u64* symbol_counts, StaticHuffmanTable* out) {
  if (index >= kStaticTableCount) return kStatusBadData;
  std::memset(out, 0, sizeof(*out));
  out->max_code_length = kStaticMaxCodeLengths[index];
  u8 prefix[kN];
  const u32 fixed = StaticTableFixedShape(index, out->counts, prefix);
  bool used[kN] = {};
  for (u32 i = 0; i < fixed; ++i) {
    out->symbols[i] = prefix[i];
    used[prefix[i]] = true;
  }
  u8 ranked[kN];
  const u32 free_count = RankSymbols(symbol_counts, used, ranked);
  // Without fixed counts there is no prefix either, so all 238 symbols are ranked here, as
  // OptimalCounts requires.
  if (!StaticTableHasFixedCounts(index)) {
    u64 ranked_counts[kN];
    for (u32 i = 0; i < free_count; ++i) ranked_counts[i] = symbol_counts[ranked[i]];
    const Status s = OptimalCounts(ranked_counts, out->max_code_length, out->counts);
    if (s.failed()) return s;
  }
  // Free symbols take the free places in code order, shortest codes first.
  for (u32 i = 0; i < free_count; ++i) out->symbols[fixed + i] = ranked[i];
  // Reordering symbols of equal length leaves the total cost unchanged.
  SortWithinLengths(out, fixed);
  return CheckStaticTable(index, *out);
}

Status CheckStaticTable(u32 index, const StaticHuffmanTable& t) {
  if (index >= kStaticTableCount) return kStatusBadData;
  const u32 m = kStaticMaxCodeLengths[index];
  if (t.max_code_length != m || t.counts[0] != 0) return kStatusBadData;
  u32 total = 0;
  u64 kraft = 0;  // in units of 2^-16
  for (u32 l = 1; l <= 16; ++l) {
    if (l > m && t.counts[l] != 0) return kStatusBadData;
    total += t.counts[l];
    kraft += static_cast<u64>(t.counts[l]) << (16 - l);
  }
  // For table 9 the sum is 17 x 512 + 221 x 256 = 65280, which is 65536 - 256: exactly one
  // eight-bit code is free.
  if (total != kN || kraft != (1ull << 16) - (1ull << (16 - m))) return kStatusBadData;
  bool seen[kN] = {};
  for (u32 i = 0; i < kN; ++i) {
    // The range test must come first because the symbol indexes seen. 238 distinct values in range
    // then cover every symbol once.
    if (t.symbols[i] >= kN || seen[t.symbols[i]]) return kStatusBadData;
    seen[t.symbols[i]] = true;
  }
  u8 counts[17];
  u8 prefix[kN];
  const u32 fixed = StaticTableFixedShape(index, counts, prefix);
  if (fixed != 0) {
    if (std::memcmp(counts, t.counts, 17) != 0) return kStatusBadData;
    if (std::memcmp(prefix, t.symbols, fixed) != 0) return kStatusBadData;
  }
  return kStatusOk;
}

}  // namespace vx
