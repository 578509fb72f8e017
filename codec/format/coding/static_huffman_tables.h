// The 81 context tables of the tree-address items: part of the file format.
// Their values are generated data (static_huffman_tables.cpp); the fixed
// shape every table must have is in huffman_table_design.h.
#pragma once

#include "imagemodel/types.h"

namespace vx {

inline constexpr u32 kStaticTableCount = 81;
// Tree-address symbols: 0 end of pass, 1 to 236 items; 237 is never written.
inline constexpr u32 kTreeSymbolCount = 238;

struct StaticHuffmanTable {
  u32 max_code_length;
  u8 counts[17];                 // codes of each length 0 to 16; entry 0 is 0
  u8 symbols[kTreeSymbolCount];  // in code order
};

extern const StaticHuffmanTable kStaticHuffmanTables[kStaticTableCount];

// The quad table (four 2-bit values q0 + 4 q1 + 16 q2 + 64 q3) and the
// run/level table, both fixed.
inline constexpr u32 kQuadMaxLength = 11;
extern const u8 kQuadCounts[kQuadMaxLength + 1];
extern const u8 kQuadSymbols[256];
inline constexpr u32 kRunLevelMaxLength = 16;
inline constexpr u32 kRunLevelSymbolCount = 70;
extern const u8 kRunLevelCounts[kRunLevelMaxLength + 1];
extern const u8 kRunLevelSymbols[kRunLevelSymbolCount];

}  // namespace vx
