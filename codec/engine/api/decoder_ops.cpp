// The decoder operations of the C interface: handle and record tests, then
// the decoder object's member.
#include "engine/api/error_map.h"
#include "engine/api/handles.h"
#include "engine/decode/decoder.h"
#include "engine/vx_codec.h"
#include "format/container/locked_container.h"

namespace vx {
namespace {

// Forwards a record operation to its decoder member. EnterCall refuses a bad handle first, then a
// null record, then a wrong size word, and sets d on success, so op runs only with a decoder and a
// record that passed all three tests. R is deduced from both record and op, so pairing a record
// with the wrong member does not compile.
template <typename R>
CodecError Call(CodecHandle handle, R* record, CodecError (CDecoder::*op)(R*)) {
  CDecoder* d = nullptr;
  const CodecError e = EnterCall(handle, record, &d);
  return e != kCodecOk ? e : (d->*op)(record);
}

}  // namespace
}  // namespace vx

using vx::CDecoder;

extern "C" {

CodecError CreateDecoder(CodecHandle* out) { return vx::CreateHandleOf<CDecoder>(out); }
// The tag makes an encoder's handle fail here with kCodecErrBadHandle, even while that encoder is
// alive.
CodecError DestroyDecoder(CodecHandle handle) { return vx::DestroyHandle(handle, vx::kDecoderTag); }

// Needs no handle. The result is cleared before the null tests, so a null data pointer still
// leaves is_native at 0. The first 4 bytes of a native file give kCodecErrReadPastEnd, while 4
// foreign bytes give kCodecErrBadData.
CodecError ProbeSignature(const void* data, uint32_t byte_count, int* is_native) {
  if (is_native != nullptr) *is_native = 0;
  if (data == nullptr || is_native == nullptr) return kCodecErrNullPointer;
  vx::CMemoryStream stream(const_cast<void*>(data), byte_count);
  const vx::Status s = vx::CheckFileMagic(&stream);
  if (s.ok()) *is_native = 1;
  return vx::MapErrorCode(s);
}

CodecError OpenMemory(CodecHandle h, MemoryInputParams* p) { return vx::Call(h, p, &CDecoder::OpenMemory); }

// There is no record to test, so this goes round Call and checks the handle itself.
CodecError StartIncrementalInput(CodecHandle h) {
  CDecoder* d = vx::CheckHandleAs<CDecoder>(h);
  return d == nullptr ? kCodecErrBadHandle : d->StartIncrementalInput();
}

CodecError AppendData(CodecHandle h, MemoryInputParams* p) { return vx::Call(h, p, &CDecoder::AppendData); }
CodecError GetFileInfo(CodecHandle h, FileInfoParams* p) { return vx::Call(h, p, &CDecoder::GetFileInfo); }
CodecError GetImageDescription(CodecHandle h, ImageDescription* p) {
  return vx::Call(h, p, &CDecoder::GetImageDescription);
}
CodecError CheckOutputSize(CodecHandle h, OutputSizeQuery* p) { return vx::Call(h, p, &CDecoder::CheckOutputSize); }
CodecError GetPaletteSize(CodecHandle h, PaletteSizeParams* p) { return vx::Call(h, p, &CDecoder::GetPaletteSize); }
CodecError ReadPalette(CodecHandle h, ReadPaletteParams* p) { return vx::Call(h, p, &CDecoder::ReadPalette); }
CodecError GetChannelSizes(CodecHandle h, ChannelSizesParams* p) {
  return vx::Call(h, p, &CDecoder::GetChannelSizes);
}
CodecError ReadRawChannels(CodecHandle h, RawChannelsParams* p) {
  return vx::Call(h, p, &CDecoder::ReadRawChannels);
}
CodecError CountKeyedItems(CodecHandle h, CountKeyedItemsParams* p) {
  return vx::Call(h, p, &CDecoder::CountKeyedItems);
}
CodecError FindKeyedItems(CodecHandle h, FindKeyedItemsParams* p) { return vx::Call(h, p, &CDecoder::FindKeyedItems); }
CodecError GetItemInfo(CodecHandle h, ItemInfoParams* p) { return vx::Call(h, p, &CDecoder::GetItemInfo); }
CodecError ReadItem(CodecHandle h, ReadItemParams* p) { return vx::Call(h, p, &CDecoder::ReadItem); }
CodecError SetupDecode(CodecHandle h, DecodeSetup* p) { return vx::Call(h, p, &CDecoder::SetupDecode); }
CodecError DecodeStep(CodecHandle h, DecodeStepParams* p) { return vx::Call(h, p, &CDecoder::DecodeStep); }

// Closing twice in a row is allowed: the second call returns kCodecOk as well.
CodecError CloseSource(CodecHandle h) {
  CDecoder* d = vx::CheckHandleAs<CDecoder>(h);
  return d == nullptr ? kCodecErrBadHandle : d->CloseSource();
}

}  // extern "C"
