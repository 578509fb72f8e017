/*
 * Counts allocation requests and keeps the largest size asked for in process-wide relaxed atomics;
 * SetAllocationFailure zeroes both and chooses which later request ShouldFail refuses.
 */
#include "imagemodel/alloc.h"

#include <atomic>

namespace vx {
namespace {
std::atomic<long> g_fail_at{0};
std::atomic<bool> g_fail_all{false};
std::atomic<long> g_count{0};
std::atomic<std::size_t> g_largest{0};
}  // namespace

namespace alloc_internal {
bool ShouldFail(std::size_t bytes) {
  std::size_t largest = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads largest, so the loop ends when another thread has already stored a
  // size at least as big.
  while (bytes > largest &&
         !g_largest.compare_exchange_weak(largest, bytes, std::memory_order_relaxed)) {
  }
  const long n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  const long at = g_fail_at.load(std::memory_order_relaxed);
  if (at == 0) return false;
  // With at = 2, request 2 fails and request 3 passes unless fail_all is set.
  return n == at || (n > at && g_fail_all.load(std::memory_order_relaxed));
}
}  // namespace alloc_internal

void SetAllocationFailure(long n, bool fail_all) {
  g_count.store(0, std::memory_order_relaxed);
  g_largest.store(0, std::memory_order_relaxed);
  g_fail_all.store(fail_all, std::memory_order_relaxed);
  g_fail_at.store(n, std::memory_order_relaxed);
}

long AllocationCount() { return g_count.load(std::memory_order_relaxed); }

std::size_t LargestAllocation() { return g_largest.load(std::memory_order_relaxed); }

}  // namespace vx
