/*
 * Exercises the failure injection, the oversize check and the size tracking; the hook state is
 * process-wide, so each test turns injection off before it ends.
 */
#include "imagemodel/alloc.h"
#include "imagemodel/types.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(Alloc, InjectedFailureHitsExactlyTheNthAllocation) {
  SetAllocationFailure(2);
  int* a = New<int>(1);
  int* b = New<int>(2);
  int* c = NewArray<int>(4);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[3], 0);  // zero-filled
  SetAllocationFailure(0);
  delete a;
  delete[] c;
}

TEST(Alloc, FailAllAndOversizedArrays) {
  SetAllocationFailure(1, true);
  EXPECT_EQ(New<int>(1), nullptr);
  EXPECT_EQ(NewArray<char>(8), nullptr);
  SetAllocationFailure(0);
  // SIZE_MAX / 2 elements of 4 bytes would overflow the byte count, so null comes back with
  // injection off.
  EXPECT_EQ(NewArray<u32>(SIZE_MAX / 2), nullptr);
}

TEST(Alloc, LargestAllocationSinceTheLastReset) {
  SetAllocationFailure(0);
  EXPECT_EQ(LargestAllocation(), 0u);
  delete[] NewArray<u32>(1000);
  delete New<u64>(1);
  // 1,000 elements of 4 bytes exceed the later 8-byte request.
  EXPECT_EQ(LargestAllocation(), 4000u);
  SetAllocationFailure(1);
  EXPECT_EQ(NewArray<u8>(5000), nullptr);  // counted though it failed
  EXPECT_EQ(LargestAllocation(), 5000u);
  SetAllocationFailure(0);
  EXPECT_EQ(LargestAllocation(), 0u);
}

}  // namespace
}  // namespace vx
