/*
 * Exercises HuffmanCodec from both ends: the codes it assigns from length counts plus a symbol
 * list, and the status it returns for bad tables, free codes and truncated data. Expected codes
 * are written as bit text, which Bits produces from a code and Pack turns into bytes for ReadOne
 * to decode. The last test drives a writer and a reader over one stream. A codec needs Init first
 * and then a bound bit buffer before symbols can pass through it.
 */
#include "format/coding/huffman_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/coding/static_huffman_tables.h"
#include "imagemodel/byte_stream.h"

namespace vx {
namespace {

// Runs from the highest bit down and keeps leading zeros, so code 0 of length 5 gives "00000" and
// differs from a shorter zero code.
std::string Bits(u32 code, u32 length) {
  std::string s;
  for (u32 i = length; i-- > 0;) s += ((code >> i) & 1) ? '1' : '0';
  return s;
}

// Bytes from a string of bits (zero-padded).
std::vector<u8> Pack(const std::string& bits) {
  std::vector<u8> out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    // The first bit lands in the top bit of byte 0. Eleven ones become 0xFF 0xE0, the last five
    // bits being padding.
    if (bits[i] == '1') out[i / 8] |= static_cast<u8>(0x80 >> (i % 8));
  }
  return out;
}

// Decodes one symbol from exactly these bytes.
Status ReadOne(HuffmanCodec* table, std::vector<u8> bytes, u32* symbol) {
  // Stream and buffer live only for this call, so a later read through the same table needs
  // SetBitBuffer again.
  CMemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  BitBuffer bits;
  bits.Bind(&stream, false);
  table->SetBitBuffer(&bits);
  const Status s = table->ReadSymbol(symbol);
  bits.Finish().Ignore();
  return s;
}

TEST(HuffmanCodec, RefusesLongAndOverfullTables) {
  HuffmanCodec t;
  u8 counts[18] = {};
  counts[17] = 1;
  const u8 symbols[1] = {0};
  EXPECT_EQ(t.Init(17, counts, symbols).code(), kStatusCodeTooLong);
  EXPECT_EQ(t.max_code_length(), 0u);
  // The two one-bit codes already use the whole code space (2 x 1/2), so the two-bit code brings
  // the sum to 1.25.
  u8 over[3] = {0, 2, 1};  // three codes of length 1 and 2 cannot fit
  const u8 s3[3] = {0, 1, 2};
  EXPECT_EQ(t.Init(2, over, s3).code(), kStatusBadData);
}

TEST(HuffmanCodec, QuadTableCodes) {
  HuffmanCodec t;
  ASSERT_EQ(t.Init(kQuadMaxLength, kQuadCounts, kQuadSymbols).code(), 0u);
  EXPECT_EQ(Bits(t.code(0), t.length(0)), "00000");
  EXPECT_EQ(Bits(t.code(255), t.length(255)), "11111111110");
  // A nonzero start value shows that a failed read stores 0 in the symbol.
  u32 s = 7;
  EXPECT_EQ(ReadOne(&t, Pack("11111111111"), &s).code(), kStatusBadCode);
  EXPECT_EQ(s, 0u);
}

TEST(HuffmanCodec, EightBitTableCodes) {
  HuffmanCodec t;
  const StaticHuffmanTable& n9 = kStaticHuffmanTables[9];
  ASSERT_EQ(t.Init(n9.max_code_length, n9.counts, n9.symbols).code(), 0u);
  EXPECT_EQ(Bits(t.code(0), t.length(0)), "0000000");
  EXPECT_EQ(Bits(t.code(16), t.length(16)), "0010000");
  // Seventeen seven-bit codes end at 0010000 (16). The next length continues at (16 + 1) x 2 = 34,
  // which is 00100010, and 220 codes later symbol 237 gets 254.
  EXPECT_EQ(Bits(t.code(17), t.length(17)), "00100010");
  EXPECT_EQ(Bits(t.code(237), t.length(237)), "11111110");
  u32 s = 0;
  EXPECT_EQ(ReadOne(&t, {0xFF, 0x00}, &s).code(), kStatusBadCode);
  // The free code fills the last byte exactly, and the result must still be a bad code, not a read
  // past the end.
  EXPECT_EQ(ReadOne(&t, {0xFF}, &s).code(), kStatusBadCode);
}

TEST(HuffmanCodec, RunLevelTableCodesAndShortTail) {
  HuffmanCodec t;
  ASSERT_EQ(t.Init(kRunLevelMaxLength, kRunLevelCounts, kRunLevelSymbols).code(), 0u);
  EXPECT_EQ(Bits(t.code(0), t.length(0)), "00");
  EXPECT_EQ(Bits(t.code(1), t.length(1)), "01");
  EXPECT_EQ(Bits(t.code(2), t.length(2)), "100");
  // Symbol 7 comes before 3 because the table's symbol list, not the symbol value, sets the code
  // order.
  EXPECT_EQ(Bits(t.code(7), t.length(7)), "101");
  EXPECT_EQ(Bits(t.code(3), t.length(3)), "1100");
  // Fewer than 8 bits left: the bit-by-bit path still decodes a short code.
  std::vector<u8> bytes = {0xFF, 0x40};  // 8 bits consumed below, then "01"
  CMemoryStream stream(bytes.data(), 2);
  BitBuffer bits;
  bits.Bind(&stream, false);
  t.SetBitBuffer(&bits);
  u32 skip = 0;
  ASSERT_EQ(bits.GetBits(8, &skip).code(), 0u);
  u32 s = 9;
  EXPECT_EQ(t.ReadSymbol(&s).code(), 0u);
  EXPECT_EQ(s, 1u);
  // The end of the data inside a code is a read past the end.
  EXPECT_EQ(ReadOne(&t, {}, &s).code(), kStatusReadPastEnd);
  // Padding makes this byte 11111110, which is still only the start of a longer code, so the data
  // ends inside it.
  EXPECT_EQ(ReadOne(&t, Pack("1111111"), &s).code(), kStatusReadPastEnd);
}

// Every symbol of every built-in table survives a write and a read, with
// long codes mixed between short ones and the stream ending on the last.
TEST(HuffmanCodec, EveryBuiltInTableRoundTrips) {
  struct Table {
    u32 max;
    const u8* counts;
    const u8* symbols;
  };
  std::vector<Table> tables;
  for (const StaticHuffmanTable& t : kStaticHuffmanTables)
    tables.push_back({t.max_code_length, t.counts, t.symbols});
  tables.push_back({kQuadMaxLength, kQuadCounts, kQuadSymbols});
  tables.push_back({kRunLevelMaxLength, kRunLevelCounts, kRunLevelSymbols});
  for (size_t i = 0; i < tables.size(); ++i) {
    HuffmanCodec t;
    ASSERT_EQ(t.Init(tables[i].max, tables[i].counts, tables[i].symbols).code(), 0u) << i;
    const u32 n = t.code_count();
    CPagedMemoryStream stream;
    BitBuffer bits;
    bits.Bind(&stream, true);
    t.SetBitBuffer(&bits);
    for (u32 k = 0; k < n; ++k) ASSERT_EQ(t.WriteSymbol(tables[i].symbols[(k * 7) % n]).code(), 0u);
    // Finish has to come before the rewind, since a last partial byte is still held in the buffer.
    ASSERT_EQ(bits.Finish().code(), 0u);
    stream.position = 0;
    // The codec keeps pointing at this buffer, so binding it again for reading is enough.
    bits.Bind(&stream, false);
    for (u32 k = 0; k < n; ++k) {
      u32 s = 0;
      ASSERT_EQ(t.ReadSymbol(&s).code(), 0u) << i << " " << k;
      ASSERT_EQ(s, tables[i].symbols[(k * 7) % n]);
    }
  }
}

}  // namespace
}  // namespace vx
