// The plug-in's memory block: a Windows handle (first choice), else a host
// buffer, else a Windows handle again. The record operations return codes;
// the throwing forms are in PIUtil.h.
#pragma once

#include <cstdint>

#include "platform/hostapi/host_api.h"

enum MemBlockKind : int32_t {
  kBlockNone = 0,
  kBlockWinHandleAfterHost = 1,  // a Windows handle taken after the host refused
  kBlockHostBuffer = 2,
  kBlockWinHandle = 3,
};

struct MemBlock {
  HostHandle handle = nullptr;    // kinds 1 and 3
  HostBufferID buffer = nullptr;  // kind 2
  int32_t kind = kBlockNone;
};

// Makes a record and allocates size bytes: 0 and the record in *out, else the
// failure code with *out null.
int16_t NewMemBlock(int32_t size, MemBlock** out);
// The block's address; null for an unallocated block.
uint8_t* LockMemBlock(MemBlock* block, bool moveHigh);
void UnlockMemBlock(MemBlock* block);
// Frees the memory and the record; a null block is ignored.
void DisposeMemBlock(MemBlock* block);

// Test seam: the allocators NewMemBlock tries, in its order. A test replaces
// them to reach each kind; null restores the real ones.
struct MemBlockAllocators {
  HostHandle (*newWinHandle)(int32_t size);
  int16_t (*winHandleLastError)();
  int16_t (*allocateHostBuffer)(int32_t size, HostBufferID* id);
};
void SetMemBlockAllocatorsForTest(const MemBlockAllocators* allocators);
