/*
 * Wraps Windows file calls, the host handle emulation and the palette resource. The file functions
 * answer with an error code or a bool and leave raising to the caller, whereas NewWinHandle,
 * SetWinHandleSize and LoadSystemPalette raise through RaiseError. A byte count goes in and comes
 * out through one variable, so it must be set again before each transfer. A path travels in a
 * FileSpec, built by PathToFileSpec and unpacked by FileSpecToPath before the file is opened.
 */
#include "WinGlue.h"

#include <cmath>
#include <cstring>

#include "CException.h"
#include "EntryPoint.h"
#include "platform/hostapi/host_util.h"
#include "platform/hostapi/win_handle.h"

namespace {
constexpr int32_t kLineNewWinHandle = 113;
constexpr int32_t kLineSetWinHandleSize = 123;
constexpr int32_t kLineSystemPalette = 211;

constexpr size_t kSystemPaletteBytes = 256 * 6;
}  // namespace

DWORD OpenFileByName(const FileSpec& file_ref, DWORD access, HANDLE* out) {
  char path[256];
  FileSpecToPath(file_ref, path);
  *out = CreateFileA(path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
  return *out == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
}

// Both null and INVALID_HANDLE_VALUE count as no file, so a handle from a failed open may be
// passed.
void CloseFileHandle(HANDLE file) {
  if (file && file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void ScopedFile::Close() {
  CloseFileHandle(h_);
  h_ = INVALID_HANDLE_VALUE;
}

bool GetFileLength(HANDLE file, uint64_t* size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(file, &n) || n.QuadPart < 0) {
    *size = 0;
    return false;
  }
  *size = static_cast<uint64_t>(n.QuadPart);
  return true;
}

bool SetFilePosition(HANDLE file, int mode, uint32_t offset) {
  if (mode != 0) return true;
  LARGE_INTEGER to;
  // The 64-bit field keeps an offset such as 3,000,000,000 positive, where a signed 32-bit one
  // would turn negative.
  to.QuadPart = offset;
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

bool ReadFileBytes(HANDLE file, int32_t* count, void* buffer) {
  DWORD done = 0;
  // A zero or negative count skips the call and succeeds with 0 bytes; cast to DWORD, a negative
  // one would ask for gigabytes.
  BOOL ok = *count > 0 ? ReadFile(file, buffer, static_cast<DWORD>(*count), &done, nullptr) : TRUE;
  *count = static_cast<int32_t>(done);
  return ok != 0;
}

bool WriteFileBytes(HANDLE file, int32_t* count, const void* buffer) {
  if (*count <= 0) {
    *count = 0;
    return true;
  }
  DWORD want = static_cast<DWORD>(*count);
  DWORD done = 0;
  BOOL ok = WriteFile(file, buffer, want, &done, nullptr);
  *count = static_cast<int32_t>(done);
  return ok && done == want;
}

HostHandle NewWinHandle(int32_t size) {
  HostHandle h = WinHandleNew(size);
  if (!h) {
    int16_t e = WinHandleLastError();
    // Falls back to out of memory when the emulation recorded no error, so a null handle is never
    // raised as "no error".
    RaiseError(e != kHostNoError ? e : int16_t{kErrOutOfMemory}, unit::kWinGlue, kLineNewWinHandle);
  }
  return h;
}

void SetWinHandleSize(HostHandle h, int32_t size) {
  int16_t e = WinHandleSetSize(h, size);
  if (e != kHostNoError) RaiseError(e, unit::kWinGlue, kLineSetWinHandleSize);
}

OwnedHandle::~OwnedHandle() { WinHandleDispose(h_); }

HandleLock::HandleLock(HostHandle h) : h_(h), data_(WinHandleLock(h, false)) {}

HandleLock::~HandleLock() {
  if (h_) WinHandleUnlock(h_);
}

std::unique_ptr<SystemPalette> LoadSystemPalette() {
  HMODULE m = static_cast<HMODULE>(ModuleInstance());
  HRSRC r = m ? FindResourceA(m, "WINDOWS_SYSTEM", MAKEINTRESOURCEA(10) /* RT_RCDATA */) : nullptr;
  HGLOBAL g = r ? LoadResource(m, r) : nullptr;
  const auto* bytes = g ? static_cast<const uint8_t*>(LockResource(g)) : nullptr;
  // A null from any step above ends here, and SizeofResource runs only once the resource is found.
  if (!bytes || SizeofResource(m, r) < kSystemPaletteBytes)
    RaiseError(kErrUnsupported, unit::kWinGlue, kLineSystemPalette);
  auto p = std::make_unique<SystemPalette>();
  p->highestIndex = 255;
  for (int i = 0; i < 256; ++i) {
    p->entries[i].index = static_cast<int16_t>(i);
    // Entries are 6 bytes apart and the first byte of each pair is taken, unscaled: entry 2 reads
    // bytes 12, 14 and 16.
    p->entries[i].red = bytes[6 * i];
    p->entries[i].green = bytes[6 * i + 2];
    p->entries[i].blue = bytes[6 * i + 4];
  }
  return p;
}

void FreeSystemPalette(std::unique_ptr<SystemPalette> palette) { palette.reset(); }

bool IntersectRect16(const HostRect16& a, const RECT& b, RECT* out) {
  // Without overlap the edges cross: 0..10 against 20..30 gives left 20 and right 10.
  out->left = a.left > b.left ? a.left : b.left;
  out->top = a.top > b.top ? a.top : b.top;
  out->right = a.right < b.right ? a.right : b.right;
  out->bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  return false;
}

void ReadHostResource(const char* type, int id, HostHandle* out) {
  *out = HostReadResource(HostParams, ModuleInstance(), type, id);
}

bool PathToFileSpec(int16_t volume, const char* path, FileSpec* file_ref) {
  size_t n = std::strlen(path);
  if (n > 255) return false;
  file_ref->volume = volume;
  file_ref->directory = 0;
  file_ref->name[0] = static_cast<uint8_t>(n);
  std::memcpy(file_ref->name + 1, path, n);
  return true;
}

void FileSpecToPath(const FileSpec& file_ref, char path[256]) {
  // The length byte is at most 255, so the terminator lands at index 255 at the latest.
  std::memcpy(path, file_ref.name + 1, file_ref.name[0]);
  path[file_ref.name[0]] = '\0';
}
