/*
 * Allocates, resizes and frees handles made of two global memory blocks, a record and the data it
 * points to. Locking a handle just reads the pointer, and unlocking does nothing. New and SetSize
 * share one last-error variable, set to failure on entry and cleared only on success.
 */
#include "win_handle.h"

#include <windows.h>

namespace {

int16_t g_lastError = 0;

struct MasterRecord {
  char* data;
  int32_t size;
};
// 8 bytes of pointer, 4 of size and 4 of padding make 16 in a 64-bit build; 4 and 4 make 8 in a
// 32-bit one.
static_assert(sizeof(MasterRecord) == 2 * sizeof(void*));

MasterRecord* Record(HostHandle h) { return reinterpret_cast<MasterRecord*>(h); }

// Global memory of size bytes, locked; null on failure. A block of 0 bytes
// is allocated as 1 so that it can be locked.
char* AllocLocked(int32_t size) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size > 0 ? size : 1);
  if (!g) return nullptr;
  char* p = static_cast<char*>(GlobalLock(g));
  if (!p) GlobalFree(g);
  return p;
}

void FreeLocked(void* p) {
  if (!p) return;
  // Callers keep only the address, so the global handle is looked up from it.
  HGLOBAL g = GlobalHandle(p);
  GlobalUnlock(g);
  GlobalFree(g);
}

}  // namespace

HostHandle WinHandleNew(int32_t size) {
  g_lastError = kHostMemoryFull;
  if (size < 0) return nullptr;
  auto* rec = reinterpret_cast<MasterRecord*>(AllocLocked(sizeof(MasterRecord)));
  if (!rec) return nullptr;
  rec->data = AllocLocked(size);
  if (!rec->data) {
    FreeLocked(rec);
    return nullptr;
  }
  rec->size = size;
  g_lastError = kHostNoError;
  return reinterpret_cast<HostHandle>(rec);
}

void WinHandleDispose(HostHandle h) {
  if (!h) return;
  FreeLocked(Record(h)->data);
  FreeLocked(Record(h));
}

int32_t WinHandleGetSize(HostHandle h) { return h ? Record(h)->size : 0; }

int16_t WinHandleSetSize(HostHandle h, int32_t size) {
  g_lastError = kHostMemoryFull;
  if (!h || size < 0) return g_lastError;
  MasterRecord* rec = Record(h);
  HGLOBAL g = GlobalHandle(rec->data);
  GlobalUnlock(g);
  HGLOBAL resized = GlobalReAlloc(g, size > 0 ? size : 1, GMEM_MOVEABLE | GMEM_ZEROINIT);
  // A failed GlobalReAlloc leaves the old block intact, so that one is locked again and the record
  // keeps its old size.
  char* data = static_cast<char*>(GlobalLock(resized ? resized : g));
  if (!resized || !data) {
    rec->data = data;
    return g_lastError;
  }
  rec->data = data;
  rec->size = size;
  g_lastError = kHostNoError;
  return kHostNoError;
}

char* WinHandleLock(HostHandle h, bool /*moveHigh*/) { return h ? Record(h)->data : nullptr; }

void WinHandleUnlock(HostHandle /*h*/) {}

int16_t WinHandleLastError() { return g_lastError; }
