// Canonical Huffman code tables: defined by the longest code length, the
// number of codes of each length and the symbols in code order; encoded by
// one lookup, decoded by an 8-bit look-ahead with a bit-by-bit fallback.
#pragma once

#include "format/coding/bit_buffer.h"
#include "imagemodel/types.h"

namespace vx {

// A code that matches nothing, and a table longer than 16 bits.
inline constexpr u32 kStatusBadCode = 60;
inline constexpr u32 kStatusCodeTooLong = 63;

class HuffmanCodec {
 public:
  static constexpr u32 kMaxLength = 16;

  HuffmanCodec() = default;
  HuffmanCodec(const HuffmanCodec&) = delete;
  HuffmanCodec& operator=(const HuffmanCodec&) = delete;
  ~HuffmanCodec();

  // counts has max_length + 1 entries (entry 0 ignored); symbols one per code.
  // 63 when max_length exceeds 16; 4 when the counts over-fill the code space
  // or give more than 256 codes; 1 when memory runs out; else 0.
  Status Init(u32 max_length, const u8* counts, const u8* symbols);

  void SetBitBuffer(BitBuffer* bits) { bits_ = bits; }

  // Appends the code of symbol s (a symbol without a code writes nothing and
  // gives 4).
  Status WriteSymbol(u32 s) {
    if (lengths_ == nullptr || s > largest_symbol_ || lengths_[s] == 0) return kStatusBadData;
    return bits_->PutBits(lengths_[s], codes_[s]);
  }
  // Decodes one symbol: 0, 60 for a code that matches nothing, or 3 when the
  // data end first.
  Status ReadSymbol(u32* symbol) {
    if (bits_->Ensure(8)) {
      const u32 next = bits_->Peek(8);
      const u32 len = look_length_[next];
      if (len != 0) {
        bits_->Consume(len);
        *symbol = look_symbol_[next];
        return kStatusOk;
      }
      return DecodeSymbol(9, symbol);
    }
    return DecodeSymbol(static_cast<u16>(shortest_), symbol);
  }
  // The bit-by-bit path, starting with n bits.
  Status DecodeSymbol(u16 n, u32* symbol);

  u32 max_code_length() const { return max_length_; }
  u32 code_count() const { return code_count_; }
  u32 largest_symbol() const { return largest_symbol_; }
  u32 shortest_length() const { return shortest_; }
  // Code and length of a symbol (length 0: no code).
  u32 code(u32 s) const { return s <= largest_symbol_ && codes_ ? codes_[s] : 0; }
  u32 length(u32 s) const { return s <= largest_symbol_ && lengths_ ? lengths_[s] : 0; }

 private:
  void Release();
  Status BuildCodeTable();
  Status BuildDecodeTables();
  // Code sizes and codes in code order (code_count_ entries each).
  void AssignCodes(u8* sizes, u16* codes) const;

  u8 counts_[kMaxLength + 1] = {};
  u8* symbols_ = nullptr;
  u16* codes_ = nullptr;
  u8* lengths_ = nullptr;
  i32 min_code_[kMaxLength + 1] = {};
  i32 max_code_[kMaxLength + 2] = {};
  i32 first_index_[kMaxLength + 1] = {};
  u8 look_length_[256] = {};
  u8 look_symbol_[256] = {};
  BitBuffer* bits_ = nullptr;
  u32 largest_symbol_ = 0;
  u32 code_count_ = 0;
  u32 shortest_ = 1;
  u32 max_length_ = 0;
};

}  // namespace vx
