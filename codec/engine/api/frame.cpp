// Creation and destruction of encoder handles (the decoder's are with the
// decoder operations, so that a module using only the decoder holds none of
// the encoder).
#include "engine/api/handles.h"
#include "engine/encode/encoder.h"
#include "engine/vx_codec.h"

extern "C" {

CodecError CreateEncoder(CodecHandle* out) { return vx::CreateHandleOf<vx::CEncoder>(out); }
CodecError DestroyEncoder(CodecHandle handle) { return vx::DestroyHandle(handle, vx::kEncoderTag); }

}  // extern "C"
