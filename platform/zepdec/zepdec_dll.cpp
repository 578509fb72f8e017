// ZEPDEC_32.dll: the stand-in ZEP decoder library. Ordinals 1 to 34, exported
// by ordinal only (ZEPDEC_32.def); every function takes 32-bit arguments that
// the caller removes and returns a signed 16-bit status. Each call can be
// logged to the file named by ZEPDEC_LOG, and ZEPDEC_FAIL makes chosen
// ordinals fail (README.md).
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zep_decoder.h"
#include "zepdec.h"

using vx::zep::Decoder;
using vx::zep::Status;

namespace {

// The table has a fixed size: with 256 instances live, the next create answers kNoMemory.
constexpr int kMaxInstances = 256;
// Guards g_live. An SRW lock is not recursive, so code that holds it must not call Find, which
// takes it again.
SRWLOCK g_lock = SRWLOCK_INIT;
// A null entry is a free slot. ZEPDEC_1 fills slots and ZEPDEC_2 empties them.
Decoder* g_live[kMaxInstances] = {};

// Holds the table lock for the enclosing scope, so early returns such as the one in Find release
// it too. A copy would release the lock twice, hence the deleted copies.
class LockGuard {
 public:
  LockGuard() { AcquireSRWLockExclusive(&g_lock); }
  ~LockGuard() { ReleaseSRWLockExclusive(&g_lock); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
};

// The instance of a handle, or null when the handle is not a live one.
Decoder* Find(uint32_t handle) {
  LockGuard lock;
  // The handle is compared as a number and not dereferenced, so 0 or an unknown value just finds
  // nothing.
  for (Decoder* d : g_live)
    if (d && reinterpret_cast<uintptr_t>(d) == handle) return d;
  return nullptr;
}

// Appends one line to the call log.
void Log(const char* format, ...) {
  char path[MAX_PATH];
  // The variable is read again for each line. The result is 0 when it is unset and the required
  // size when the buffer is too small; in both cases nothing is logged.
  const DWORD n = GetEnvironmentVariableA("ZEPDEC_LOG", path, sizeof path);
  if (n == 0 || n >= sizeof path) return;
  char line[256];
  va_list args;
  va_start(args, format);
  // Two bytes are held back for the line end. vsnprintf returns the length the full text would
  // have had, so a cut line must be clamped to the 253 characters really stored; CR and LF then go
  // to positions 253 and 254.
  int len = std::vsnprintf(line, sizeof line - 2, format, args);
  va_end(args);
  if (len < 0) return;
  if (len > static_cast<int>(sizeof line) - 3) len = sizeof line - 3;
  line[len++] = '\r';
  line[len++] = '\n';
  // Opened for appending, created if absent, and closed again after one write, so no handle is
  // kept between calls. Sharing lets others read or append meanwhile. A failure here is silent and
  // does not change the status of the logged call.
  HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, line, static_cast<DWORD>(len), &written, nullptr);
  CloseHandle(f);
}

// ZEPDEC_FAIL="14:-1,4:-3": the status forced on an ordinal, or 0.
int16_t ForcedStatus(int ordinal) {
  // For ordinal 4 and "14:-1,4:-3" the first pair gives 14 and -1, which does not match; the scan
  // steps over the comma, reads 4 and -3, and returns -3. The first matching pair wins.
  char forced[256];
  const DWORD n = GetEnvironmentVariableA("ZEPDEC_FAIL", forced, sizeof forced);
  if (n == 0 || n >= sizeof forced) return 0;
  const char* p = forced;
  while (*p) {
    char* end = nullptr;
    const long ord = std::strtol(p, &end, 10);
    // A malformed pair ends the scan, but pairs before it have already had their chance to match.
    if (end == p || *end != ':') return 0;
    p = end + 1;
    const long status = std::strtol(p, &end, 10);
    if (end == p) return 0;
    // Only negative 16-bit values count, which leaves 0 free to mean that nothing is forced.
    if (ord == ordinal && status >= -32768 && status < 0) return static_cast<int16_t>(status);
    p = *end == ',' ? end + 1 : end;
  }
  return 0;
}

// One status path for every ordinal: the forced failure, else the call.
template <typename F>
int16_t Run(int ordinal, F&& call) {
  // Checked before the call, so a forced failure has no side effects: a forced ordinal 2 leaves
  // the instance live, and a forced ordinal 1 does not write the handle.
  if (const int16_t forced = ForcedStatus(ordinal)) {
    Log("ord=%d status=%d forced", ordinal, forced);
    return forced;
  }
  return call();
}

// Looks the handle up before the call, so the ordinals built on it need no handle check of their
// own. A forced status wins even over a bad handle.
template <typename F>
int16_t WithDecoder(int ordinal, uint32_t handle, F&& call) {
  // The return type is spelled out because the lambda returns both a Status and an int16_t, which
  // cannot be deduced as one type.
  return Run(ordinal, [&]() -> int16_t {
    Decoder* d = Find(handle);
    if (!d) {
      Log("ord=%d status=%d", ordinal, vx::zep::kBadHandle);
      return vx::zep::kBadHandle;
    }
    return call(*d);
  });
}

// The handle is not looked at, so even a bad one gets kUnsupported.
int16_t NotSupported(int ordinal) {
  return Run(ordinal, [&]() -> int16_t {
    Log("ord=%d status=%d", ordinal, vx::zep::kUnsupported);
    return vx::zep::kUnsupported;
  });
}

}  // namespace

// Exported by ordinal through ZEPDEC_32.def only.
#define ZEP_EXPORT extern "C" int16_t ZEPDEC_CALL

ZEP_EXPORT ZEPDEC_1(uint32_t* handle) {
  return Run(1, [&]() -> int16_t {
    Status s = vx::zep::kOk;
    if (!handle) {
      s = vx::zep::kBadArgument;
    } else {
      *handle = 0;
      // nothrow turns a failed allocation into a null pointer, reported as kNoMemory, instead of
      // an exception leaving a C function.
      auto* d = new (std::nothrow) Decoder;
      LockGuard lock;
      int slot = 0;
      while (slot < kMaxInstances && g_live[slot]) ++slot;
      // Covers a failed allocation and a full table alike; deleting null does nothing. The handle
      // was zeroed above, so the caller sees 0 after either.
      if (!d || slot == kMaxInstances) {
        delete d;
        s = vx::zep::kNoMemory;
      } else {
        g_live[slot] = d;
        *handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d));
      }
    }
    Log("ord=1 status=%d", s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_2(uint32_t handle) {
  return WithDecoder(2, handle, [&](Decoder& d) -> int16_t {
    {
      // The slot is cleared before the delete, so from then on Find cannot return an instance that
      // is being destroyed.
      LockGuard lock;
      for (Decoder*& live : g_live)
        if (live == &d) live = nullptr;
    }
    delete &d;
    Log("ord=2 status=0");
    return vx::zep::kOk;
  });
}

ZEP_EXPORT ZEPDEC_3(uint32_t handle, const uint8_t* data, uint32_t bytes) {
  return WithDecoder(3, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.SetInput(data, bytes);
    Log("ord=3 bytes=%u status=%d", bytes, s);
    return s;
  });
}

// Ends decoding but leaves the handle live; only ordinal 2 removes the instance.
ZEP_EXPORT ZEPDEC_4(uint32_t handle) {
  return WithDecoder(4, handle, [&](Decoder& d) -> int16_t {
    d.End();
    Log("ord=4 status=0");
    return vx::zep::kOk;
  });
}

ZEP_EXPORT ZEPDEC_5(uint32_t, uint32_t, uint32_t) { return NotSupported(5); }
ZEP_EXPORT ZEPDEC_6(uint32_t) { return NotSupported(6); }
ZEP_EXPORT ZEPDEC_7(uint32_t, uint32_t) { return NotSupported(7); }
ZEP_EXPORT ZEPDEC_8(uint32_t, uint32_t) { return NotSupported(8); }

ZEP_EXPORT ZEPDEC_9(uint32_t handle, int32_t* width, int32_t* height, int32_t* bits) {
  return WithDecoder(9, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.GetImageSize(width, height, bits);
    // The results are read for the log only on kOk, since after a failure the pointers may be
    // null. Ordinals 10 and 18 do the same.
    Log("ord=9 width=%d height=%d status=%d", s ? 0 : *width, s ? 0 : *height, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_10(uint32_t handle, int32_t* width, int32_t* height) {
  return WithDecoder(10, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.GetRasterSize(width, height);
    Log("ord=10 width=%d height=%d status=%d", s ? 0 : *width, s ? 0 : *height, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_11(uint32_t handle, int32_t width, int32_t height) {
  return WithDecoder(11, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.SetOutputSize(width, height);
    Log("ord=11 width=%d height=%d status=%d", width, height, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_12(uint32_t, void*, void*, void*, void*, void*) { return NotSupported(12); }

ZEP_EXPORT ZEPDEC_13(uint32_t handle, int32_t code, int32_t a, int32_t b, int32_t c, int32_t z) {
  return WithDecoder(13, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.SetOutputFormat(code, a, b, c, z);
    Log("ord=13 values=%d,%d,%d,%d,%d status=%d", code, a, b, c, z, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_14(uint32_t handle, uint8_t* buffer, int32_t x, int32_t y, int32_t width,
                     int32_t height, int32_t row_bytes) {
  return WithDecoder(14, handle, [&](Decoder& d) -> int16_t {
    // Find has released the table lock by now, so a progress callback that calls another ordinal
    // does not block on it.
    const Status s = d.DecodeRegion(buffer, x, y, width, height, row_bytes);
    Log("ord=14 x=%d y=%d width=%d height=%d rowbytes=%d status=%d", x, y, width, height,
        row_bytes, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_15(uint32_t, uint32_t) { return NotSupported(15); }
ZEP_EXPORT ZEPDEC_16(uint32_t, void*, void*, void*, void*) { return NotSupported(16); }

ZEP_EXPORT ZEPDEC_17(uint32_t handle, vx::zep::ProgressFn callback, uint32_t value) {
  return WithDecoder(17, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.SetProgressCallback(callback, value);
    // The log records whether a callback was given, not its address.
    Log("ord=17 callback=%d value=%u status=%d", callback ? 1 : 0, value, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_18(uint32_t handle, int32_t* width, int32_t* height) {
  return WithDecoder(18, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.GetOutputSize(width, height);
    Log("ord=18 width=%d height=%d status=%d", s ? 0 : *width, s ? 0 : *height, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_19(uint32_t, void*, void*, void*, void*) { return NotSupported(19); }

// The last value is named e because d is the decoder inside the lambda.
ZEP_EXPORT ZEPDEC_20(uint32_t handle, int32_t a, int32_t b, int32_t c, int32_t e) {
  return WithDecoder(20, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.SetPaletteOrder(a, b, c, e);
    Log("ord=20 values=%d,%d,%d,%d status=%d", a, b, c, e, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_21(uint32_t, uint32_t) { return NotSupported(21); }
ZEP_EXPORT ZEPDEC_22(uint32_t, uint32_t) { return NotSupported(22); }

ZEP_EXPORT ZEPDEC_23(uint32_t handle, uint8_t* palette) {
  return WithDecoder(23, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.ReadPalette(palette);
    Log("ord=23 status=%d", s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_24(uint32_t handle, const uint8_t* palette, const uint8_t* flags,
                     int32_t count) {
  return WithDecoder(24, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.SetPaletteMap(palette, flags, count);
    // Only the first flag is logged, or -1 when there are no flags.
    Log("ord=24 flag=%d count=%d status=%d", flags ? flags[0] : -1, count, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_25(uint32_t, uint32_t) { return NotSupported(25); }
ZEP_EXPORT ZEPDEC_26(uint32_t, uint32_t) { return NotSupported(26); }
ZEP_EXPORT ZEPDEC_27(void*, void*) { return NotSupported(27); }

ZEP_EXPORT ZEPDEC_28(const uint8_t* data, uint32_t bytes, uint8_t* flag) {
  return Run(28, [&]() -> int16_t {
    Status s = vx::zep::kBadArgument;
    bool is_zep = false;
    // Null data is accepted with a length of 0 and gives flag 0 with kOk, as the probe tests the
    // length before it reads. Null data with a length, or a null flag, is kBadArgument and writes
    // nothing.
    if (flag && (data || !bytes)) {
      s = vx::zep::ProbeMagic(data, data ? bytes : 0, &is_zep);
      *flag = is_zep ? 1 : 0;
    }
    Log("ord=28 bytes=%u flag=%d status=%d", bytes, is_zep ? 1 : 0, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_29(uint32_t handle, const uint8_t* data, uint32_t bytes, int32_t* state,
                     uint32_t* needed) {
  return WithDecoder(29, handle, [&](Decoder& d) -> int16_t {
    const Status s = d.ParseHeader(data, bytes, state, needed);
    // Either result pointer may be null here, whatever the status; the log then shows -1 for the
    // state and 0 for the needed count.
    Log("ord=29 bytes=%u state=%d needed=%u status=%d", bytes, state ? *state : -1,
        needed ? *needed : 0, s);
    return s;
  });
}

ZEP_EXPORT ZEPDEC_30(uint32_t, uint32_t) { return NotSupported(30); }
ZEP_EXPORT ZEPDEC_31(uint32_t, uint32_t) { return NotSupported(31); }
ZEP_EXPORT ZEPDEC_32(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t) {
  return NotSupported(32);
}
ZEP_EXPORT ZEPDEC_33(uint32_t) { return NotSupported(33); }
// The parameters have no names because nothing reads or writes through them.
ZEP_EXPORT ZEPDEC_34(uint32_t, uint32_t, void*, void*, void*, void*, void*, void*) {
  return NotSupported(34);
}
