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
