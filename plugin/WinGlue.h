// Windows files, handles, fixed-point numbers, the built-in system palette and
// small scoped holders.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "platform/hostapi/host_api.h"

// Files. OpenFileByName opens an existing file named by file_ref's
// length-prefixed full path with the access asked for (sharing reads) and
// returns 0 or the Windows error; *out is INVALID_HANDLE_VALUE on failure.
DWORD OpenFileByName(const FileSpec& file_ref, DWORD access, HANDLE* out);
void CloseFileHandle(HANDLE file);
// The file's size; false when Windows cannot tell it.
bool GetFileLength(HANDLE file, uint64_t* size);
// Mode 0 moves to offset from the start; other modes do nothing. False when
// the move fails.
bool SetFilePosition(HANDLE file, int mode, uint32_t offset);
// Reads *count bytes; *count becomes the number read. False when Windows
// reports a failure (a short read at the end of the file is not one).
bool ReadFileBytes(HANDLE file, int32_t* count, void* buffer);
// Writes *count bytes; *count becomes the number written. False unless all
// were written.
bool WriteFileBytes(HANDLE file, int32_t* count, const void* buffer);

// A file handle closed on destruction.
class ScopedFile {
 public:
  ScopedFile() = default;
  explicit ScopedFile(HANDLE h) : h_(h) {}
  ~ScopedFile() { Close(); }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { Close(); return &h_; }
  void Close();

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Windows handles (the host handle emulation); failures are reported and
// thrown with the emulation's error.
HostHandle NewWinHandle(int32_t size);
void SetWinHandleSize(HostHandle h, int32_t size);

// A Windows handle owned for a scope: allocated with NewWinHandle or adopted.
class OwnedHandle {
 public:
  explicit OwnedHandle(int32_t size) : h_(NewWinHandle(size)) {}
  explicit OwnedHandle(HostHandle adopted) : h_(adopted) {}
  ~OwnedHandle();
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HostHandle get() const { return h_; }
  HostHandle release() { HostHandle h = h_; h_ = nullptr; return h; }

 private:
  HostHandle h_;
};

// A Windows handle locked for a scope.
class HandleLock {
 public:
  explicit HandleLock(HostHandle h);
  ~HandleLock();
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;
  char* data() const { return data_; }

 private:
  HostHandle h_;
  char* data_;
};

// 16.16 fixed point: DoubleToFixed, FixedToDouble.
#include "ValueConversions.h"

// The system palette of the module's "WINDOWS_SYSTEM" resource.
struct SystemPalette {
  int16_t highestIndex;  // 255
  struct Entry {
    int16_t index;
    uint16_t red, green, blue;
  } entries[256];
};
// The palette; a missing or short resource is reported and thrown.
std::unique_ptr<SystemPalette> LoadSystemPalette();
void FreeSystemPalette(std::unique_ptr<SystemPalette> palette);

// The intersection of a 16-bit rectangle and a Windows one. Returns false.
bool IntersectRect16(const HostRect16& a, const RECT& b, RECT* out);

// A module resource in a new host handle (null when absent).
void ReadHostResource(const char* type, int id, HostHandle* out);

// file_ref = volume, directory 0, path as the length-prefixed name. False, and
// file_ref untouched, when the path is longer than 255 characters: a cut name
// could name another file.
bool PathToFileSpec(int16_t volume, const char* path, FileSpec* file_ref);
// The zero-terminated path of a file reference.
void FileSpecToPath(const FileSpec& file_ref, char path[256]);
