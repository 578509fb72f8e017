#include "format/coding/static_huffman_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/coding/huffman_codec.h"
#include "format/coding/huffman_table_design.h"

namespace vx {
namespace {

const u64 kCommittedCounts[kStaticTableCount][kTreeSymbolCount] = {
#include "format/coding/static_huffman_counts.inc"
};

TEST(StaticHuffmanTables, EveryTableHasItsShape) {
  for (u32 t = 0; t < kStaticTableCount; ++t) {
    EXPECT_EQ(CheckStaticTable(t, kStaticHuffmanTables[t]).code(), 0u) << t;
    EXPECT_EQ(kStaticHuffmanTables[t].max_code_length, kStaticMaxCodeLengths[t]);
    HuffmanCodec codec;
    ASSERT_EQ(codec
                  .Init(kStaticHuffmanTables[t].max_code_length, kStaticHuffmanTables[t].counts,
                        kStaticHuffmanTables[t].symbols)
                  .code(),
              0u);
    // The all-ones code of the longest length is the one left free.
    u32 largest = 0;
    for (u32 s = 0; s < kTreeSymbolCount; ++s)
      largest = std::max(largest, codec.length(s) == codec.max_code_length() ? codec.code(s) : 0);
    EXPECT_EQ(largest, (1u << codec.max_code_length()) - 2) << t;
  }
  // The rows given for tables 0, 1, 17 and 80, and the fixed tables 9 to 16.
  const u8 t0[17] = {0, 0, 1, 1, 4, 4, 4, 7, 16, 15, 16, 24, 24, 37, 22, 63, 0};
  EXPECT_EQ(std::memcmp(kStaticHuffmanTables[0].counts, t0, 17), 0);
  const u8 t80[16] = {175, 176, 177, 108, 178, 179, 42,  109,
                      180, 181, 182, 110, 183, 184, 185, 186};
  EXPECT_EQ(std::memcmp(kStaticHuffmanTables[80].symbols, t80, 16), 0);
  for (u32 t = 9; t <= 16; ++t) {
    for (u32 s = 0; s < kTreeSymbolCount; ++s) ASSERT_EQ(kStaticHuffmanTables[t].symbols[s], s);
  }
}

TEST(StaticHuffmanTables, RegeneratingFromTheCountsReproducesThem) {
  for (u32 t = 0; t < kStaticTableCount; ++t) {
    StaticHuffmanTable designed;
    ASSERT_EQ(DesignStaticTable(t, kCommittedCounts[t], &designed).code(), 0u) << t;
    const StaticHuffmanTable& committed = kStaticHuffmanTables[t];
    EXPECT_EQ(designed.max_code_length, committed.max_code_length) << t;
    EXPECT_EQ(std::memcmp(designed.counts, committed.counts, 17), 0) << t;
    EXPECT_EQ(std::memcmp(designed.symbols, committed.symbols, kTreeSymbolCount), 0) << t;
  }
}

u64 Cost(const StaticHuffmanTable& t, const u64* counts) {
  u64 cost = 0;
  u32 k = 0;
  for (u32 l = 1; l <= 16; ++l) {
    for (u32 i = 0; i < t.counts[l]; ++i) cost += counts[t.symbols[k++]] * l;
  }
  return cost;
}

// The design ranks symbols by count (no exchange of two codes helps) and
// beats a plain near-balanced code of the same shape; it also copes with
// symbols never counted.
TEST(StaticHuffmanTables, DesignIsOptimalOnSkewedCounts) {
  u64 counts[kTreeSymbolCount];
  for (u32 s = 0; s < kTreeSymbolCount; ++s)
    counts[s] = s < 40 ? (1000000u >> (s / 3)) + 1 : (s % 5 == 0 ? 0 : 3);
  const u32 t = 2;  // a free table, MaxCodeLength 14
  StaticHuffmanTable designed;
  ASSERT_EQ(DesignStaticTable(t, counts, &designed).code(), 0u);
  const u64 best = Cost(designed, counts);
  // Exchanging two symbols of different lengths never helps.
  u32 length[kTreeSymbolCount];
  u32 k = 0;
  for (u32 l = 1; l <= 16; ++l) {
    for (u32 i = 0; i < designed.counts[l]; ++i) length[designed.symbols[k++]] = l;
  }
  for (u32 a = 0; a < kTreeSymbolCount; ++a) {
    for (u32 b = 0; b < kTreeSymbolCount; ++b) {
      if (length[a] < length[b]) {
        ASSERT_GE(counts[a], counts[b]) << a << " " << b;
      }
    }
  }
  StaticHuffmanTable naive = designed;
  std::memset(naive.counts, 0, sizeof(naive.counts));
  naive.counts[7] = 9 + 14;
  naive.counts[8] = 237 - 28;
  for (u32 l = 9; l <= 14; ++l) naive.counts[l] = 1;
  ASSERT_EQ(CheckStaticTable(t, naive).code(), 0u);
  EXPECT_LT(best, Cost(naive, counts));
  // All counts zero still gives a valid table.
  const u64 zeros[kTreeSymbolCount] = {};
  for (u32 i = 0; i < kStaticTableCount; ++i) {
    ASSERT_EQ(DesignStaticTable(i, zeros, &designed).code(), 0u) << i;
  }
}

}  // namespace
}  // namespace vx
