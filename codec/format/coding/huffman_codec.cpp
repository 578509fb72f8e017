/*
 * Builds the tables of a canonical Huffman code and decodes the codes that the 8-bit look-ahead
 * can't settle. Init checks the counts, copies the symbols and then fills the encoding and
 * decoding tables. Both take their codes from AssignCodes, which keeps the two directions in step.
 * A bit buffer must be set before anything is decoded.
 */
#include "format/coding/huffman_codec.h"

#include <cstring>

#include "imagemodel/alloc.h"

namespace vx {

namespace {
// Larger than any 16-bit code; marks a length that has no codes.
constexpr i32 kNoCode = 0x7FFFFFFF;
}

HuffmanCodec::~HuffmanCodec() { Release(); }

void HuffmanCodec::Release() {
  delete[] symbols_;
  delete[] codes_;
  delete[] lengths_;
  symbols_ = nullptr;
  codes_ = nullptr;
  lengths_ = nullptr;
}

Status HuffmanCodec::Init(u32 max_length, const u8* counts, const u8* symbols) {
  // Checked before the release, so a refused length leaves an existing table usable; later
  // failures have already dropped it.
  if (max_length > kMaxLength) return kStatusCodeTooLong;
  Release();
  max_length_ = 0;
  code_count_ = 0;
  std::memset(counts_, 0, sizeof(counts_));
  // The counts must fit the code space: at most 2^l codes of length l once
  // the shorter codes are placed.
  u32 total = 0;
  u64 room = 1;
  for (u32 l = 1; l <= max_length; ++l) {
    room *= 2;
    if (counts[l] > room) return kStatusBadData;
    room -= counts[l];
    total += counts[l];
    counts_[l] = counts[l];
  }
  // The local size and code arrays below hold 256 entries.
  if (total > 256) return kStatusBadData;
  max_length_ = max_length;
  code_count_ = total;
  symbols_ = NewArray<u8>(total);
  if (symbols_ == nullptr) return kStatusOutOfMemory;
  if (total != 0) std::memcpy(symbols_, symbols, total);
  const Status s = BuildCodeTable();
  if (s.failed()) return s;
  return BuildDecodeTables();
}

// Codes count up within a length and double when the length grows. One code of length 1 and two of
// length 2 give 0, 10 and 11.
void HuffmanCodec::AssignCodes(u8* sizes, u16* codes) const {
  u32 k = 0;
  u32 code = 0;
  for (u32 l = 1; l <= max_length_; ++l) {
    for (u32 i = 0; i < counts_[l]; ++i, ++k) {
      sizes[k] = static_cast<u8>(l);
      codes[k] = static_cast<u16>(code++);
    }
    code <<= 1;
  }
}

Status HuffmanCodec::BuildCodeTable() {
  delete[] codes_;
  delete[] lengths_;
  codes_ = nullptr;
  lengths_ = nullptr;
  u8 sizes[256];
  u16 codes[256];
  AssignCodes(sizes, codes);
  largest_symbol_ = 0;
  for (u32 k = 0; k < code_count_; ++k) {
    if (symbols_[k] > largest_symbol_) largest_symbol_ = symbols_[k];
  }
  codes_ = NewArray<u16>(largest_symbol_ + 1);
  lengths_ = codes_ != nullptr ? NewArray<u8>(largest_symbol_ + 1) : nullptr;
  if (lengths_ == nullptr) {
    delete[] codes_;
    codes_ = nullptr;
    return kStatusOutOfMemory;
  }
  // A symbol listed twice is written with its later code, while both codes decode to it.
  for (u32 k = 0; k < code_count_; ++k) {
    codes_[symbols_[k]] = codes[k];
    lengths_[symbols_[k]] = sizes[k];
  }
  return kStatusOk;
}

Status HuffmanCodec::BuildDecodeTables() {
  // An empty table keeps this value, which DecodeSymbol refuses as too long.
  shortest_ = max_length_ + 1;
  for (u32 l = 1; l <= max_length_; ++l) {
    if (counts_[l] > 0) {
      shortest_ = l;
      break;
    }
  }
  u8 sizes[256];
  u16 codes[256];
  AssignCodes(sizes, codes);
  for (u32 l = 0; l <= kMaxLength; ++l) {
    min_code_[l] = kNoCode;
    max_code_[l] = kNoCode;
    first_index_[l] = kNoCode;
  }
  max_code_[kMaxLength + 1] = kNoCode;
  u32 k = 0;
  for (u32 l = 1; l <= max_length_; ++l) {
    if (counts_[l] == 0) continue;
    first_index_[l] = static_cast<i32>(k);
    min_code_[l] = codes[k];
    k += counts_[l];
    max_code_[l] = codes[k - 1];
  }
  std::memset(look_length_, 0, sizeof(look_length_));
  std::memset(look_symbol_, 0, sizeof(look_symbol_));
  // Sizes never decrease in code order, so the loop can stop at the first code longer than 8 bits.
  for (u32 i = 0; i < code_count_ && sizes[i] <= 8; ++i) {
    const u32 l = sizes[i];
    // A short code owns every byte that starts with it: code 10 fills entries 128 to 191.
    const u32 start = static_cast<u32>(codes[i]) << (8 - l);
    for (u32 j = 0; j < (1u << (8 - l)); ++j) {
      look_length_[start + j] = static_cast<u8>(l);
      look_symbol_[start + j] = symbols_[i];
    }
  }
  return kStatusOk;
}

Status HuffmanCodec::DecodeSymbol(u16 n, u32* symbol) {
  *symbol = 0;
  // Nothing longer than the table's longest code can match.
  if (n == 0 || n > max_length_) return kStatusBadCode;
  u32 code = 0;
  const Status s = bits_->GetBits(n, &code);
  if (s.failed()) return s;
  // A value above the largest code of its length can only be the start of a longer code, so
  // another bit is added.
  while (n <= max_length_ && (max_code_[n] == kNoCode || static_cast<i32>(code) > max_code_[n])) {
    u32 bit = 0;
    const Status b = bits_->GetBits(1, &bit);
    if (b.failed()) return b;
    code = code * 2 + bit;
    ++n;
  }
  if (n > max_length_) return kStatusBadCode;
  // With the codes 0, 10 and 11, reading 11 gives 1 + 3 - 2 = 2, the third symbol.
  const i32 index = first_index_[n] + static_cast<i32>(code) - min_code_[n];
  if (index < 0 || static_cast<u32>(index) >= code_count_) return kStatusBadCode;
  *symbol = symbols_[index];
  return kStatusOk;
}

}  // namespace vx
