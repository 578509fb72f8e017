/*
 * Checks the processor answers, the semaphore and the thread wrapper with real threads and real
 * time. Results that a helper thread writes into plain variables are read after its join, which
 * orders the accesses. Live-thread counts and the overrides are process-wide, so tests compare
 * against a value taken at the start and switch their overrides off before they end.
 */
#include "imagemodel/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vx {
namespace {

using Clock = std::chrono::steady_clock;

long MillisSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

TEST(System, MMXIsProbedOnceEvenFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<u32> answers[8];
  // i is captured by value because the loop goes on changing it while the threads start; the eight
  // calls may then race for the first probe.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&answers, i] { answers[i].store(HasMMX()); });
  for (auto& t : threads) t.join();
  const u32 first = HasMMX();
  EXPECT_EQ(HasMMX(), first);
  for (auto& a : answers) EXPECT_EQ(a.load(), first);
  EXPECT_EQ(MMXProbeCountForTesting(), 1u);
  EXPECT_LE(first, 1u);
#if defined(__i386__) || defined(__x86_64__)
  EXPECT_EQ(first, 1u);  // every SSE2 processor has MMX
#endif

  SetMMXForTesting(0);
  EXPECT_EQ(HasMMX(), 0u);
  SetMMXForTesting(1);
  EXPECT_EQ(HasMMX(), 1u);
  SetMMXForTesting(-1);
  EXPECT_EQ(HasMMX(), first);
  // The counter hasn't moved: neither the forced answers nor the return to the real one ran the
  // probe again.
  EXPECT_EQ(MMXProbeCountForTesting(), 1u);
}

TEST(System, ProcessorCountCanBeForced) {
  const u16 real = GetProcessorCount();
  EXPECT_GE(real, 1);
  SetProcessorCountForTesting(1);
  EXPECT_EQ(GetProcessorCount(), 1);
  SetProcessorCountForTesting(6);
  EXPECT_EQ(GetProcessorCount(), 6);
  SetProcessorCountForTesting(0);
  EXPECT_EQ(GetProcessorCount(), real);
}

TEST(Semaphore, CreateAndCloseAreIdempotent) {
  CSemaphore s(0);
  EXPECT_FALSE(s.created());
  EXPECT_FALSE(s.Wait(0));  // no handle: at once
  EXPECT_FALSE(s.Release());
  ASSERT_TRUE(s.Create().ok());
  ASSERT_TRUE(s.Create().ok());
  EXPECT_TRUE(s.created());
  EXPECT_TRUE(s.Release());
  EXPECT_TRUE(s.Wait(0));  // the first handle kept its count
  s.Close();
  s.Close();
  EXPECT_FALSE(s.created());
  EXPECT_FALSE(s.Wait(0));
}

TEST(Semaphore, SignalCountsEvents) {
  CSemaphore s(0);
  ASSERT_TRUE(s.Create().ok());
  EXPECT_FALSE(s.Wait(0));
  EXPECT_TRUE(s.Release());
  EXPECT_TRUE(s.Wait(0));
  EXPECT_FALSE(s.Wait(0));
  // Releases before the wait are not lost.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.Release());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.Wait(kInfinite));
  EXPECT_FALSE(s.Wait(0));

  CSemaphore start(2);
  ASSERT_TRUE(start.Create().ok());
  EXPECT_TRUE(start.Wait(0));
  EXPECT_TRUE(start.Wait(0));
  EXPECT_FALSE(start.Wait(0));
}

TEST(Semaphore, SignalWakesAWaitingThread) {
  // work hands over one item and done acknowledges it, so at most one item is under way and the 50
  // rounds run in lockstep.
  CSemaphore work(0), done(0);
  ASSERT_TRUE(work.Create().ok());
  ASSERT_TRUE(done.Create().ok());
  std::atomic<int> handled{0};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(work.Wait(kInfinite));
      handled.fetch_add(1);
      ASSERT_TRUE(done.Release());
    }
  });
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(work.Release());
    // As the codec's steps do: wait a bounded time, then come back.
    while (!done.Wait(100)) {
    }
  }
  worker.join();
  EXPECT_EQ(handled.load(), 50);
}

TEST(Semaphore, LockTimesOutAfterAbout100ms) {
  CSemaphore lock(1);
  ASSERT_TRUE(lock.Create().ok());
  ASSERT_TRUE(lock.Wait(kInfinite));
  bool second = true;
  long waited = 0;
  std::thread other([&] {
    const Clock::time_point t = Clock::now();
    second = lock.Wait(100);
    waited = MillisSince(t);
  });
  other.join();
  EXPECT_FALSE(second);
  EXPECT_GE(waited, 95);  // Windows timers may round a few milliseconds down
  EXPECT_LT(waited, 5000);
  EXPECT_TRUE(lock.Release());
  // Free again: another thread takes it at once.
  std::thread third([&] {
    second = lock.Wait(100);
    if (second) static_cast<void>(lock.Release());
  });
  third.join();
  EXPECT_TRUE(second);
}

TEST(Semaphore, LockGivesMutualExclusion) {
  CSemaphore lock(1);
  ASSERT_TRUE(lock.Create().ok());
  // Four threads x 2000 increments give 8000; a plain int could lose some if two threads ever
  // overlapped.
  int counter = 0;  // guarded by the lock only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(lock.Wait(kInfinite));
        ++counter;
        ASSERT_TRUE(lock.Release());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}


void CountUp(void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }

TEST(Thread, StartsJoinsAndCountsLiveThreads) {
  const u32 before = LiveThreadCountForTesting();
  std::atomic<int> runs{0};
  CThread threads[4];
  for (CThread& t : threads) ASSERT_TRUE(t.Start(&CountUp, &runs).ok());
  // started_ is cleared by Join and not by the end of the body, so the refusal holds even if
  // CountUp has already returned.
  EXPECT_EQ(threads[0].Start(&CountUp, &runs).code(), 1u);  // already running
  for (CThread& t : threads) t.Join();
  EXPECT_EQ(runs.load(), 4);
  // Entry lowers the count before the thread ends, so a completed Join guarantees that the drop is
  // visible.
  EXPECT_EQ(LiveThreadCountForTesting(), before);
  for (CThread& t : threads) {
    EXPECT_FALSE(t.started());
    t.Join();  // nothing to join
  }
}

TEST(Thread, LiveCountCoversARunningBody) {
  CSemaphore go(0);
  ASSERT_TRUE(go.Create().ok());
  const u32 before = LiveThreadCountForTesting();
  CThread t;
  // A lambda without captures converts to ThreadFunction, so the semaphore travels through the
  // argument and has to outlive the thread.
  ASSERT_TRUE(t.Start([](void* s) { static_cast<CSemaphore*>(s)->Wait(kInfinite); }, &go).ok());
  // Start raises the count itself, and the body can't finish before go is released, so the value
  // is certain even if the body hasn't begun to wait.
  EXPECT_EQ(LiveThreadCountForTesting(), before + 1);
  go.Release();
  t.Join();
  EXPECT_EQ(LiveThreadCountForTesting(), before);
}

TEST(Thread, InjectedStartFailureIsStatusOne) {
  std::atomic<int> runs{0};
  const u32 before = LiveThreadCountForTesting();
  // Starts are numbered from this call: a is 1 and passes, b is 2 and fails, c is 3 and passes as
  // fail_all is off.
  SetThreadStartFailureForTesting(2);
  CThread a, b, c;
  EXPECT_TRUE(a.Start(&CountUp, &runs).ok());
  EXPECT_EQ(b.Start(&CountUp, &runs).code(), 1u);
  EXPECT_FALSE(b.started());
  EXPECT_TRUE(c.Start(&CountUp, &runs).ok());
  SetThreadStartFailureForTesting(0);
  a.Join();
  c.Join();
  EXPECT_EQ(runs.load(), 2);
  // An injected failure returns before the live count is raised, so b has nothing to undo and
  // needs no Join.
  EXPECT_EQ(LiveThreadCountForTesting(), before);
}

}  // namespace
}  // namespace vx
