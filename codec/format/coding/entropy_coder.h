// The bit-level layer of the coefficient coder: raw bits and the channel
// header, tree-address items coded with 81 context tables, block addresses
// and quads of the low planes, and run/level pairs.
#pragma once

#include "format/coding/bit_buffer.h"
#include "format/coding/huffman_codec.h"
#include "format/coding/static_huffman_tables.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/types.h"

namespace vx {

// The end of a coding pass or of a run of block addresses: a normal end,
// internal to the coefficient coding.
inline constexpr u32 kStatusEndOfPass = 128;

// A coefficient of a quadtree: root (x, y) in the coarsest detail bands,
// depth below it (0 = the root), and the Morton address at that depth (two
// bits per level, column bit + 2 x row bit, higher levels in higher bits).
// For block addresses the depth is the block level.
struct TreeItem {
  u32 x = 0;
  u32 y = 0;
  u32 depth = 0;
  u32 address = 0;
};

// Column and row of a Morton address (even and odd bits), for addresses
// below 16,384; 0 beyond. Inline: the sorting passes ask for them for every
// neighbour of every node.
namespace entropy_internal {
inline u32 CompactEvenBits(u32 a) {
  a &= 0x5555u;
  a = (a | (a >> 1)) & 0x3333u;
  a = (a | (a >> 2)) & 0x0F0Fu;
  return (a | (a >> 4)) & 0x00FFu;
}
}  // namespace entropy_internal
inline u32 MortonColumn(u32 address) {
  return address < 16384 ? entropy_internal::CompactEvenBits(address) : 0;
}
inline u32 MortonRow(u32 address) {
  return address < 16384 ? entropy_internal::CompactEvenBits(address >> 1) : 0;
}

class CEntropyCoder {
 public:
  static constexpr u32 kMaxTreeDepth = 5;

  CEntropyCoder();
  CEntropyCoder(const CEntropyCoder&) = delete;
  CEntropyCoder& operator=(const CEntropyCoder&) = delete;
  ~CEntropyCoder();

  // Builds the 81 context tables; 0, or 1 when memory runs out (the coder
  // must then not be used).
  Status LoadStaticTables();

  // Binds one channel's stream for a block of width x height with `levels`
  // wavelet levels; writing when direction is non-zero.
  Status BeginCoding(CByteStream* stream, u32 width, u32 height, u32 levels, u32 direction);
  // Finishes the bit stream (see BitBuffer::Finish) and unbinds.
  Status EndCoding();

  Status PutBits(u32 n, u32 value) { return bits_.PutBits(n, value); }
  Status PutBit(u32 value) { return bits_.PutBit(value); }
  Status GetBit(u32* bit) { return bits_.GetBit(bit); }
  Status GetBits(u32 n, u32* value) { return bits_.GetBits(n, value); }
  Status WriteHeader(u32 a, u32 b);
  Status ReadHeader(u32* a, u32* b);
  // Reading: only the zero bits that complete the last byte are left.
  bool OnlyPaddingLeft() const { return bits_.OnlyPaddingLeft(); }
  // Bytes written so far, the last partial byte counted.
  u32 WrittenBytes() const { return bits_.WrittenBytes(); }

  // Tree items of a sorting pass; ctx (0 to 15) is the context value of the
  // previous item. Decoding: item holds the current root and the previous
  // depth and address; returns 0, 128 at the end of the pass, 60 for a code
  // that matches nothing, 4 for an item that cannot exist (symbol 237, a
  // depth beyond the block's levels, an address outside the root's block),
  // or 3 when the data end.
  Status EncodeTreeAddress(const TreeItem& item, u32 ctx);
  Status EncodeEndOfPass(u32 ctx);
  Status DecodeTreeAddress(TreeItem* item, u32* new_root, u32 ctx);

  // Block addresses of the low planes (depth = block level).
  void StartBlockPass(u32 base_level);
  Status EncodeBlockAddress(const TreeItem& item, u32* delta);
  Status EndBlockAddresses();
  Status DecodeBlockAddress(TreeItem* item, u32* delta);

  // The values of a 2 x 2 block; level - base level (0 to 2) is the number of
  // bits still to code per value, minus 1.
  Status EncodeQuad(const u32* values, const u32* signs, const TreeItem& item, const u32* new_flags,
                    u32 level);
  Status DecodeQuad(u32* values, u32* signs, const TreeItem& item, const u32* new_flags, u32 level);

  // Run/level pairs: mode 1 (level 1), 2 (levels 1 to 3), 3 (levels 1 to 7).
  void SetRunLevelMode(u32 mode);
  Status EncodeRunLevel(i16 value);
  Status EndRun();
  Status DecodeRunLevel(i16* value);

  // Table design support: when set, every tree-address symbol written is
  // counted in counts[table * 238 + symbol] (81 x 238 entries).
  void SetSymbolCounter(u64* counts) { symbol_counts_ = counts; }

 private:
  u32 TreeTable(u32 last_depth, u32 ctx) const {
    return last_depth == 0 ? 0 : 16 * last_depth + (ctx & 15) - 15;
  }
  static u32 Rescale(u32 address, u32 from_depth, u32 to_depth) {
    return from_depth > to_depth ? address >> (2 * (from_depth - to_depth))
                                 : address << (2 * (to_depth - from_depth));
  }
  Status ReadRunEscape(u32* run);
  Status WriteRunEscape(u32 run);

  CByteStream* stream_ = nullptr;
  u32 width_ = 0;
  u32 height_ = 0;
  u32 levels_ = 0;
  u32 direction_ = 0;
  BitBuffer bits_;
  TreeItem last_;
  u32 first_item_ = 1;
  HuffmanCodec* tables_ = nullptr;  // kStaticTableCount
  // Tree-address alphabet by depth.
  u32 largest_delta_[kMaxTreeDepth + 1] = {};
  u32 cap_[kMaxTreeDepth + 1] = {};
  u32 symbol_base_[kMaxTreeDepth + 1] = {};
  u32 escape_bits_[kMaxTreeDepth + 1] = {};
  HuffmanCodec quad_table_;
  u32 block_base_ = 0;
  u32 largest_block_address_ = 0;
  u16 long_address_bits_ = 0;
  u32 run_mode_ = 1;
  HuffmanCodec run_tables_[3];
  u32 pending_zeros_ = 0;   // encoding: zeros not yet coded; decoding: unused
  u32 values_pending_ = 0;  // decoding
  i16 pending_value_ = 0;   // decoding
  Status init_status_ = kStatusOk;
  u64* symbol_counts_ = nullptr;
};

}  // namespace vx
