// The live handles of the C interface. A CodecHandle names a slot of one
// process-wide table (slot index and generation, mixed with a fixed mask), so
// a value that never came from a create call, a destroyed handle or a handle
// of the other kind is recognised without being dereferenced. Lookups take
// no lock; create and destroy claim and free slots with atomic operations.
#pragma once

#include "engine/api/error_map.h"
#include "engine/vx_codec.h"
#include "imagemodel/alloc.h"
#include "imagemodel/types.h"

namespace vx {

// A 32-bit tag of four characters, the first in the most significant byte.
constexpr u32 FourCC(char a, char b, char c, char d) {
  return (static_cast<u32>(static_cast<u8>(a)) << 24) | (static_cast<u32>(static_cast<u8>(b)) << 16) |
         (static_cast<u32>(static_cast<u8>(c)) << 8) | static_cast<u32>(static_cast<u8>(d));
}

inline constexpr u32 kDecoderTag = FourCC('D', 'E', 'C', 'O');
inline constexpr u32 kEncoderTag = FourCC('E', 'N', 'C', 'O');

// Base of the decoder and encoder objects: an open flag (1 while the handle
// is live) and the type tag written by the derived constructor.
class CCodecHandle {
 public:
  CCodecHandle() = default;
  CCodecHandle(const CCodecHandle&) = delete;
  CCodecHandle& operator=(const CCodecHandle&) = delete;
  virtual ~CCodecHandle();

  u32 open_flag() const { return open_flag_; }
  u32 tag() const { return tag_; }

 protected:
  friend CodecError RegisterHandle(CCodecHandle* object, CodecHandle* out);
  friend CodecError DestroyHandle(CodecHandle handle, u32 tag);

  u32 open_flag_ = 0;
  u32 tag_ = 0;
};

// Enters a constructed and initialised object in the table, sets its open
// flag and writes its handle: 0, or -18004 when every slot is taken (the
// caller still owns the object then and *out is untouched).
CodecError RegisterHandle(CCodecHandle* object, CodecHandle* out);
// The live object of that handle and tag, or null.
CCodecHandle* CheckHandle(CodecHandle handle, u32 tag);
// Removes the handle from the table and deletes its object: 0, or -18001.
CodecError DestroyHandle(CodecHandle handle, u32 tag);

// Creates and registers a handle object: -18000 for a null out pointer,
// -18004 when memory or slots run out, else the mapped status of the
// object's initialisation (the object is deleted on every failure).
template <typename T>
CodecError CreateHandleOf(CodecHandle* out) {
  if (out == nullptr) return kCodecErrNullPointer;
  T* object = New<T>();
  if (object == nullptr) return kCodecErrOutOfMemory;
  const Status s = object->Initialise();
  if (s.failed()) {
    delete object;
    return MapErrorCode(s);
  }
  const CodecError e = RegisterHandle(object, out);
  if (e != kCodecOk) delete object;
  return e;
}

// T names its tag as T::kTag.
template <typename T>
T* CheckHandleAs(CodecHandle handle) {
  return static_cast<T*>(CheckHandle(handle, T::kTag));
}

// The record test of every record operation: -18000 for a null record,
// -18014 for a size word other than sizeof(R), else 0.
template <typename R>
CodecError CheckRecord(const R* record) {
  if (record == nullptr) return kCodecErrNullPointer;
  if (record->size != sizeof(R)) return kCodecErrBadRecordSize;
  return kCodecOk;
}

// The opening of every record operation, in the interface's order: handle
// (-18001), null record (-18000), size (-18014). On 0, *object is set.
template <typename T, typename R>
CodecError EnterCall(CodecHandle handle, const R* record, T** object) {
  T* o = CheckHandleAs<T>(handle);
  if (o == nullptr) return kCodecErrBadHandle;
  const CodecError e = CheckRecord(record);
  if (e != kCodecOk) return e;
  *object = o;
  return kCodecOk;
}

// Test hooks: live handles in the table, and a smaller table size
// (0 = the full table).
u32 LiveHandleCountForTesting();
void SetHandleLimitForTesting(u32 slots);

}  // namespace vx
