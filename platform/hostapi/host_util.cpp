/*
 * Wraps the host's callback suites so that callers pass the FormatRecord and need not test its
 * pointers themselves. The wrappers test their suite anew when called and keep nothing between
 * calls. The text, resource and append helpers are built on the handle wrappers, which choose
 * between the host's handle suite and the Windows emulation. A descriptor reader or writer is
 * opened, used through its token and then closed, and the close is what clears or replaces the
 * host's descriptor.
 */
#include "host_util.h"

#include <windows.h>

#include <cstring>

#include "win_handle.h"

bool BufferSuiteUsable(const FormatRecord* fr) {
  // A null record gives a null suite, which fails the first test below. Version and procedure
  // count are tested before the pointers, so entries past the end of a shorter table are not read.
  const BufferProcs* p = fr ? fr->bufferProcs : nullptr;
  return p && p->version >= kBufferProcsVersion && p->numProcs >= kBufferProcsCount &&
         p->allocateProc && p->lockProc && p->unlockProc && p->freeProc && p->spaceProc;
}

bool HandleSuiteUsable(const FormatRecord* fr) {
  const HandleProcs* p = fr ? fr->handleProcs : nullptr;
  return p && p->version >= kHandleProcsVersion && p->numProcs >= kHandleProcsCount && p->newProc &&
         p->disposeProc && p->getSizeProc && p->setSizeProc && p->lockProc && p->unlockProc;
}

bool AdvanceStateUsable(const FormatRecord* fr) { return fr && fr->advanceState; }

bool DescriptorSuitesUsable(const FormatRecord* fr) {
  const DescriptorParameters* d = fr ? fr->descriptorParameters : nullptr;
  // The version must match exactly here, while the buffer and handle suites accept newer ones.
  // Reader and writer are judged together, so a host with only one of them gets neither.
  if (!d || d->descriptorParametersVersion != kDescriptorParametersVersion) return false;
  const ReadDescriptorProcs* r = d->readDescriptorProcs;
  const WriteDescriptorProcs* w = d->writeDescriptorProcs;
  if (!r || r->version != kReadDescriptorProcsVersion || r->numProcs < kReadDescriptorProcsCount)
    return false;
  if (!w || w->version != kWriteDescriptorProcsVersion || w->numProcs < kWriteDescriptorProcsCount)
    return false;
  return r->openReadDescriptorProc && r->closeReadDescriptorProc && r->getKeyProc &&
         r->getIntegerProc && r->getFloatProc && r->getUnitFloatProc && r->getBooleanProc &&
         r->getTextProc && r->getAliasProc && r->getEnumeratedProc && r->getClassProc &&
         r->getSimpleReferenceProc && r->getObjectProc && r->getCountProc && r->getStringProc &&
         r->getPinnedIntegerProc && r->getPinnedFloatProc && r->getPinnedUnitFloatProc &&
         w->openWriteDescriptorProc && w->closeWriteDescriptorProc && w->putIntegerProc &&
         w->putFloatProc && w->putUnitFloatProc && w->putBooleanProc && w->putTextProc &&
         w->putAliasProc && w->putEnumeratedProc && w->putClassProc && w->putSimpleReferenceProc &&
         w->putObjectProc && w->putCountProc && w->putStringProc && w->putScopedClassProc &&
         w->putScopedObjectProc;
}

int16_t HostAllocateBuffer(const FormatRecord* fr, int32_t size, HostBufferID* id) {
  *id = nullptr;
  if (!BufferSuiteUsable(fr)) return kHostMemoryFull;
  int16_t r = fr->bufferProcs->allocateProc(size, id);
  // Cleared again in case the failed call stored something, so callers can test the id alone.
  if (r != kHostNoError) *id = nullptr;
  return r;
}

char* HostLockBuffer(const FormatRecord* fr, HostBufferID id, bool moveHigh) {
  if (!id || !BufferSuiteUsable(fr)) return nullptr;
  return fr->bufferProcs->lockProc(id, moveHigh);
}

void HostUnlockBuffer(const FormatRecord* fr, HostBufferID id) {
  if (id && BufferSuiteUsable(fr)) fr->bufferProcs->unlockProc(id);
}

void HostFreeBuffer(const FormatRecord* fr, HostBufferID id) {
  if (id && BufferSuiteUsable(fr)) fr->bufferProcs->freeProc(id);
}

HostHandle HostNewHandle(const FormatRecord* fr, int32_t size) {
  // The choice is made afresh in each handle call. A handle has to be used and disposed under the
  // same suite state it was created in, or it would reach the other allocator.
  if (HandleSuiteUsable(fr)) return fr->handleProcs->newProc(size);
  return WinHandleNew(size);
}

void HostDisposeHandle(const FormatRecord* fr, HostHandle h) {
  if (!h) return;
  if (HandleSuiteUsable(fr))
    fr->handleProcs->disposeProc(h);
  else
    WinHandleDispose(h);
}

int32_t HostGetHandleSize(const FormatRecord* fr, HostHandle h) {
  if (!h) return 0;
  return HandleSuiteUsable(fr) ? fr->handleProcs->getSizeProc(h) : WinHandleGetSize(h);
}

int16_t HostSetHandleSize(const FormatRecord* fr, HostHandle h, int32_t size) {
  return HandleSuiteUsable(fr) ? fr->handleProcs->setSizeProc(h, size) : WinHandleSetSize(h, size);
}

char* HostLockHandle(const FormatRecord* fr, HostHandle h, bool moveHigh) {
  if (!h) return nullptr;
  return HandleSuiteUsable(fr) ? fr->handleProcs->lockProc(h, moveHigh) : WinHandleLock(h, moveHigh);
}

void HostUnlockHandle(const FormatRecord* fr, HostHandle h) {
  if (!h) return;
  if (HandleSuiteUsable(fr))
    fr->handleProcs->unlockProc(h);
  else
    WinHandleUnlock(h);
}

void HostHandleToPString(const FormatRecord* fr, HostHandle h, uint8_t out[256]) {
  // Set first, so that a handle that cannot be locked yields an empty text.
  out[0] = 0;
  int32_t n = HostGetHandleSize(fr, h);
  const char* p = HostLockHandle(fr, h, false);
  if (!p) return;
  // 300 bytes are cut to 254, which with the length byte fill 255 of the 256 bytes. A negative
  // size becomes 0, as the cast to size_t would turn it into a huge count.
  if (n > 254) n = 254;
  if (n < 0) n = 0;
  std::memcpy(out + 1, p, static_cast<size_t>(n));
  out[0] = static_cast<uint8_t>(n);
  HostUnlockHandle(fr, h);
}

HostHandle HostPStringToHandle(const FormatRecord* fr, const uint8_t* pstring) {
  // The length byte becomes the handle's size and is not copied: 3, 'a', 'b', 'c' gives a handle
  // of 3 bytes.
  HostHandle h = HostNewHandle(fr, pstring[0]);
  char* p = HostLockHandle(fr, h, false);
  // Locking a null handle gives null and disposing one does nothing, so this one test covers a
  // failed allocation and a failed lock.
  if (!p) {
    HostDisposeHandle(fr, h);
    return nullptr;
  }
  std::memcpy(p, pstring + 1, pstring[0]);
  HostUnlockHandle(fr, h);
  return h;
}

HostHandle HostCStringToHandle(const FormatRecord* fr, const char* text) {
  size_t n = std::strlen(text);
  if (n > 0x7FFFFFFF) return nullptr;
  HostHandle h = HostNewHandle(fr, static_cast<int32_t>(n));
  char* p = HostLockHandle(fr, h, false);
  if (!p) {
    HostDisposeHandle(fr, h);
    return nullptr;
  }
  std::memcpy(p, text, n);
  HostUnlockHandle(fr, h);
  return h;
}

int16_t HostAppendHandle(const FormatRecord* fr, HostHandle dst, HostHandle src) {
  int32_t a = HostGetHandleSize(fr, dst);
  int32_t b = HostGetHandleSize(fr, src);
  // Subtracting b from the limit keeps the test itself from overflowing: a = 0x7FFFFFF0 and b =
  // 0x20 compare against 0x7FFFFFDF and are refused. A null src counts as 0 bytes and is accepted.
  if (!dst || a < 0 || b < 0 || a > 0x7FFFFFFF - b) return kHostMemoryFull;
  // Resizing may move the data, so both addresses are taken only afterwards. a still holds the old
  // size, which is where the new bytes begin.
  int16_t r = HostSetHandleSize(fr, dst, a + b);
  if (r != kHostNoError) return r;
  char* d = HostLockHandle(fr, dst, false);
  const char* s = HostLockHandle(fr, src, false);
  if (d && s && b > 0) std::memcpy(d + a, s, static_cast<size_t>(b));
  HostUnlockHandle(fr, src);
  HostUnlockHandle(fr, dst);
  return (d && (s || b == 0)) ? kHostNoError : kHostMemoryFull;
}

HostHandle HostReadResource(const FormatRecord* fr, void* module, const char* type, int id) {
  HMODULE m = static_cast<HMODULE>(module);
  HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(id), type);
  if (!r) return nullptr;
  DWORD n = SizeofResource(m, r);
  HGLOBAL g = LoadResource(m, r);
  // LockResource gives an address inside the loaded module and needs no matching unlock.
  const void* bytes = g ? LockResource(g) : nullptr;
  if (!bytes || n > 0x7FFFFFFF) return nullptr;
  HostHandle h = HostNewHandle(fr, static_cast<int32_t>(n));
  char* p = HostLockHandle(fr, h, false);
  if (!p) {
    HostDisposeHandle(fr, h);
    return nullptr;
  }
  std::memcpy(p, bytes, n);
  HostUnlockHandle(fr, h);
  return h;
}

HostReadToken HostOpenReader(const FormatRecord* fr, const uint32_t* keys) {
  if (!DescriptorSuitesUsable(fr)) return nullptr;
  DescriptorParameters* d = fr->descriptorParameters;
  return d->readDescriptorProcs->openReadDescriptorProc(d->descriptor, keys);
}

int16_t HostCloseReader(const FormatRecord* fr, HostReadToken token) {
  if (!token || !DescriptorSuitesUsable(fr)) return kHostNoError;
  DescriptorParameters* d = fr->descriptorParameters;
  int16_t r = d->readDescriptorProcs->closeReadDescriptorProc(token);
  // Runs after the close, whatever its result, and the pointer is then cleared so that the
  // disposed handle is not used again.
  HostDisposeHandle(fr, d->descriptor);
  d->descriptor = nullptr;
  return r;
}

HostWriteToken HostOpenWriter(const FormatRecord* fr) {
  if (!DescriptorSuitesUsable(fr)) return nullptr;
  return fr->descriptorParameters->writeDescriptorProcs->openWriteDescriptorProc();
}

int16_t HostCloseWriter(const FormatRecord* fr, HostWriteToken token) {
  if (!token || !DescriptorSuitesUsable(fr)) return kHostNoError;
  DescriptorParameters* d = fr->descriptorParameters;
  // Stays null if the close stores nothing, and the record then ends up without a descriptor.
  HostHandle created = nullptr;
  int16_t r = d->writeDescriptorProcs->closeWriteDescriptorProc(token, &created);
  HostDisposeHandle(fr, d->descriptor);
  d->descriptor = created;
  d->recordInfo = 0;
  return r;
}

bool HostPlayDialogRequested(const FormatRecord* fr) {
  return fr && fr->descriptorParameters && fr->descriptorParameters->playInfo == kPlayDialogDisplay;
}
