// Host handles emulated on Windows global memory. A handle is the address of a
// two-word master record: word 0 is the address of the data, word 1 the data's
// size in bytes. Record and data are movable, zero-filled global memory; the
// data stay locked while the handle lives, so word 0 is always valid.
#pragma once

#include <cstdint>

#include "host_api.h"

// A new zero-filled handle of size bytes; null on failure (the last error is
// then -108).
HostHandle WinHandleNew(int32_t size);
// Frees the data and the master record; a null handle is ignored.
void WinHandleDispose(HostHandle h);
// The data's size in bytes; 0 for a null handle.
int32_t WinHandleGetSize(HostHandle h);
// Resizes, keeping the contents (new bytes are zero); the data may move and
// word 0 is updated. 0, or -108 with the handle unchanged.
int16_t WinHandleSetSize(HostHandle h, int32_t size);
// The data's address (the data are always locked); null for a null handle.
char* WinHandleLock(HostHandle h, bool moveHigh);
void WinHandleUnlock(HostHandle h);
// Result of the last New or SetSize: 0 or -108.
int16_t WinHandleLastError();
