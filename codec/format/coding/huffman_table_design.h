// Design of the 81 context tables from symbol counts: the fixed shape every
// table keeps, and the optimal length-limited canonical code under it. Used
// by the table generator (tools/huffman_table_gen.cpp) and by the test that
// checks the committed tables; the codec itself only reads the tables.
#pragma once

#include "format/coding/static_huffman_tables.h"
#include "imagemodel/types.h"

namespace vx {

// The longest code of each table.
extern const u8 kStaticMaxCodeLengths[kStaticTableCount];

// Tables whose length counts are fixed and whose first symbols in code order
// are given; tables 9 to 16 are fixed whole (seven-bit codes for symbols 0 to
// 16, eight-bit codes for the rest, in natural order).
bool StaticTableHasFixedCounts(u32 index);
bool StaticTableIsFixed(u32 index);
// The fixed counts (17 entries) and prefix of a table with fixed counts; the
// prefix length is returned (16, or 238 for the wholly fixed tables).
u32 StaticTableFixedShape(u32 index, u8* counts, u8* prefix);

// Builds table `index` from the counts of its 238 symbols:
// - every symbol coded exactly once, longest code kStaticMaxCodeLengths[index],
//   Kraft sum 1 - 2^-max (the all-ones code of that length stays unused);
// - the fixed counts and prefix kept where the table has them;
// - otherwise minimal total length sum(count x length) under those
//   constraints; symbols are ranked by count, ties by symbol value, and listed
//   within a length by symbol value, so the result is reproducible.
// 0, 1 when memory runs out, 4 for a bad index.
Status DesignStaticTable(u32 index, const u64* symbol_counts, StaticHuffmanTable* out);

// 0 when t has the shape table `index` must have (every symbol once, the
// longest length, the Kraft sum, the fixed counts and prefixes); else 4.
Status CheckStaticTable(u32 index, const StaticHuffmanTable& t);

}  // namespace vx
