// Creation and destruction of decoder and encoder handles.
#include "engine/api/error_map.h"
#include "engine/api/handles.h"
#include "engine/decode/decoder.h"
#include "engine/encode/encoder.h"
#include "engine/vx_codec.h"
#include "imagemodel/alloc.h"

namespace vx {
namespace {

template <typename T>
CodecError CreateHandle(CodecHandle* out) {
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

}  // namespace
}  // namespace vx

extern "C" {

CodecError CreateDecoder(CodecHandle* out) { return vx::CreateHandle<vx::CDecoder>(out); }
CodecError DestroyDecoder(CodecHandle handle) { return vx::DestroyHandle(handle, vx::kDecoderTag); }
CodecError CreateEncoder(CodecHandle* out) { return vx::CreateHandle<vx::CEncoder>(out); }
CodecError DestroyEncoder(CodecHandle handle) { return vx::DestroyHandle(handle, vx::kEncoderTag); }

}  // extern "C"
