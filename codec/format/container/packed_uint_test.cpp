/*
 * Checks the packed integer against fixed byte sequences in both directions, then its refusals:
 * values above the maximum and data that end too early. The paged stream receives what is written,
 * and memory streams supply hand-made bytes.
 */
#include "format/container/packed_uint.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx {
namespace {

TEST(PackedUInt, ShortestFormsAndAnyFormRead) {
  struct Case {
    uint32_t value;
    std::vector<uint8_t> bytes;
  };
  // The values sit on both sides of each change of width: 127 and 128, 16,383 and 16,384, up to
  // the maximum.
  const Case cases[] = {{0, {0x00}},
                        {127, {0x7F}},
                        {128, {0x80, 0x02}},
                        {300, {0xAC, 0x04}},
                        {16383, {0xBF, 0xFF}},
                        {16384, {0xC0, 0x00, 0x01, 0x00}},
                        {20000, {0xE0, 0x38, 0x01, 0x00}},
                        {65535, {0xFF, 0xFF, 0x03, 0x00}},
                        {PackedUInt::kMax, {0xFF, 0xFF, 0xFF, 0xFF}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CPagedMemoryStream s;
    ASSERT_EQ(PackedUInt::Write(&s, c.value).code(), 0u);
    ASSERT_EQ(s.end, c.bytes.size());
    EXPECT_EQ(PackedUInt::Width(c.value), c.bytes.size());
    std::vector<uint8_t> got(s.end);
    s.position = 0;
    uint32_t n = s.end;
    ASSERT_EQ(s.Read(got.data(), &n).code(), 0u);
    EXPECT_EQ(got, c.bytes);
    s.position = 0;
    uint32_t v = 0;
    ASSERT_EQ(PackedUInt::Read(&s, &v).code(), 0u);
    EXPECT_EQ(v, c.value);
  }
  // A longer form than needed reads the same.
  uint8_t four[] = {0x05, 0x00, 0x00, 0x00};
  // 0xC5 is the four-byte mark 0xC0 with the low bits 5, and the three zero bytes add nothing.
  four[0] = 0xC5;
  CMemoryStream s(four, 4);
  uint32_t v = 0;
  ASSERT_EQ(PackedUInt::Read(&s, &v).code(), 0u);
  EXPECT_EQ(v, 5u);
}

TEST(PackedUInt, RefusesWhatItCannotHoldAndShortData) {
  CPagedMemoryStream s;
  EXPECT_EQ(PackedUInt::Write(&s, 1u << 30).code(), 2u);
  EXPECT_EQ(PackedUInt::Write(&s, 0xFFFFFFFFu).code(), 2u);
  EXPECT_EQ(s.end, 0u);
  // 0xC0 announces four bytes but only two are there.
  uint8_t cut[] = {0xC0, 0x00};
  CMemoryStream c(cut, 2);
  uint32_t v = 0;
  EXPECT_EQ(PackedUInt::Read(&c, &v).code(), 3u);
  CMemoryStream empty(cut, 0);
  EXPECT_EQ(PackedUInt::Read(&empty, &v).code(), 3u);
}

}  // namespace
}  // namespace vx
