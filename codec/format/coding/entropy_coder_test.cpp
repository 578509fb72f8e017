/*
 * Checks the coder bit by bit and as round trips. A test writes through the shared coder into the
 * shared memory stream, ends the coding, rewinds the same stream and decodes it again. EndWrite
 * has to come before BeginRead, because the last partial byte reaches the stream only when coding
 * ends. The reader must repeat the writer's contexts, run/level modes and base level, since none
 * of these is in the data. Expected bits and lengths come from the static tables where a test
 * needs them, not from the coder under test.
 */
#include "format/coding/entropy_coder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/coding/bit_buffer.h"
#include "imagemodel/byte_stream.h"

namespace vx {
namespace {

// Rewinds before and after the read, so the whole stream is copied whatever the position was, and
// the next reader starts at byte 0.
std::vector<u8> Contents(CPagedMemoryStream* s) {
  std::vector<u8> out(s->end);
  s->position = 0;
  u32 n = s->end;
  s->Read(out.data(), &n).Ignore();
  s->position = 0;
  return out;
}

class EntropyCoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(coder_.LoadStaticTables().code(), 0u); }

  // The reset drops the data of an earlier pass, so one test can write several streams with the
  // same coder.
  void BeginWrite(u32 w = 64, u32 h = 64, u32 levels = 4) {
    stream_.Reset();
    ASSERT_EQ(coder_.BeginCoding(&stream_, w, h, levels, 1).code(), 0u);
  }
  // Ends writing and returns the bits written, as '0' / '1'.
  std::string EndWrite(u32* bits_written = nullptr) {
    const u32 bytes_before = coder_.WrittenBytes();
    (void)bytes_before;
    EXPECT_EQ(coder_.EndCoding().code(), 0u);
    std::string s;
    for (u8 b : Contents(&stream_)) {
      // The highest bit of each byte comes first, which is the order in which the bit buffer fills
      // a byte.
      for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
    }
    // The count includes the zero bits that complete the last byte, so it is a multiple of 8 and
    // not the sum of the code lengths.
    if (bits_written != nullptr) *bits_written = static_cast<u32>(s.size());
    return s;
  }
  void BeginRead(u32 w = 64, u32 h = 64, u32 levels = 4) {
    stream_.position = 0;
    ASSERT_EQ(coder_.BeginCoding(&stream_, w, h, levels, 0).code(), 0u);
  }

  // Static table 0 as a codec of its own.
  static void InitTable0(HuffmanCodec* table) {
    // An ASSERT in a helper leaves only the helper. Callers therefore wrap the call in
    // ASSERT_NO_FATAL_FAILURE, or they would go on with an empty table.
    const StaticHuffmanTable& t = kStaticHuffmanTables[0];
    ASSERT_EQ(table->Init(t.max_code_length, t.counts, t.symbols).code(), 0u);
  }

  CPagedMemoryStream stream_;  // outlives the coder, which may still be bound
  CEntropyCoder coder_;
  // One row of 238 counters per table. Each test gets a new fixture, so the counts start at zero.
  u64 counts_[kStaticTableCount * kTreeSymbolCount] = {};
};

TEST_F(EntropyCoderTest, BitsAreBigEndian) {
  BeginWrite();
  ASSERT_EQ(coder_.PutBit(1).code(), 0u);
  ASSERT_EQ(coder_.PutBit(0).code(), 0u);
  ASSERT_EQ(coder_.PutBit(1).code(), 0u);
  EXPECT_EQ(coder_.WrittenBytes(), 1u);
  ASSERT_EQ(coder_.EndCoding().code(), 0u);
  // The bits 101 are completed with five zeros: 1010 0000 is 0xA0.
  EXPECT_EQ(Contents(&stream_), std::vector<u8>{0xA0});
  BeginWrite();
  ASSERT_EQ(coder_.PutBits(8, 0xFF).code(), 0u);
  ASSERT_EQ(coder_.PutBits(2, 1).code(), 0u);
  ASSERT_EQ(coder_.EndCoding().code(), 0u);
  // The value 1 in two bits is 01, which opens the second byte: 0100 0000 is 0x40.
  EXPECT_EQ(Contents(&stream_), (std::vector<u8>{0xFF, 0x40}));
}

TEST(BitBuffer, EndingAReadGivesBackWholeUnreadBytes) {
  u8 data[10] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22};
  CMemoryStream stream(data, 10);
  BitBuffer bits;
  bits.Bind(&stream, false);
  u32 v = 0;
  ASSERT_EQ(bits.GetBits(13, &v).code(), 0u);
  EXPECT_EQ(v, 0x1234u >> 3);
  // The buffer has taken four bytes: 32 - 13 = 19 bits are still held.
  EXPECT_EQ(bits.held_bits(), 19u);
  ASSERT_EQ(bits.Finish().code(), 0u);
  // Of the 19 held bits, 16 are two whole bytes and go back to the stream, from position 4 to 2.
  // The other 3 belong to the byte already begun.
  EXPECT_EQ(stream.position, 2u);
  // At the end of the data a read consumes nothing and reports 3.
  u8 one[1] = {0xC0};
  CMemoryStream tail(one, 1);
  bits.Bind(&tail, false);
  EXPECT_EQ(bits.GetBits(9, &v).code(), kStatusReadPastEnd);
  // The failed read of 9 bits must leave the 8 available bits in place, so the two leading ones of
  // 0xC0 can still be read.
  ASSERT_EQ(bits.GetBits(2, &v).code(), 0u);
  EXPECT_EQ(v, 3u);
  EXPECT_TRUE(bits.OnlyPaddingLeft());
  EXPECT_EQ(bits.Finish().code(), 0u);
}

TEST_F(EntropyCoderTest, EmptyPassIsSymbolZeroOfTableZero) {
  coder_.SetSymbolCounter(counts_);
  BeginWrite();
  ASSERT_EQ(coder_.EncodeEndOfPass(0).code(), 0u);
  u32 bits = 0;
  EndWrite(&bits);
  EXPECT_EQ(counts_[0], 1u);
  HuffmanCodec table0;
  ASSERT_NO_FATAL_FAILURE(InitTable0(&table0));
  // Ending the coding unbinds the stream, so the coder no longer reports any bytes.
  EXPECT_EQ(coder_.WrittenBytes(), 0u);
  EXPECT_EQ(bits, (table0.length(0) + 7) / 8 * 8);
  BeginRead();
  TreeItem item{3, 4, 0, 0};
  u32 new_root = 9;
  EXPECT_EQ(coder_.DecodeTreeAddress(&item, &new_root, 0).code(), kStatusEndOfPass);
}

// Items of a pass across roots: delta 63 at depth 3 is symbol 105, delta 64
// the escape symbol 106 followed by 64 in 7 bits; decoded back with the same
// contexts, the new-root flags included.
TEST_F(EntropyCoderTest, TreeAddressesAndEscapes) {
  // The first two items share the root (1, 2) and each later one opens a new root. The depth of
  // the item before selects the table, so the expected table of an item comes from its
  // predecessor's depth and its own ctx.
  const TreeItem items[] = {{1, 2, 0, 0}, {1, 2, 3, 63}, {5, 2, 3, 63}, {7, 2, 1, 0}, {9, 2, 3, 0}};
  const u32 ctx[] = {0, 0, 5, 9, 3};
  coder_.SetSymbolCounter(counts_);
  BeginWrite();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(coder_.EncodeTreeAddress(items[i], ctx[i]).code(), 0u) << i;
  ASSERT_EQ(coder_.EncodeEndOfPass(11).code(), 0u);
  EndWrite();
  auto count = [this](u32 table, u32 symbol) { return counts_[table * kTreeSymbolCount + symbol]; };
  EXPECT_EQ(count(0, 1), 1u);
  EXPECT_EQ(count(0, 42 + 63), 1u);            // delta 63 from (depth 0, address 0)
  // The previous depth is 3 and ctx is 5, which gives table 48 + 5 - 15 = 38. The new root adds a
  // full block of 64 addresses to the distance.
  EXPECT_EQ(count(16 * 3 + 5 - 15, 105), 1u);  // 63 + 64 - (63 + 1) = 63
  EXPECT_EQ(count(16 * 3 + 9 - 15, 2), 1u);    // depth 1, delta 0
  EXPECT_EQ(count(16 * 1 + 3 - 15, 106), 1u);  // delta 64 escapes
  EXPECT_EQ(count(16 * 3 + 11 - 15, 0), 1u);   // end of the pass
  BeginRead();
  TreeItem record{1, 2, 0, 0};
  for (int i = 0; i < 5; ++i) {
    u32 new_root = 9;
    ASSERT_EQ(coder_.DecodeTreeAddress(&record, &new_root, ctx[i]).code(), 0u) << i;
    EXPECT_EQ(new_root, i >= 2 ? 1u : 0u) << i;
    // The decoder only reports that the root changed; moving to it is the caller's task. Depth and
    // address stay in the record as the starting point of the next call.
    record.x = items[i].x;
    EXPECT_EQ(record.depth, items[i].depth) << i;
    EXPECT_EQ(record.address, items[i].address) << i;
  }
  u32 new_root = 0;
  EXPECT_EQ(coder_.DecodeTreeAddress(&record, &new_root, 11).code(), kStatusEndOfPass);
}

TEST_F(EntropyCoderTest, ImpossibleItemsAreRefused) {
  // Symbol 237 (depth 5, delta 65) and an item deeper than the block allows.
  for (u32 symbol : {237u, 42u}) {
    BeginWrite();
    HuffmanCodec table0;
    ASSERT_NO_FATAL_FAILURE(InitTable0(&table0));
    // Writing the raw code of table 0 puts the symbol into the stream without going through
    // EncodeTreeAddress.
    ASSERT_EQ(coder_.PutBits(table0.length(symbol), table0.code(symbol)).code(), 0u);
    // More bits follow the code, so the expected status 4 can't be confused with 3 for data that
    // end early.
    ASSERT_EQ(coder_.PutBits(16, 0).code(), 0u);
    EndWrite();
    BeginRead(64, 64, 3);  // depth 3 needs four levels
    TreeItem record{0, 0, 0, 0};
    u32 new_root = 0;
    EXPECT_EQ(coder_.DecodeTreeAddress(&record, &new_root, 0).code(), kStatusBadData) << symbol;
  }
}

TEST_F(EntropyCoderTest, RunLevelPairs) {
  BeginWrite();
  coder_.SetRunLevelMode(2);
  // Zeros are only counted here; the run is coded together with the next nonzero value.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(coder_.EncodeRunLevel(0).code(), 0u);
  ASSERT_EQ(coder_.EncodeRunLevel(-2).code(), 0u);
  const std::string bits = EndWrite();
  HuffmanCodec rl;
  ASSERT_EQ(rl.Init(kRunLevelMaxLength, kRunLevelCounts, kRunLevelSymbols).code(), 0u);
  std::string expect;
  // The expected bits are the code of symbol 28, a 1 bit, the run 200 in 25 bits with the highest
  // first, and another 1 bit.
  for (u32 i = rl.length(28); i-- > 0;) expect += ((rl.code(28) >> i) & 1) ? '1' : '0';
  expect += '1';
  for (int i = 24; i >= 0; --i) expect += ((200 >> i) & 1) ? '1' : '0';
  expect += '1';
  EXPECT_EQ(bits.substr(0, expect.size()), expect);
  EXPECT_EQ(bits.size(), (expect.size() + 7) / 8 * 8);

  // Mixed runs in every mode, closed by EndRun, decode back value by value.
  const std::vector<i16> values[3] = {
      {0, 1, 0, 0, -1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0},
      {3, 0, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
      {-7, 6, 0, 0, 0, 5, 0}};
  BeginWrite();
  for (u32 m = 1; m <= 3; ++m) {
    coder_.SetRunLevelMode(m);
    for (i16 v : values[m - 1]) ASSERT_EQ(coder_.EncodeRunLevel(v).code(), 0u);
    // Codes the zeros still pending. Without this they would be carried into the next mode's first
    // run.
    ASSERT_EQ(coder_.EndRun().code(), 0u);
  }
  EndWrite();
  BeginRead();
  for (u32 m = 1; m <= 3; ++m) {
    coder_.SetRunLevelMode(m);
    // The reader asks for exactly as many values as were written and changes mode at the same
    // points.
    for (i16 v : values[m - 1]) {
      i16 got = 99;
      ASSERT_EQ(coder_.DecodeRunLevel(&got).code(), 0u);
      EXPECT_EQ(got, v) << "mode " << m;
    }
  }
  // Levels a mode cannot hold are refused when writing.
  BeginWrite();
  coder_.SetRunLevelMode(1);
  EXPECT_EQ(coder_.EncodeRunLevel(2).code(), kStatusBadData);
  EndWrite();
}

TEST_F(EntropyCoderTest, BlockAddressesAndQuads) {
  BeginWrite(64, 64, 4);  // 16 x 16 blocks: largest address 255, 8 bits
  coder_.StartBlockPass(2);
  u32 delta = 0;
  u32 start = coder_.WrittenBytes();
  ASSERT_EQ(coder_.EncodeBlockAddress(TreeItem{0, 0, 1, 3}, &delta).code(), 0u);
  EXPECT_EQ(delta, 3u);
  const u32 values[4] = {1, 0, 3, 2};
  const u32 signs[4] = {1, 0, 0, 1};
  const u32 fresh[4] = {1, 1, 0, 1};
  // Level 3 over base level 2 gives 2 bits per value, enough for the largest value, 3.
  ASSERT_EQ(coder_.EncodeQuad(values, signs, TreeItem{0, 0, 1, 3}, fresh, 3).code(), 0u);
  // Address 3 at depth 1 becomes 3 << 2 = 12 at depth 2, so address 16 is a delta of 4.
  ASSERT_EQ(coder_.EncodeBlockAddress(TreeItem{0, 0, 2, 12 + 4}, &delta).code(), 0u);
  EXPECT_EQ(delta, 4u);
  const u32 wide[4] = {5, 0, 7, 2};
  // Level 4 is two above the base, so each value takes 3 bits and 7 fits.
  ASSERT_EQ(coder_.EncodeQuad(wide, signs, TreeItem{0, 0, 2, 16}, fresh, 4).code(), 0u);
  ASSERT_EQ(coder_.EndBlockAddresses().code(), 0u);
  (void)start;
  EndWrite();
  BeginRead(64, 64, 4);
  coder_.StartBlockPass(2);
  TreeItem item;
  ASSERT_EQ(coder_.DecodeBlockAddress(&item, &delta).code(), 0u);
  EXPECT_EQ(item.depth, 1u);
  EXPECT_EQ(item.address, 3u);
  u32 got[4], got_signs[4];
  ASSERT_EQ(coder_.DecodeQuad(got, got_signs, item, fresh, 3).code(), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], values[i]);
  EXPECT_EQ(got_signs[0], 1u);
  EXPECT_EQ(got_signs[3], 1u);
  EXPECT_EQ(got_signs[2], 0u);  // not fresh: no sign coded
  ASSERT_EQ(coder_.DecodeBlockAddress(&item, &delta).code(), 0u);
  EXPECT_EQ(item.depth, 2u);
  EXPECT_EQ(item.address, 16u);
  ASSERT_EQ(coder_.DecodeQuad(got, got_signs, item, fresh, 4).code(), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], wide[i]);
  // The end written by EndBlockAddresses comes back as status 128, not as an error.
  EXPECT_EQ(coder_.DecodeBlockAddress(&item, &delta).code(), kStatusEndOfPass);
}

TEST_F(EntropyCoderTest, BlockAddressSizes) {
  for (u32 d : {3u, 4u}) {
    BeginWrite(64, 64, 4);
    coder_.StartBlockPass(2);
    u32 delta = 0;
    ASSERT_EQ(coder_.EncodeBlockAddress(TreeItem{0, 0, 1, d}, &delta).code(), 0u);
    // 2 + 1 + 2 bits, or 2 + 1 + 8 (the long-address width of 256 blocks).
    const u32 bits = d < 4 ? 5 : 11;
    // Filler is limited to 25 bits per call: 5 + 25 = 30 bits for d = 3 and 11 + 21 = 32 for d =
    // 4, both 32 once the last byte is complete.
    ASSERT_EQ(coder_.PutBits(32 - bits > 25 ? 25 : 32 - bits, 0).code(), 0u);
    u32 total = 0;
    EndWrite(&total);
    EXPECT_EQ(total, (bits + (32 - bits > 25 ? 25 : 32 - bits) + 7) / 8 * 8);
  }
}

TEST(MortonAddress, ColumnAndRowBits) {
  // In 1101 bits 0 and 2 are both set, giving column 11; bits 1 and 3 are 0 and 1, giving row 10.
  EXPECT_EQ(MortonColumn(0b1101), 0b11u);
  EXPECT_EQ(MortonRow(0b1101), 0b10u);
  EXPECT_EQ(MortonColumn(16383), 127u);
  EXPECT_EQ(MortonRow(16383), 127u);
  // The first address beyond the 14-bit range gives 0 instead of a wrapped column.
  EXPECT_EQ(MortonColumn(16384), 0u);
  EXPECT_EQ(MortonRow(0xFFFFFFFFu), 0u);
  // Every address: the even bits are the column, the odd bits the row.
  for (u32 a = 0; a < 16384; ++a) {
    u32 c = 0, r = 0;
    for (u32 i = 0; i < 7; ++i) {
      c |= ((a >> (2 * i)) & 1u) << i;
      r |= ((a >> (2 * i + 1)) & 1u) << i;
    }
    ASSERT_EQ(MortonColumn(a), c) << a;
    ASSERT_EQ(MortonRow(a), r) << a;
  }
}

}  // namespace
}  // namespace vx
