/*
 * Wraps the host's callbacks so that most failures become exceptions carrying an error code and a
 * raise site. Everything works on the global HostParams, so these functions are usable only during
 * a host call. Check turns result codes into exceptions, while Reader and Writer verify the
 * descriptor suites before handing out their procedure tables. ScopedBlock owns memory for the
 * functions that allocate and may then fail, such as ReadWholeDataFork and ConvertToRGB.
 */
#include "PIUtil.h"

#include <windows.h>

#include <cstring>
#include <limits>
#include <utility>

#include "CException.h"
#include "EntryPoint.h"
#include "WinGlue.h"
#include "platform/hostapi/host_util.h"

namespace {

// Raise sites of this unit.
enum Line : int32_t {
  kLineBufferProcs = 53,
  kLineAdvanceStateProc = 60,
  kLineHandleProcs = 67,
  kLineAdvanceState = 74,
  kLineEmptyFork = 136,
  kLineNewHandle = 163,
  kLineSetHandleSize = 184,
  kLineAllocateBlock = 234,
  kLineCloseReader = 296,
  kLineCloseWriter = 309,
  kLineGetEnumerated = 340,
  kLinePutEnumerated = 350,
  kLineGetInteger = 358,
  kLineGetPinnedInteger = 368,
  kLinePutInteger = 377,
  kLineGetFloat = 385,
  kLineGetPinnedFloat = 395,
  kLinePutFloat = 405,
  kLineGetUnitFloat = 414,
  kLineGetPinnedUnitFloat = 428,
  kLinePutUnitFloat = 440,
  kLineGetBoolean = 448,
  kLinePutBoolean = 456,
  kLineGetText = 464,
  kLinePutText = 472,
  kLineGetAlias = 480,
  kLinePutAlias = 488,
  kLineGetClass = 496,
  kLinePutClass = 504,
  kLineGetSimpleReference = 511,
  kLinePutSimpleReference = 519,
  kLinePutObjectAndDispose = 536,
  kLinePutObject = 544,
  kLineGetCount = 552,
  kLinePutCount = 561,
  kLineGetString = 568,
  kLinePutString = 575,
  kLineDisplayPixels = 585,
  // Data-fork failures and limits.
  kLineRewind = 601,
  kLineForkSize = 602,
  kLineForkRead = 603,
  kLineForkWrite = 604,
  kLineForkTooLarge = 605,
  kLineDescriptorProcs = 606,
  kLineAppendHandle = 607,
  kLinePixelMapSize = 608,
};

// Any nonzero code raises, with the host's own code passed on unchanged.
void Check(int16_t result, int32_t line) {
  if (result != kHostNoError) RaiseError(result, unit::kPIUtil, line);
}

// Fetched anew on each use, because HostParams belongs to the call in progress and the file handle
// must not be kept across calls.
HANDLE DataFork() { return reinterpret_cast<HANDLE>(HostParams->dataFork); }

// The suites are tested at every fetch, before descriptorParameters is dereferenced, so a getter
// used without calling DescriptorAvailable first raises an error.
const ReadDescriptorProcs* Reader() {
  if (!DescriptorSuitesUsable(HostParams)) RaiseError(kErrMissingHostProcs, unit::kPIUtil, kLineDescriptorProcs);
  return HostParams->descriptorParameters->readDescriptorProcs;
}

const WriteDescriptorProcs* Writer() {
  if (!DescriptorSuitesUsable(HostParams)) RaiseError(kErrMissingHostProcs, unit::kPIUtil, kLineDescriptorProcs);
  return HostParams->descriptorParameters->writeDescriptorProcs;
}

}  // namespace

void RequireBufferProcs() {
  if (!BufferSuiteUsable(HostParams)) RaiseError(kErrMissingHostProcs, unit::kPIUtil, kLineBufferProcs);
}

void RequireAdvanceState() {
  if (!AdvanceStateUsable(HostParams))
    RaiseError(kErrMissingHostProcs, unit::kPIUtil, kLineAdvanceStateProc);
}

void RequireHandleProcs() {
  if (!HandleSuiteUsable(HostParams)) RaiseError(kErrMissingHostProcs, unit::kPIUtil, kLineHandleProcs);
}

// Raises at the first missing suite, so the order decides which one is named when several are
// absent.
void CheckHostProcs() {
  RequireBufferProcs();
  RequireAdvanceState();
  RequireHandleProcs();
}

void AdvanceState() {
  RequireAdvanceState();
  Check(HostParams->advanceState(), kLineAdvanceState);
}

// The callback is optional; a host without it can never request an abort.
bool TestAbort() { return HostParams->abortProc && HostParams->abortProc() != 0; }

// Also optional: without the callback, progress is simply not shown and the work goes on.
void UpdateProgress(int32_t done, int32_t total) {
  if (HostParams->progressProc) HostParams->progressProc(done, total);
}

void ProcessEvent(void* event) {
  if (HostParams->processEvent) HostParams->processEvent(event);
}

// Unlike the progress and event callbacks this one is required, since skipping it would leave the
// caller believing the pixels had been drawn.
void DisplayPixels(const PSPixelMap& source, const HostRect32& srcRect, int32_t dstRow, int32_t dstCol,
                   void* deviceContext) {
  if (!HostParams->displayPixels) RaiseError(kErrMissingHostProcs, unit::kPIUtil, kLineDisplayPixels);
  Check(HostParams->displayPixels(&source, &srcRect, dstRow, dstCol, deviceContext), kLineDisplayPixels);
}

void RewindDataFork() {
  if (!SetFilePosition(DataFork(), 0, 0)) RaiseError(kErrFileIO, unit::kPIUtil, kLineRewind);
}

uint32_t GetDataForkSize() {
  uint64_t n = 0;
  if (!GetFileLength(DataFork(), &n)) RaiseError(kErrFileIO, unit::kPIUtil, kLineForkSize);
  // Sizes are passed on as int32_t, so a fork above 2147483647 bytes is refused here. This check
  // is what makes the signed casts in ReadWholeDataFork lossless.
  if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    RaiseError(kErrOutOfMemory, unit::kPIUtil, kLineForkTooLarge);
  return static_cast<uint32_t>(n);
}

void ReadDataFork(int32_t count, void* buffer) {
  int32_t n = count;
  // A short read is an error too: asking for 512 bytes with 100 left raises. Use ReadDataForkUpTo
  // where the end of the file may come early.
  if (!ReadFileBytes(DataFork(), &n, buffer) || n != count)
    RaiseError(kErrFileIO, unit::kPIUtil, kLineForkRead);
}

// On entry *count is the number of bytes wanted, on return the number read. Fewer bytes do not
// raise, so the caller must look at *count.
void ReadDataForkUpTo(int32_t* count, void* buffer) {
  if (!ReadFileBytes(DataFork(), count, buffer)) RaiseError(kErrFileIO, unit::kPIUtil, kLineForkRead);
}

void WriteDataFork(int32_t count, const void* buffer) {
  int32_t n = count;
  if (!WriteFileBytes(DataFork(), &n, buffer)) RaiseError(kErrFileIO, unit::kPIUtil, kLineForkWrite);
}

WholeFile ReadWholeDataFork() {
  RewindDataFork();
  uint32_t size = GetDataForkSize();
  // An empty fork is rejected as not our file before anything is allocated.
  if (size == 0) RaiseError(kErrNotOurFile, unit::kPIUtil, kLineEmptyFork);
  // Held in a scope object so that a failing read frees the block while the exception unwinds.
  ScopedBlock block(static_cast<int32_t>(size), true);
  ReadDataFork(static_cast<int32_t>(size), block.data());
  // The address must be taken before release(), which clears data_. The block is handed over still
  // locked, so data stays valid, and the receiver has to unlock and free it.
  WholeFile f{nullptr, block.data(), size};
  f.block = block.release();
  return f;
}

// Never returns null: failure raises, so callers can use the handle without a test. They own it
// and release it with DisposePIHandle.
HostHandle NewPIHandle(int32_t size) {
  HostHandle h = HostNewHandle(HostParams, size);
  if (!h) RaiseError(kErrOutOfMemory, unit::kPIUtil, kLineNewHandle);
  return h;
}

void DisposePIHandle(HostHandle h) { HostDisposeHandle(HostParams, h); }

int32_t GetPIHandleSize(HostHandle h) { return HostGetHandleSize(HostParams, h); }

void SetPIHandleSize(HostHandle h, int32_t size) {
  Check(HostSetHandleSize(HostParams, h, size), kLineSetHandleSize);
}

char* LockPIHandle(HostHandle h, bool moveHigh) { return HostLockHandle(HostParams, h, moveHigh); }

void UnlockPIHandle(HostHandle h) { HostUnlockHandle(HostParams, h); }

HostHandle PStringToPIHandle(const uint8_t* pstring) {
  HostHandle h = HostPStringToHandle(HostParams, pstring);
  if (!h) RaiseError(kErrOutOfMemory, unit::kPIUtil, kLineNewHandle);
  return h;
}

void PIHandleToPString(HostHandle h, uint8_t out[256]) { HostHandleToPString(HostParams, h, out); }

void AppendPIHandle(HostHandle dst, HostHandle src) {
  Check(HostAppendHandle(HostParams, dst, src), kLineAppendHandle);
}

// Turns NewMemBlock's code into an exception; the returned block is not null and is not yet
// locked.
MemBlock* AllocateBlock(int32_t size) {
  MemBlock* block = nullptr;
  int16_t e = NewMemBlock(size, &block);
  if (e != kHostNoError) RaiseError(e, unit::kPIUtil, kLineAllocateBlock);
  return block;
}

void FreeBlock(MemBlock* block) { DisposeMemBlock(block); }

uint8_t* LockBlock(MemBlock* block, bool moveHigh) { return LockMemBlock(block, moveHigh); }

void UnlockBlock(MemBlock* block) { UnlockMemBlock(block); }

// If the allocation raises, the object was never constructed and there is nothing to release.
// Otherwise the block stays locked for as long as this object owns it.
ScopedBlock::ScopedBlock(int32_t size, bool moveHigh) : block_(AllocateBlock(size)) {
  data_ = LockBlock(block_, moveHigh);
}

ScopedBlock::ScopedBlock(ScopedBlock&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), data_(std::exchange(other.data_, nullptr)) {}

ScopedBlock& ScopedBlock::operator=(ScopedBlock&& other) noexcept {
  // Without this test a self-assignment would free the block in Reset and then keep nothing.
  if (this != &other) {
    Reset();
    block_ = std::exchange(other.block_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

// Gives up ownership without unlocking or freeing; the object is then empty and its Reset does
// nothing.
MemBlock* ScopedBlock::release() {
  data_ = nullptr;
  return std::exchange(block_, nullptr);
}

// Unlocks before freeing, then clears both members so that a second call is harmless.
void ScopedBlock::Reset() {
  if (block_) {
    UnlockBlock(block_);
    FreeBlock(block_);
  }
  block_ = nullptr;
  data_ = nullptr;
}

bool DescriptorAvailable() { return DescriptorSuitesUsable(HostParams); }

// Null is not raised as an error: callers take it to mean that there is no descriptor to read.
HostReadToken OpenReader(const uint32_t* keys) { return HostOpenReader(HostParams, keys); }

void CloseReader(HostReadToken token) { Check(HostCloseReader(HostParams, token), kLineCloseReader); }

HostWriteToken OpenWriter() { return HostOpenWriter(HostParams); }

void CloseWriter(HostWriteToken token) { Check(HostCloseWriter(HostParams, token), kLineCloseWriter); }

bool PlayDialogRequested() { return HostPlayDialogRequested(HostParams); }

bool GetKey(HostReadToken token, uint32_t* key, uint32_t* type, int32_t* flags) {
  // Returns false where the getters would raise, so a loop over the keys simply ends when there is
  // no token or no usable suite.
  if (!token || !DescriptorSuitesUsable(HostParams)) return false;
  return HostParams->descriptorParameters->readDescriptorProcs->getKeyProc(token, key, type, flags) != 0;
}

// Pattern for the getters below: the result starts at zero, the host fills it in, and Check raises
// before the return, so a failed read never yields a value.
uint32_t GetEnumerated(HostReadToken token) {
  uint32_t v = 0;
  Check(Reader()->getEnumeratedProc(token, &v), kLineGetEnumerated);
  return v;
}

int32_t GetInteger(HostReadToken token) {
  int32_t v = 0;
  Check(Reader()->getIntegerProc(token, &v), kLineGetInteger);
  return v;
}

int32_t GetPinnedInteger(HostReadToken token, int32_t min, int32_t max) {
  int32_t v = 0;
  Check(Reader()->getPinnedIntegerProc(token, min, max, &v), kLineGetPinnedInteger);
  return v;
}

double GetFloat(HostReadToken token) {
  double v = 0;
  Check(Reader()->getFloatProc(token, &v), kLineGetFloat);
  return v;
}

// The float limits go to the host by address, unlike the integer form; the addresses are those of
// this call's own parameters.
double GetPinnedFloat(HostReadToken token, double min, double max) {
  double v = 0;
  Check(Reader()->getPinnedFloatProc(token, &min, &max, &v), kLineGetPinnedFloat);
  return v;
}

// The value comes back in whatever unit the descriptor uses, without conversion. The caller must
// look at *unit, as 50 may be a percentage or a pixel count.
double GetUnitFloat(HostReadToken token, uint32_t* unit) {
  double v = 0;
  *unit = 0;
  Check(Reader()->getUnitFloatProc(token, unit, &v), kLineGetUnitFloat);
  return v;
}

double GetPinnedUnitFloat(HostReadToken token, double min, double max, uint32_t* unit) {
  double v = 0;
  *unit = 0;
  Check(Reader()->getPinnedUnitFloatProc(token, &min, &max, unit, &v), kLineGetPinnedUnitFloat);
  return v;
}

bool GetBoolean(HostReadToken token) {
  uint8_t v = 0;
  Check(Reader()->getBooleanProc(token, &v), kLineGetBoolean);
  return v != 0;
}

HostHandle GetText(HostReadToken token) {
  HostHandle h = nullptr;
  Check(Reader()->getTextProc(token, &h), kLineGetText);
  return h;
}

// The caller disposes of the returned handle, as TakePalettePath does in the open's descriptor
// code.
HostHandle GetAlias(HostReadToken token) {
  HostHandle h = nullptr;
  Check(Reader()->getAliasProc(token, &h), kLineGetAlias);
  return h;
}

uint32_t GetClass(HostReadToken token) {
  uint32_t v = 0;
  Check(Reader()->getClassProc(token, &v), kLineGetClass);
  return v;
}

void GetSimpleReference(HostReadToken token, void* reference) {
  Check(Reader()->getSimpleReferenceProc(token, reference), kLineGetSimpleReference);
}

uint32_t GetCount(HostReadToken token) {
  uint32_t v = 0;
  Check(Reader()->getCountProc(token, &v), kLineGetCount);
  return v;
}

void GetString(HostReadToken token, uint8_t out[256]) {
  // A zero length byte makes out a valid empty Pascal string even if the read fails.
  out[0] = 0;
  Check(Reader()->getStringProc(token, out), kLineGetString);
}

void PutEnumerated(HostWriteToken token, uint32_t key, uint32_t type, uint32_t value) {
  Check(Writer()->putEnumeratedProc(token, key, type, value), kLinePutEnumerated);
}

void PutInteger(HostWriteToken token, uint32_t key, int32_t value) {
  Check(Writer()->putIntegerProc(token, key, value), kLinePutInteger);
}

void PutFloat(HostWriteToken token, uint32_t key, double value) {
  Check(Writer()->putFloatProc(token, key, &value), kLinePutFloat);
}

void PutUnitFloat(HostWriteToken token, uint32_t key, uint32_t unit, double value) {
  Check(Writer()->putUnitFloatProc(token, key, unit, &value), kLinePutUnitFloat);
}

void PutBoolean(HostWriteToken token, uint32_t key, bool value) {
  Check(Writer()->putBooleanProc(token, key, value ? 1 : 0), kLinePutBoolean);
}

void PutText(HostWriteToken token, uint32_t key, HostHandle text) {
  Check(Writer()->putTextProc(token, key, text), kLinePutText);
}

// The alias handle still belongs to the caller afterwards; RecordReadDescriptor disposes of it
// whether or not this call throws.
void PutAlias(HostWriteToken token, uint32_t key, HostHandle alias) {
  Check(Writer()->putAliasProc(token, key, alias), kLinePutAlias);
}

void PutClass(HostWriteToken token, uint32_t key, uint32_t type) {
  Check(Writer()->putClassProc(token, key, type), kLinePutClass);
}

void PutSimpleReference(HostWriteToken token, uint32_t key, const void* reference) {
  Check(Writer()->putSimpleReferenceProc(token, key, reference), kLinePutSimpleReference);
}

void PutObject(HostWriteToken token, uint32_t key, uint32_t type, HostHandle object) {
  Check(Writer()->putObjectProc(token, key, type, object), kLinePutObject);
}

void PutObjectAndDispose(HostWriteToken token, uint32_t key, uint32_t type, HostHandle object) {
  int16_t r = Writer()->putObjectProc(token, key, type, object);
  // Disposed of before the result is checked, since Check may throw and the handle would then be
  // lost. With PutObject the handle remains the caller's.
  DisposePIHandle(object);
  Check(r, kLinePutObjectAndDispose);
}

void PutCount(HostWriteToken token, uint32_t key, uint32_t count) {
  Check(Writer()->putCountProc(token, key, count), kLinePutCount);
}

void PutString(HostWriteToken token, uint32_t key, const uint8_t* pstring) {
  Check(Writer()->putStringProc(token, key, pstring), kLinePutString);
}

void SetResolutionResource(HostHandle resources, int32_t size, double hRes, double vRes) {
  if (!resources || size <= 0) return;
  int32_t held = GetPIHandleSize(resources);
  // The patch may not run past the handle: a stated size of 100 with 60 bytes held is cut to 60.
  if (held < size) size = held;
  auto* p = reinterpret_cast<uint8_t*>(LockPIHandle(resources, false));
  // Nothing was locked in this case, so there is nothing to unlock.
  if (!p) return;
  PatchResolutionResource(p, static_cast<size_t>(size), DoubleToFixed(hRes), DoubleToFixed(vRes));
  UnlockPIHandle(resources);
}

// Builds a packed copy with 3 bytes per pixel and converts the source into it one pixel at a time.
// The map points into the block in out.pixels, so it is valid only while that block is owned.
OwnedPixelMap ConvertToRGB(const PSPixelMap& source) {
  OwnedPixelMap out;
  // Rows and columns are counted from 0 to bottom and right; top and left are not subtracted.
  // Negative edges count as 0.
  const int32_t rows = source.bounds.bottom > 0 ? source.bounds.bottom : 0;
  const int32_t cols = source.bounds.right > 0 ? source.bounds.right : 0;
  // Worked out in 64 bits: 30000 by 30000 pixels need 2700000000 bytes, which exceeds the int32_t
  // limit and raises instead of wrapping to a small allocation.
  const int64_t bytes = int64_t{rows} * cols * 3;
  if (bytes > std::numeric_limits<int32_t>::max())
    RaiseError(kErrOutOfMemory, unit::kPIUtil, kLinePixelMapSize);
  out.pixels = ScopedBlock(static_cast<int32_t>(bytes), true);
  out.map.version = source.version;
  out.map.bounds = source.bounds;
  out.map.imageMode = kModeRGBColor;
  out.map.rowBytes = cols * 3;
  out.map.colBytes = 3;
  out.map.planeBytes = 1;
  // Must follow the assignment to out.pixels, which supplies the address. Moving the result keeps
  // it valid, because only ownership of the block changes hands.
  out.map.baseAddr = out.pixels.data();

  int16_t space = -1;
  int components = 0;
  // The distance between one pixel's components: 1 for interleaved data, a whole plane for planar
  // data.
  int32_t step = source.planeBytes;
  switch (source.imageMode) {
    case kModeGrayScale:
    case kModeMultichannel:
      space = kSpaceGray, components = 1;
      break;
    case kModeRGBColor:
      space = kSpaceRGB, components = 3;
      break;
    case kModeCMYKColor:
      space = kSpaceCMYK, components = 4;
      break;
    case kModeLabColor:
      // Lab components are read from adjacent bytes, whatever planeBytes says.
      space = kSpaceLab, components = 3, step = 1;
      break;
    default:
      return out;
  }
  // Here, as for an image mode without a case above, the map is returned with its buffer allocated
  // but no pixels written.
  if (!HostParams->colorServices || !source.baseAddr) return out;
  const auto* base = static_cast<const uint8_t*>(source.baseAddr);
  uint8_t* target = out.pixels.data();
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      // With rowBytes 60 and colBytes 3, the pixel at x 2, y 1 starts at byte 60 + 6 = 66. The
      // 64-bit products keep large offsets from overflowing.
      const uint8_t* s = base + int64_t{y} * source.rowBytes + int64_t{x} * source.colBytes;
      // Started afresh for each pixel, because the call replaces the source components with the
      // result in the same array; unused components stay zero.
      ColorServicesInfo info{};
      info.infoSize = 36;
      info.selector = kColorSelectorConvert;
      info.sourceSpace = space;
      info.resultSpace = kSpaceRGB;
      for (int c = 0; c < components; ++c) info.colorComponents[c] = s[int64_t{c} * step];
      HostParams->colorServices(&info);
      // The target has no row padding, so its offset depends only on cols: with 20 columns, x 2, y
      // 1 gives (20 + 2) * 3 = 66.
      uint8_t* t = target + (int64_t{y} * cols + x) * 3;
      for (int c = 0; c < 3; ++c) t[c] = static_cast<uint8_t>(info.colorComponents[c]);
    }
  }
  return out;
}
