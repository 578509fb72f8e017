// The codec's one allocation path: non-throwing, with a test hook that makes
// the n-th allocation fail so that every out-of-memory path can be exercised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace vx {

namespace alloc_internal {
// True when the allocation of `bytes` about to be made must fail (fault
// injection); also records the size for LargestAllocation.
bool ShouldFail(std::size_t bytes);
}  // namespace alloc_internal

// Constructs a T with the non-throwing allocator; null when memory runs out.
// Release with plain delete.
template <typename T, typename... Args>
T* New(Args&&... args) {
  if (alloc_internal::ShouldFail(sizeof(T))) return nullptr;
  return new (std::nothrow) T(std::forward<Args>(args)...);
}

// A value-initialised (zero-filled for scalars) array of n elements; null when
// memory runs out or n is too large. Release with delete[].
template <typename T>
T* NewArray(std::size_t n) {
  if (n > static_cast<std::size_t>(-1) / sizeof(T)) return nullptr;
  if (alloc_internal::ShouldFail(n * sizeof(T))) return nullptr;
  return new (std::nothrow) T[n == 0 ? 1 : n]();
}

// n default-initialised elements (indeterminate for scalars), for blocks that
// are overwritten at once; null as for NewArray. Release with delete[].
template <typename T>
T* NewUninitialisedArray(std::size_t n) {
  if (n > static_cast<std::size_t>(-1) / sizeof(T)) return nullptr;
  if (alloc_internal::ShouldFail(n * sizeof(T))) return nullptr;
  return new (std::nothrow) T[n == 0 ? 1 : n];
}

// Test hook: the n-th allocation from now on (1-based) fails, and so does
// every later one while fail_all is set. n = 0 turns injection off.
void SetAllocationFailure(long n, bool fail_all = false);
// Allocations made through New and NewArray since the last
// SetAllocationFailure call.
long AllocationCount();
// The largest of those allocations in bytes (asked for, whether or not it
// succeeded): tests use it to show that hostile sizes allocate nothing large.
std::size_t LargestAllocation();

}  // namespace vx
