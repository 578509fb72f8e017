/*
 * Checks the turn-passing waits of a decode job across threads: a cancel has to wake blocked
 * waiters with the status it was given, and a chain of waits has to run its parts in key order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/decode/decode_job.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

TEST(DecodeJobMonitor, BlockedWaitersReturnTheStatusWhenTheJobIsCancelled) {
  CDecodeJob job(nullptr);
  ASSERT_EQ(job.Start().code(), 0u);
  std::atomic<u32> turn_result{99}, done{0};
  std::thread a([&] {
    turn_result = job.WaitForTurn(41).code();  // nobody ever sets turn 41
    ++done;
  });
  std::thread b([&] {
    (void)job.WaitForTurn(42);
    ++done;
  });
  // The pause gives both threads time to block; done stays 0 because turns 41 and 42 are not set.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done.load(), 0u);
  job.Cancel(62);
  a.join();
  b.join();
  EXPECT_EQ(turn_result.load(), 62u);
  EXPECT_EQ(done.load(), 2u);
  job.Stop();
}

TEST(DecodeJobMonitor, TurnsPassInOrderBetweenThreads) {
  CDecodeJob job(nullptr);
  ASSERT_EQ(job.Start().code(), 0u);
  constexpr int kParts = 40;
  std::atomic<int> order[kParts];
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  // Part k waits for part k - 1 (key), does its work, then passes the turn.
  for (int k = kParts - 1; k >= 0; --k) {
    threads.emplace_back([&, k] {
      if (job.WaitForTurn(k == 0 ? kNoKey : static_cast<u32>(k - 1)).failed()) return;
      // The shared counter hands out arrival numbers, so order[k] equals k when exactly k parts
      // ran before this one.
      order[k] = next++;
      job.SetTurn(static_cast<u32>(k));
    });
  }
  for (auto& t : threads) t.join();
  for (int k = 0; k < kParts; ++k) EXPECT_EQ(order[k].load(), k);
  job.Stop();
}

}  // namespace
}  // namespace vx
