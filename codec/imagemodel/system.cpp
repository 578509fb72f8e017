/*
 * Answers processor questions, and wraps a counting semaphore and a joinable thread over Win32 or
 * over the C++ library and pthreads. Test overrides live in process-wide atomics that are looked
 * at before the real system is asked. A semaphore becomes usable with Create; a thread passes from
 * Start through Entry to Join, after which the object can be started again. Both platform branches
 * report the same status codes, so a change to one needs its counterpart in the other.
 */
#include "imagemodel/system.h"

#include <atomic>
#include <mutex>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <chrono>
#include <condition_variable>

#include "imagemodel/alloc.h"
#endif

namespace vx {
namespace {

std::atomic<int> g_forced_mmx{-1};
std::atomic<u32> g_forced_processors{0};
std::atomic<u32> g_mmx_probes{0};

u32 ProbeMMX() {
  g_mmx_probes.fetch_add(1, std::memory_order_relaxed);
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  if ((edx & (1u << 23)) == 0) return 0;
#if defined(__MMX__)
  __builtin_ia32_emms();
#endif
  return 1;
#else
  return 0;
#endif
}

u16 SystemProcessorCount() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return static_cast<u16>(info.dwNumberOfProcessors);
#else
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, which becomes one processor rather than 65535.
  return static_cast<u16>(n < 1 ? 1 : n);
#endif
}

}  // namespace

u32 HasMMX() {
  const int forced = g_forced_mmx.load(std::memory_order_relaxed);
  // A forced answer returns before the static below is reached, so it neither triggers nor
  // disturbs the single probe.
  if (forced >= 0) return forced ? 1 : 0;
  // One-time initialisation, safe against concurrent first calls.
  static const u32 answer = ProbeMMX();
  return answer;
}

u16 GetProcessorCount() {
  const u32 forced = g_forced_processors.load(std::memory_order_relaxed);
  if (forced != 0) return static_cast<u16>(forced);
  return SystemProcessorCount();
}

void SetProcessorCountForTesting(u16 count) {
  g_forced_processors.store(count, std::memory_order_relaxed);
}

void SetMMXForTesting(int value) { g_forced_mmx.store(value < 0 ? -1 : value, std::memory_order_relaxed); }

u32 MMXProbeCountForTesting() { return g_mmx_probes.load(std::memory_order_relaxed); }

#if defined(_WIN32)

Status CSemaphore::Create() {
  // An existing handle is kept along with its current count. The initial count is capped at 2^31 -
  // 1 because LONG is signed.
  if (handle_ == nullptr)
    handle_ = CreateSemaphoreA(nullptr, static_cast<LONG>(initial_count_ > 0x7FFFFFFF ? 0x7FFFFFFF : initial_count_),
                               0x7FFFFFFF, nullptr);
  return handle_ == nullptr ? 1u : 0u;
}

void CSemaphore::Close() {
  if (handle_ == nullptr) return;
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool CSemaphore::Wait(u32 milliseconds) {
  if (handle_ == nullptr) return false;
  return WaitForSingleObject(static_cast<HANDLE>(handle_), milliseconds) == WAIT_OBJECT_0;
}

bool CSemaphore::Release() {
  if (handle_ == nullptr) return false;
  return ReleaseSemaphore(static_cast<HANDLE>(handle_), 1, nullptr) != 0;
}

#else

namespace {

constexpr u32 kMaxCount = 0x7FFFFFFF;

struct CountingSemaphore {
  std::mutex mutex;
  std::condition_variable available;
  u32 count;
};

}  // namespace

Status CSemaphore::Create() {
  if (handle_ == nullptr) {
    CountingSemaphore* s = New<CountingSemaphore>();
    if (s != nullptr) s->count = initial_count_ > kMaxCount ? kMaxCount : initial_count_;
    handle_ = s;
  }
  return handle_ == nullptr ? 1u : 0u;
}

// Deleting destroys the mutex and the condition variable, so no thread may still be inside Wait or
// Release.
void CSemaphore::Close() {
  if (handle_ == nullptr) return;
  delete static_cast<CountingSemaphore*>(handle_);
  handle_ = nullptr;
}

bool CSemaphore::Wait(u32 milliseconds) {
  if (handle_ == nullptr) return false;
  CountingSemaphore* s = static_cast<CountingSemaphore*>(handle_);
  std::unique_lock<std::mutex> lock(s->mutex);
  const auto ready = [s] { return s->count > 0; };
  // kInfinite has to branch off first: taken as a number it would end the wait after about 49.7
  // days. The bounded case fixes its deadline once, so spurious wake-ups don't lengthen it.
  if (milliseconds == kInfinite) {
    s->available.wait(lock, ready);
  } else if (!s->available.wait_until(
                 lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds),
                 ready)) {
    return false;
  }
  // The lock is still held from the test of the count, so no other waiter can take the same unit.
  --s->count;
  return true;
}

bool CSemaphore::Release() {
  if (handle_ == nullptr) return false;
  CountingSemaphore* s = static_cast<CountingSemaphore*>(handle_);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->count >= kMaxCount) return false;
    ++s->count;
  }
  s->available.notify_one();
  return true;
}

#endif

}  // namespace vx

#if defined(_WIN32)
#include <process.h>
#else
#include <pthread.h>
#endif

namespace vx {
namespace {

std::atomic<u32> g_live_threads{0};
std::atomic<long> g_thread_fail_at{0};
std::atomic<long> g_thread_starts{0};
std::atomic<bool> g_thread_fail_all{false};

// Counts starts only while injection is on. With at = 2 the first start passes, the second fails,
// and the third passes unless fail_all is set.
bool ThreadStartShouldFail() {
  const long at = g_thread_fail_at.load(std::memory_order_relaxed);
  if (at <= 0) return false;
  const long n = g_thread_starts.fetch_add(1, std::memory_order_relaxed) + 1;
  return n == at || (n > at && g_thread_fail_all.load(std::memory_order_relaxed));
}

}  // namespace

u32 LiveThreadCountForTesting() { return g_live_threads.load(std::memory_order_acquire); }

void SetThreadStartFailureForTesting(long n, bool fail_all) {
  g_thread_starts.store(0, std::memory_order_relaxed);
  g_thread_fail_all.store(fail_all, std::memory_order_relaxed);
  g_thread_fail_at.store(n, std::memory_order_relaxed);
}

#if defined(_WIN32)

unsigned __stdcall CThread::Entry(void* self) {
  CThread* t = static_cast<CThread*>(self);
  t->function_(t->argument_);
  g_live_threads.fetch_sub(1, std::memory_order_release);
  return 0;
}

Status CThread::Start(ThreadFunction function, void* argument) {
  // started_ is tested first, so a refused second start doesn't use up a number of the failure
  // injection.
  if (started_ || ThreadStartShouldFail()) return 1;
  function_ = function;
  argument_ = argument;
  g_live_threads.fetch_add(1, std::memory_order_relaxed);
  // _beginthreadex leaves the handle open when the thread ends, so Join has to close it.
  const std::uintptr_t h = _beginthreadex(nullptr, 0, &CThread::Entry, this, 0, nullptr);
  if (h == 0) {
    g_live_threads.fetch_sub(1, std::memory_order_relaxed);
    return 1;
  }
  handle_ = h;
  started_ = true;
  return 0;
}

void CThread::Join() {
  if (!started_) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  handle_ = 0;
  started_ = false;
}

#else

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "thread handle must fit");

void* CThread::Entry(void* self) {
  CThread* t = static_cast<CThread*>(self);
  t->function_(t->argument_);
  g_live_threads.fetch_sub(1, std::memory_order_release);
  return nullptr;
}

Status CThread::Start(ThreadFunction function, void* argument) {
  if (started_ || ThreadStartShouldFail()) return 1;
  // Entry reads both fields from the new thread, so they must be in place before pthread_create.
  function_ = function;
  argument_ = argument;
  // The count goes up before the thread exists, because a short body could otherwise lower it
  // first and wrap the unsigned counter. A failed creation takes the step back.
  g_live_threads.fetch_add(1, std::memory_order_relaxed);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &CThread::Entry, this) != 0) {
    g_live_threads.fetch_sub(1, std::memory_order_relaxed);
    return 1;
  }
  handle_ = static_cast<std::uintptr_t>(thread);
  started_ = true;
  return 0;
}

// A pthread may be joined just once, so clearing started_ turns later calls, including the
// destructor's, into no-ops and readies the object for another Start.
void CThread::Join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  handle_ = 0;
  started_ = false;
}

#endif

}  // namespace vx
