/*
 * Checks CPairList from the outside, through its status codes, count and GetAt. Order, uniqueness
 * and removal come first, then both mapping directions from a table of cases with hand-worked
 * results. The last test sweeps tables whose values do not rise with their keys and asks only for
 * an orderly answer.
 */
#include "imagemodel/pair_list.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

// Snapshots the list by position, so comparing with a literal checks order as well as content.
std::vector<std::pair<u16, u16>> Pairs(const CPairList& l) {
  std::vector<std::pair<u16, u16>> out;
  for (u32 i = 0; i < l.count(); ++i) {
    u16 k = 0, v = 0;
    EXPECT_EQ(l.GetAt(i, k, v).code(), 0u);
    out.emplace_back(k, v);
  }
  return out;
}

using PairVec = std::vector<std::pair<u16, u16>>;

TEST(PairList, InsertKeepsKeyOrderAndRefusesConflicts) {
  CPairList l;
  EXPECT_EQ(l.Insert(5, 10).code(), 0u);
  // Storing the same pair twice succeeds without growing the list; only a different partner is a
  // conflict.
  EXPECT_EQ(l.Insert(5, 10).code(), 0u);
  EXPECT_EQ(l.count(), 1u);
  EXPECT_EQ(l.Insert(5, 11).code(), kStatusPairConflict);
  EXPECT_EQ(l.Insert(6, 10).code(), kStatusPairConflict);
  EXPECT_EQ(l.count(), 1u);

  CPairList m;
  for (auto [k, v] : PairVec{{30, 3}, {10, 1}, {20, 2}}) EXPECT_EQ(m.Insert(k, v).code(), 0u);
  EXPECT_EQ(Pairs(m), (PairVec{{10, 1}, {20, 2}, {30, 3}}));
  u16 k = 7, v = 7;
  EXPECT_EQ(m.GetAt(3, k, v).code(), kStatusPairNotFound);
  // A failed GetAt must leave its outputs alone, so k keeps the 7 it started with.
  EXPECT_EQ(k, 7);
}

TEST(PairList, InsertOutOfMemoryLeavesListUnchanged) {
  CPairList l;
  ASSERT_EQ(l.Insert(1, 1).code(), 0u);
  // Makes the next allocation fail, which is the single node that Insert creates.
  SetAllocationFailure(1);
  EXPECT_EQ(l.Insert(2, 2).code(), kStatusOutOfMemory);
  SetAllocationFailure(0);
  EXPECT_EQ(Pairs(l), (PairVec{{1, 1}}));
}

TEST(PairList, Removals) {
  CPairList l;
  ASSERT_EQ(l.Insert(1, 100).code(), 0u);
  EXPECT_EQ(l.RemoveAt(1).code(), kStatusPairNotFound);
  EXPECT_EQ(l.RemoveAt(0).code(), 0u);
  EXPECT_EQ(l.count(), 0u);

  for (auto [k, v] : PairVec{{1, 10}, {2, 20}, {3, 30}}) ASSERT_EQ(l.Insert(k, v).code(), 0u);
  // The three removals hit different links: key 3 is the tail, value 10 the head, and the
  // insertion between them has to walk to the new end.
  EXPECT_EQ(l.RemoveByKey(3).code(), 0u);
  EXPECT_EQ(Pairs(l), (PairVec{{1, 10}, {2, 20}}));
  EXPECT_EQ(l.Insert(4, 40).code(), 0u);  // the tail link is intact
  EXPECT_EQ(l.RemoveByValue(10).code(), 0u);
  EXPECT_EQ(l.RemoveByValue(10).code(), kStatusPairNotFound);
  EXPECT_EQ(l.RemoveByKey(9).code(), kStatusPairNotFound);
  EXPECT_EQ(Pairs(l), (PairVec{{2, 20}, {4, 40}}));
  l.Clear();
  EXPECT_EQ(l.count(), 0u);
}

// For a failing status the out field is ignored, and the test expects its marker value instead.
struct MapCase {
  PairVec pairs;
  bool by_key;  // ValueOfKey, else KeyOfValue
  u16 in;
  u32 status;
  u16 out;
};

TEST(PairList, Mappings) {
  const PairVec line = {{0, 0}, {100, 50}};
  // Worked by hand: key 1000 on (0, 65000), (100, 65500) has slope 5 over 900 keys, so 65500 +
  // 4500 = 70000 before clamping. Value 65502 on the table from 65469 to 65535 gives 33 / 66 x
  // 65535 = 32767.5, cut to 32767; key 32768 maps to 65502, so a round trip can lose one.
  const std::vector<MapCase> cases = {
      {line, true, 99, 0, 49},     // trunc(49.5)
      {line, false, 25, 0, 50},
      {line, true, 300, 0, 150},   // extrapolated above
      {line, false, 200, 0, 400},
      {line, true, 100, 0, 50},    // exact pair
      {{{10, 0}, {20, 50}}, true, 0, 0, 0},  // clamped from -50
      {{{10, 10}, {20, 20}}, false, 0, 0, 0},
      {{{0, 65000}, {100, 65500}}, true, 1000, 0, 65535},  // clamped from 70000
      {{{0, 65469}, {65535, 65535}}, true, 32768, 0, 65502},
      {{{0, 65469}, {65535, 65535}}, false, 65502, 0, 32767},
      {{{5, 5}}, true, 5, kStatusPairNotFound, 0},  // one pair: no mapping
      {{}, false, 0, kStatusPairNotFound, 0},
      // Values falling with the keys (a hostile table): no neighbour on the
      // extrapolating side.
      {{{0, 50}, {10, 10}, {20, 30}}, false, 20, kStatusPairNotFound, 0},
      {{{0, 50}, {10, 10}, {20, 30}}, false, 60, kStatusPairNotFound, 0},
      {{{0, 50}, {10, 40}}, false, 5, kStatusPairNotFound, 0},
  };
  for (const MapCase& c : cases) {
    CPairList l;
    for (auto [k, v] : c.pairs) ASSERT_EQ(l.Insert(k, v).code(), 0u);
    // 12345 differs from every expected result, so it shows whether a failing lookup wrote to its
    // output.
    u16 out = 12345;
    const Status s = c.by_key ? l.ValueOfKey(c.in, out) : l.KeyOfValue(c.in, out);
    SCOPED_TRACE(testing::Message() << (c.by_key ? "key " : "value ") << c.in);
    EXPECT_EQ(s.code(), c.status);
    EXPECT_EQ(out, c.status == 0 ? c.out : 12345);
  }
}

TEST(PairList, HostileTablesNeverFault) {
  // Every lookup on small tables of falling or zig-zag values answers
  // without faulting (ASan checks the accesses).
  const std::vector<PairVec> tables = {
      {{0, 50}, {10, 10}, {20, 30}}, {{0, 65535}, {65535, 0}}, {{1, 3}, {2, 1}, {3, 2}, {4, 0}}};
  for (const PairVec& t : tables) {
    CPairList l;
    for (auto [k, v] : t) ASSERT_EQ(l.Insert(k, v).code(), 0u);
    // Steps of 97 probe 676 inputs from 0 to 65475, enough to land below, between and above the
    // stored pairs.
    for (u32 x = 0; x < 65536; x += 97) {
      u16 out = 0;
      const u32 a = l.ValueOfKey(static_cast<u16>(x), out).code();
      const u32 b = l.KeyOfValue(static_cast<u16>(x), out).code();
      EXPECT_TRUE(a == 0 || a == kStatusPairNotFound);
      EXPECT_TRUE(b == 0 || b == kStatusPairNotFound);
    }
  }
}

}  // namespace
}  // namespace vx
