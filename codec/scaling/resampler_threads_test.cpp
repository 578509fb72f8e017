// Resamplers share nothing between objects: every method run on several
// threads at once gives what it gives on one.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "scaling/resample_testonly.h"
#include "scaling/resampler.h"

namespace vx::test {
namespace {

// Hashes from a single-threaded run serve as the reference, and each thread then makes its own
// target while all of them read the same source image.
TEST(ResamplerThreads, MethodsOnSeveralThreadsAgreeWithOne) {
  auto src = CorpusCrop("chelsea.png", 40, 30, 48, 36);
  ASSERT_TRUE(src);
  struct Job {
    ResampleMethod method;
    int tw, th;
  };
  const std::vector<Job> jobs = {{0, 30, 70}, {1, 31, 20}, {2, 96, 72}, {3, 50, 50},
                                 {4, 96, 72}, {5, 96, 72}, {6, 96, 72}, {7, 192, 144}};
  std::vector<uint64_t> expected;
  for (const Job& j : jobs) {
    RsImage dst(j.tw, j.th, 3, 8);
    ASSERT_EQ(Resample(j.method, *src, dst).code(), 0u);
    expected.push_back(dst.Hash());
  }
  constexpr int kThreads = 4;
  std::vector<std::vector<uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t n = 0; n < jobs.size(); ++n) {
        // Thread t starts t jobs further on and wraps, so different methods tend to overlap. With
        // 8 jobs, thread 3 runs jobs 3 to 7 and then 0 to 2.
        const Job& j = jobs[(n + size_t(t)) % jobs.size()];
        RsImage dst(j.tw, j.th, 3, 8);
        // Each thread appends only to its own inner vector, so no lock is needed. A failed call is
        // recorded as hash 0 and shows up in the comparison after the join.
        got[size_t(t)].push_back(Resample(j.method, *src, dst).ok() ? dst.Hash() : 0);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (size_t n = 0; n < jobs.size(); ++n)
      EXPECT_EQ(got[size_t(t)][n], expected[(n + size_t(t)) % jobs.size()]) << "thread " << t;
}

}  // namespace
}  // namespace vx::test
