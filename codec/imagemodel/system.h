// The codec's contact with processor and operating system: MMX test,
// processor count and the counting semaphore (Win32 on Windows, a mutex and
// condition variable elsewhere).
#pragma once

#include "imagemodel/types.h"

namespace vx {

// 1 when the processor has MMX. Thread-safe; CPUID runs once per process.
u32 HasMMX();
// Processors the system reports (truncated to 16 bits).
u16 GetProcessorCount();

// Test hooks: force the answers (0 / -1 return to the real ones).
void SetProcessorCountForTesting(u16 count);
void SetMMXForTesting(int value);
// Times HasMMX has executed CPUID (for tests).
u32 MMXProbeCountForTesting();

inline constexpr u32 kInfinite = 0xFFFFFFFF;

class CSyncObject {
 public:
  CSyncObject() = default;
  CSyncObject(const CSyncObject&) = delete;
  CSyncObject& operator=(const CSyncObject&) = delete;

  virtual ~CSyncObject() = default;
  virtual Status Create() = 0;
  virtual void Close() = 0;
  virtual bool Wait(u32 milliseconds) = 0;
  virtual bool Release() = 0;
};

// A counting semaphore (maximum count 2^31 - 1): a lock with count 1, a
// signal with count 0. Create before first use; Wait and Release may then
// be called from any thread.
class CSemaphore : public CSyncObject {
 public:
  explicit CSemaphore(u32 initial_count) : initial_count_(initial_count) {}
  ~CSemaphore() override { Close(); }

  // 0 when there is a handle (made now or earlier), 1 when the system
  // gives none.
  Status Create() override;
  void Close() override;
  // true when the count was taken; false on time-out, or at once without a
  // handle. kInfinite waits without limit.
  bool Wait(u32 milliseconds) override;
  // true when the count was raised.
  bool Release() override;

  bool created() const { return handle_ != nullptr; }
  u32 initial_count() const { return initial_count_; }

 private:
  u32 initial_count_;
  void* handle_ = nullptr;
};

// Holds a semaphore of count 1 as a lock for one scope: waits without limit
// on construction and releases on destruction when the wait succeeded.
class CSemaphoreLock {
 public:
  explicit CSemaphoreLock(CSemaphore& s) : s_(s), held_(s.Wait(kInfinite)) {}
  ~CSemaphoreLock() {
    if (held_) s_.Release();
  }
  CSemaphoreLock(const CSemaphoreLock&) = delete;
  CSemaphoreLock& operator=(const CSemaphoreLock&) = delete;

  bool held() const { return held_; }

 private:
  CSemaphore& s_;
  bool held_;
};

}  // namespace vx

namespace vx {

// A thread's body: runs once with the argument given to Start.
using ThreadFunction = void (*)(void* argument);

// One operating-system thread (Win32 _beginthreadex, POSIX threads
// elsewhere), started and joined without throwing. The object must stay in
// place while its thread runs; Join before destroying it.
class CThread {
 public:
  CThread() = default;
  ~CThread() { Join(); }
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the thread: 0, or 1 when the system starts none (or a thread
  // already runs on this object).
  Status Start(ThreadFunction function, void* argument);
  // Waits without limit for the thread to end, then closes it. Does nothing
  // without a thread.
  void Join();
  bool started() const { return started_; }

 private:
#if defined(_WIN32)
  static unsigned __stdcall Entry(void* self);
#else
  static void* Entry(void* self);
#endif

  ThreadFunction function_ = nullptr;
  void* argument_ = nullptr;
  std::uintptr_t handle_ = 0;
  bool started_ = false;
};

// Threads started through CThread whose body has not returned yet.
u32 LiveThreadCountForTesting();
// Test hook: the n-th thread start from now on (1-based) fails, and every
// later one while fail_all is set. n = 0 turns injection off.
void SetThreadStartFailureForTesting(long n, bool fail_all = false);

}  // namespace vx
