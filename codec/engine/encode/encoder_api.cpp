// The encoder's C operations: handle, record and size checks, then the
// encoder object.
#include "engine/api/handles.h"
#include "engine/encode/encoder.h"
#include "engine/vx_codec.h"

using vx::CEncoder;
using vx::EnterCall;

extern "C" {

// EnterCall resolves the handle to the encoder and checks the record before anything is read from
// it; a wrong handle is reported ahead of a wrong record size. The other operations here follow
// the same pattern.
CodecError OpenEncodeOutput(CodecHandle handle, const EncodeOutputParams* params) {
  CEncoder* e = nullptr;
  if (CodecError r = EnterCall(handle, params, &e); r != kCodecOk) return r;
  return e->OpenOutput(*params);
}

CodecError SetEncodeOptions(CodecHandle handle, const EncodeOptions* options) {
  CEncoder* e = nullptr;
  if (CodecError r = EnterCall(handle, options, &e); r != kCodecOk) return r;
  return e->SetOptions(*options);
}

CodecError BeginImage(CodecHandle handle, ImageSetup* setup) {
  CEncoder* e = nullptr;
  if (CodecError r = EnterCall(handle, setup, &e); r != kCodecOk) return r;
  return e->BeginImage(setup);
}

CodecError WritePixels(CodecHandle handle, EncodeStepParams* params) {
  CEncoder* e = nullptr;
  if (CodecError r = EnterCall(handle, params, &e); r != kCodecOk) return r;
  // Tested ahead of the encoder's own call-order checks, so null arrays give kCodecErrNullPointer
  // even when no output is open. Only the two arrays are tested, not the plane pointers in them.
  if (params->planes == nullptr || params->strides == nullptr) return kCodecErrNullPointer;
  return e->WritePixels(params);
}

CodecError AddItem(CodecHandle handle, const AddItemParams* params) {
  CEncoder* e = nullptr;
  if (CodecError r = EnterCall(handle, params, &e); r != kCodecOk) return r;
  return e->AddItem(*params);
}

CodecError GetOutputSize(CodecHandle handle, OutputSizeParams* params) {
  CEncoder* e = nullptr;
  if (CodecError r = EnterCall(handle, params, &e); r != kCodecOk) return r;
  // The record goes in as a pointer, because the size is written back into it.
  return e->GetOutputSize(params);
}

CodecError ReadOutput(CodecHandle handle, const ReadOutputParams* params) {
  CEncoder* e = nullptr;
  if (CodecError r = EnterCall(handle, params, &e); r != kCodecOk) return r;
  return e->ReadOutput(*params);
}

}  // extern "C"
