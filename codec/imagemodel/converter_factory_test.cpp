/*
 * Compares the factory with a second, hand-written table of all supported pairs, so a change to
 * the switch has to be matched by a change to Table(). The main test spreads the rows into a map,
 * asks for each pair of modes and checks object identity, reported modes, class and ownership. Two
 * smaller tests pin down single cases and the behaviour when an allocation fails.
 */
#include "imagemodel/converter_factory.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "imagemodel/alloc.h"
#include "imagemodel/conversion_rules.h"
#include "imagemodel/diffusion_converter.h"
#include "imagemodel/palette_converter.h"

namespace vx {
namespace {

// The kind also settles ownership: kShared results are compared by address and left alone, the
// other two are new objects that the test deletes.
enum Kind { kShared, kPalette, kDiffusion };
// Stands for each pairing of its sources with its targets, so {0, 6} with {4, 7} covers four
// pairs.
struct Row {
  std::vector<u32> sources, targets;
  Kind kind;
  u32 a, b;  // the shared pair, or the class pair (b 0: the target itself)
};

// The factory's table, row by row.
const std::vector<Row>& Table() {
  // Static, because the map in the test below keeps pointers to these rows.
  static const std::vector<Row> rows = {
      {{0}, {0, 6, 17, 19}, kShared, 0, 0},
      {{0, 6}, {2}, kShared, 0, 2},
      {{0, 6}, {4, 7}, kShared, 0, 4},
      {{0, 6}, {5, 8}, kShared, 0, 5},
      {{0, 6}, {14}, kShared, 6, 14},
      {{0, 6}, {16}, kShared, 6, 16},
      {{0, 6}, {12}, kPalette, 6, 12},
      {{0, 6}, {13, 15}, kDiffusion, 6, 0},
      {{1}, {1}, kShared, 0, 0},
      {{1}, {2}, kShared, 1, 2},
      {{2}, {0, 6, 9, 17, 19}, kShared, 2, 0},
      {{2}, {1}, kShared, 2, 1},
      {{2}, {2, 10}, kShared, 5, 5},
      {{2}, {14}, kShared, 2, 14},
      {{2}, {16}, kShared, 2, 16},
      {{2}, {12}, kPalette, 2, 12},
      {{2}, {13, 15}, kDiffusion, 2, 0},
      {{3}, {0}, kShared, 3, 0},
      {{3}, {2}, kShared, 5, 5},
      {{4}, {4, 7}, kShared, 5, 5},
      {{5}, {5, 8}, kShared, 5, 5},
      {{6}, {0, 6}, kShared, 0, 0},
      {{7}, {4, 7}, kShared, 5, 5},
      {{7}, {6}, kShared, 7, 6},
      {{7}, {8}, kShared, 7, 8},
      {{7}, {14}, kShared, 7, 14},
      {{7}, {16}, kShared, 7, 16},
      {{7}, {12}, kPalette, 7, 12},
      {{7}, {13, 15}, kDiffusion, 7, 0},
      {{8}, {5, 8}, kShared, 5, 5},
      {{8}, {6}, kShared, 8, 6},
      {{8}, {7}, kShared, 8, 7},
      {{8}, {14}, kShared, 8, 14},
      {{8}, {16}, kShared, 8, 16},
      {{8}, {12}, kPalette, 8, 12},
      {{8}, {13, 15}, kDiffusion, 8, 0},
      {{9}, {2}, kShared, 0, 2},
      {{9}, {6}, kShared, 9, 6},
      {{9}, {7}, kShared, 9, 7},
      {{9}, {8}, kShared, 9, 8},
      {{9}, {9}, kShared, 0, 0},
      {{9}, {14}, kShared, 9, 14},
      {{9}, {16}, kShared, 9, 16},
      {{9}, {12}, kPalette, 9, 12},
      {{9}, {13, 15}, kDiffusion, 9, 0},
      {{10}, {2, 10}, kShared, 5, 5},
      {{10}, {6}, kShared, 10, 6},
      {{10}, {7}, kShared, 10, 7},
      {{10}, {8}, kShared, 10, 8},
      {{10}, {14}, kShared, 10, 14},
      {{10}, {16}, kShared, 10, 16},
      {{10}, {12}, kPalette, 10, 12},
      {{10}, {13, 15}, kDiffusion, 10, 0},
      {{11}, {11}, kShared, 5, 5},
      {{11}, {17}, kShared, 11, 17},
      {{12, 13}, {6, 7, 8, 9, 10, 12, 14, 16}, kPalette, 12, 0},
      {{12, 13}, {13, 15}, kDiffusion, 12, 0},
      {{14, 15}, {9}, kShared, 14, 9},
      {{14, 15}, {10}, kShared, 14, 10},
      {{14, 15}, {14}, kShared, 5, 5},
      {{14, 15}, {16}, kShared, 14, 16},
      {{16}, {6}, kShared, 16, 6},
      {{16}, {7}, kShared, 16, 7},
      {{16}, {8}, kShared, 16, 8},
      {{16}, {9}, kShared, 16, 9},
      {{16}, {10}, kShared, 16, 10},
      {{16}, {14}, kShared, 16, 14},
      {{16}, {16}, kShared, 16, 16},
      {{16}, {12}, kPalette, 16, 12},
      {{16}, {13, 15}, kDiffusion, 16, 0},
      {{17}, {2}, kShared, 0, 2},
      {{17}, {11}, kShared, 17, 11},
      {{17}, {17}, kShared, 0, 0},
      {{17}, {18}, kShared, 17, 18},
      {{18}, {17}, kShared, 18, 17},
      {{18}, {18}, kShared, 5, 5},
      {{19}, {2}, kShared, 0, 2},
      {{19}, {19}, kShared, 0, 0},
  };
  return rows;
}

TEST(ConverterFactory, EveryPairFollowsTheTable) {
  std::map<std::pair<u32, u32>, const Row*> expected;
  for (const Row& r : Table())
    for (u32 s : r.sources)
      for (u32 t : r.targets) {
        // A pair listed in two rows would silently replace the earlier row in the map, so it stops
        // the test.
        ASSERT_FALSE(expected.count({s, t})) << s << " " << t;
        expected[{s, t}] = &r;
      }
  std::set<CPixelConverter*> shared_seen;
  // Runs to 21 so that modes 20 and 21, above the highest valid mode 19, are tried on both sides.
  for (u32 s = 0; s < 22; ++s) {
    for (u32 t = 0; t < 22; ++t) {
      SCOPED_TRACE(testing::Message() << "(" << s << ", " << t << ")");
      CPixelConverter* c = GetPixelConverter(s, t);
      ASSERT_NE(c, nullptr);
      auto it = expected.find({s, t});
      if (it == expected.end()) {
        EXPECT_EQ(c, GetNullConverter());
        continue;
      }
      const Row& r = *it->second;
      if (r.kind == kShared) {
        ASSERT_NE(GetSharedConverter(r.a, r.b), nullptr);
        EXPECT_EQ(c, GetSharedConverter(r.a, r.b));
        // A shared converter reports the pair it was made for, not the pair asked for: (19, 19)
        // gives an object with modes 0 and 0.
        EXPECT_EQ(c->source_mode(), r.a);
        EXPECT_EQ(c->target_mode(), r.b);
        EXPECT_EQ(c->IsTransient(), 0u);
        shared_seen.insert(c);
        continue;
      }
      EXPECT_EQ(c->IsTransient(), 1u);
      EXPECT_EQ(c->source_mode(), r.a);
      // For (13, 15) the row holds a 12 and b 0, so the expected modes are 12 and 15.
      EXPECT_EQ(c->target_mode(), r.b ? r.b : t);
      if (r.kind == kPalette) {
        // The modes alone do not tell the two classes apart, hence the check of the dynamic type.
        EXPECT_NE(dynamic_cast<CPaletteConverter*>(c), nullptr);
      } else {
        EXPECT_NE(dynamic_cast<CDiffusionConverter*>(c), nullptr);
      }
      // Only new converters get this far, as both shared outcomes have left through continue;
      // deleting one of those would break later lookups.
      delete c;
    }
  }
  // 45 is the number of different (a, b) pairs in the kShared rows, and a set counts an object
  // once however many pairs lead to it.
  EXPECT_EQ(shared_seen.size(), 45u);  // every shared object is reachable
}

TEST(ConverterFactory, ListedCases) {
  for (u32 s : {20u, 4294967295u}) EXPECT_EQ(GetPixelConverter(s, 0), GetNullConverter());
  EXPECT_EQ(GetPixelConverter(0, 20), GetNullConverter());
  CPixelConverter* same = GetPixelConverter(0, 6);
  for (auto [s, t] : std::vector<std::pair<u32, u32>>{{6, 0}, {9, 9}, {17, 17}})
    EXPECT_EQ(GetPixelConverter(s, t), same);
  // Object (5, 5), the copy for two-byte samples, whatever the mode says about their meaning.
  CPixelConverter* copy16 = GetPixelConverter(2, 2);
  for (auto [s, t] : std::vector<std::pair<u32, u32>>{{4, 7}, {14, 14}, {15, 14}, {18, 18}})
    EXPECT_EQ(GetPixelConverter(s, t), copy16);
  EXPECT_EQ(GetPixelConverter(0, 17), same);
  EXPECT_EQ(GetPixelConverter(6, 17), GetNullConverter());
  // Neither the list for source 9 nor IndexedTargets knows target 10, though both modes convert to
  // and from 16.
  EXPECT_EQ(GetPixelConverter(9, 10), GetNullConverter());
  // Two requests for the same palette pair must give separate objects, each owned and deleted by
  // the caller.
  CPixelConverter* a = GetPixelConverter(16, 12);
  CPixelConverter* b = GetPixelConverter(16, 12);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  delete a;
  delete b;
}

// The failure is set again before each request, so no case depends on whether the one before used
// it up.
TEST(ConverterFactory, NewConverterOutOfMemoryGivesNull) {
  SetAllocationFailure(1);
  EXPECT_EQ(GetPixelConverter(16, 12), nullptr);
  SetAllocationFailure(1);
  EXPECT_EQ(GetPixelConverter(16, 13), nullptr);
  SetAllocationFailure(1);
  EXPECT_NE(GetPixelConverter(16, 10), nullptr);  // shared: no allocation
  // EXPECT does not leave the test on a mismatch, so this reset is reached even when a check above
  // fails and the setting does not carry over into later tests.
  SetAllocationFailure(0);
}

}  // namespace
}  // namespace vx
