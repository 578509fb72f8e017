/*
 * Allocates, locks and frees memory blocks from two sources behind one record. NewMemBlock stores
 * in kind which source succeeded, and the lock, unlock and dispose calls branch on it. Host-buffer
 * blocks go through HostParams as it stands at each call, so they must be used and freed while a
 * host call is in progress.
 */
#include "MemBlock.h"

#include <new>

#include "EntryPoint.h"
#include "platform/hostapi/host_util.h"
#include "platform/hostapi/win_handle.h"

namespace {

int16_t AllocateHostBuffer(int32_t size, HostBufferID* id) {
  return HostAllocateBuffer(HostParams, size, id);
}

const MemBlockAllocators kRealAllocators{WinHandleNew, WinHandleLastError, AllocateHostBuffer};
const MemBlockAllocators* g_allocators = &kRealAllocators;

// A Windows handle of size bytes into block: 0 or the emulation's error.
int16_t TryWinHandle(MemBlock* block, int32_t size, int32_t kind) {
  block->handle = g_allocators->newWinHandle(size);
  if (!block->handle) {
    int16_t e = g_allocators->winHandleLastError();
    // A null handle with no error code set still counts as memory full, so a failure can never be
    // returned as success.
    return e != kHostNoError ? e : kHostMemoryFull;
  }
  block->kind = kind;
  return kHostNoError;
}

}  // namespace

void SetMemBlockAllocatorsForTest(const MemBlockAllocators* allocators) {
  // Only the pointer is kept, so the table must outlive its use. Locking and freeing are not
  // replaced.
  g_allocators = allocators ? allocators : &kRealAllocators;
}

int16_t NewMemBlock(int32_t size, MemBlock** out) {
  *out = nullptr;
  if (size < 0) return kHostMemoryFull;
  auto* block = new (std::nothrow) MemBlock;
  if (!block) return kHostMemoryFull;
  int16_t e = TryWinHandle(block, size, kBlockWinHandle);
  // Only memory-full moves on to the next source; any other error ends the search and is returned.
  if (e == kHostMemoryFull) {
    e = g_allocators->allocateHostBuffer(size, &block->buffer);
    if (e == kHostNoError)
      block->kind = kBlockHostBuffer;
    else
      block->buffer = nullptr;
    if (e == kHostMemoryFull) e = TryWinHandle(block, size, kBlockWinHandleAfterHost);
  }
  if (e != kHostNoError) {
    // Every attempt failed, so only the record itself needs freeing.
    delete block;
    return e;
  }
  *out = block;
  return kHostNoError;
}

uint8_t* LockMemBlock(MemBlock* block, bool moveHigh) {
  if (!block) return nullptr;
  switch (block->kind) {
    case kBlockWinHandle:
    case kBlockWinHandleAfterHost:
      return reinterpret_cast<uint8_t*>(WinHandleLock(block->handle, moveHigh));
    case kBlockHostBuffer:
      return reinterpret_cast<uint8_t*>(HostLockBuffer(HostParams, block->buffer, moveHigh));
    default:
      return nullptr;
  }
}

void UnlockMemBlock(MemBlock* block) {
  if (!block) return;
  if (block->kind == kBlockWinHandle || block->kind == kBlockWinHandleAfterHost)
    WinHandleUnlock(block->handle);
  else if (block->kind == kBlockHostBuffer)
    HostUnlockBuffer(HostParams, block->buffer);
}

void DisposeMemBlock(MemBlock* block) {
  if (!block) return;
  if (block->kind == kBlockWinHandle || block->kind == kBlockWinHandleAfterHost)
    WinHandleDispose(block->handle);
  else if (block->kind == kBlockHostBuffer)
    HostFreeBuffer(HostParams, block->buffer);
  delete block;
}
