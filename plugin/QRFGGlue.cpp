/*
 * Wraps the codec library's decoder and encoder handles in two classes whose methods throw when a
 * call fails. A method's record goes through Sized, which stamps its size, then to the matching
 * library function, and the result goes to Check. Constructors create the handle and destructors
 * destroy it. On top of the plain calls, the decoder finds items by key, and GlueProbeSignature
 * tests bytes without a handle.
 */
#include "QRFGGlue.h"

#include "CException.h"

namespace {

// Fixed, distinct numbers passed to RaiseError as the raise line. They do not follow the positions
// of the calls in the source, so editing the code does not change what an error shows.
enum Line : int32_t {
  kLineDestroyDecoder = 34,
  kLineDecodeStep = 48,
  kLineCloseSource = 61,
  kLineGetPaletteSize = 75,
  kLineReadPalette = 89,
  kLineGetChannelSizes = 103,
  kLineReadRawChannels = 117,
  kLineGetItemInfo = 131,
  kLineReadItem = 154,
  kLineGetFileInfo = 176,
  kLineGetImageDescription = 200,
  kLineCreateDecoder = 235,
  kLineOpenMemory = 253,
  kLineSetupDecode = 305,
  kLineProbeSignature = 319,
  kLineDestroyEncoder = 338,
  kLineWritePixels = 352,
  kLineGetOutputSize = 366,
  kLineReadOutput = 380,
  kLineCreateEncoder = 394,
  kLineOpenEncodeOutput = 412,
  kLineBeginImage = 426,
  kLineAddItem = 440,
  kLineSetEncodeOptions = 454,
};

#if defined(_WIN32) && !defined(_WIN64)
// The records as the 32-bit module passes them.
static_assert(sizeof(DecodeStepParams) == 52 && sizeof(PaletteSizeParams) == 12 &&
              sizeof(ReadPaletteParams) == 20 && sizeof(ChannelSizesParams) == 12 &&
              sizeof(RawChannelsParams) == 12 && sizeof(ItemInfoParams) == 20 &&
              sizeof(ReadItemParams) == 16 && sizeof(FileInfoParams) == 24 &&
              sizeof(ImageDescription) == 60 && sizeof(MemoryInputParams) == 20 &&
              sizeof(DecodeSetup) == 100 && sizeof(EncodeStepParams) == 36 &&
              sizeof(OutputSizeParams) == 8 && sizeof(ReadOutputParams) == 12 &&
              sizeof(EncodeOutputParams) == 12 && sizeof(ImageSetup) == 84 &&
              sizeof(AddItemParams) == 20 && sizeof(EncodeOptions) == 16);
#endif

// The codec's code is thrown as it is, without an offset, and must fit 16 bits. There is no silent
// path here: a failure that reaches Check is reported.
void Check(CodecError result, int32_t line) {
  if (result != kCodecOk) RaiseError(static_cast<int16_t>(result), unit::kQRFGGlue, line);
}

// Fills the size field just before the call, so callers need not set it. It returns the same
// pointer to fit inside the argument list; p must not be null.
template <typename Record>
Record* Sized(Record* p) {
  p->size = sizeof(Record);
  return p;
}

}  // namespace

CQRFGDecoder::CQRFGDecoder() { Check(::CreateDecoder(&handle_), kLineCreateDecoder); }

CQRFGDecoder::~CQRFGDecoder() {
  // A destructor cannot pass a failure on; destroying a live handle does not fail.
  (void)::DestroyDecoder(handle_);
}

// The leading :: is needed: inside the class the bare name would find this member instead of the
// library function.
void CQRFGDecoder::OpenMemory(MemoryInputParams* p) { Check(::OpenMemory(handle_, Sized(p)), kLineOpenMemory); }
void CQRFGDecoder::GetFileInfo(FileInfoParams* p) { Check(::GetFileInfo(handle_, Sized(p)), kLineGetFileInfo); }
void CQRFGDecoder::GetPaletteSize(PaletteSizeParams* p) {
  Check(::GetPaletteSize(handle_, Sized(p)), kLineGetPaletteSize);
}
void CQRFGDecoder::ReadPalette(ReadPaletteParams* p) { Check(::ReadPalette(handle_, Sized(p)), kLineReadPalette); }
void CQRFGDecoder::GetImageDescription(ImageDescription* p) {
  Check(::GetImageDescription(handle_, Sized(p)), kLineGetImageDescription);
}
void CQRFGDecoder::GetItemInfo(ItemInfoParams* p) { Check(::GetItemInfo(handle_, Sized(p)), kLineGetItemInfo); }
void CQRFGDecoder::ReadItem(ReadItemParams* p) { Check(::ReadItem(handle_, Sized(p)), kLineReadItem); }
void CQRFGDecoder::GetChannelSizes(ChannelSizesParams* p) {
  Check(::GetChannelSizes(handle_, Sized(p)), kLineGetChannelSizes);
}
void CQRFGDecoder::ReadRawChannels(RawChannelsParams* p) {
  Check(::ReadRawChannels(handle_, Sized(p)), kLineReadRawChannels);
}
void CQRFGDecoder::SetupDecode(DecodeSetup* p) { Check(::SetupDecode(handle_, Sized(p)), kLineSetupDecode); }
void CQRFGDecoder::DecodeStep(DecodeStepParams* p) { Check(::DecodeStep(handle_, Sized(p)), kLineDecodeStep); }
void CQRFGDecoder::CloseSource() { Check(::CloseSource(handle_), kLineCloseSource); }

// Walks the items in order and returns the index of the first match, so a duplicate key further on
// is not seen. A key held by the third item gives 2 after one GetFileInfo and three GetItemInfo
// calls. A library failure throws; -1 means only that the key is absent.
int32_t CQRFGDecoder::FindItemByKey(uint32_t key) {
  FileInfoParams info{};
  GetFileInfo(&info);
  for (uint32_t i = 0; i < info.item_count; ++i) {
    ItemInfoParams item{};
    // The same -1 is used when sizing and reading by key, so the index found here refers to the
    // same list there.
    item.image_index = -1;
    item.item_index = i;
    GetItemInfo(&item);
    if (item.key == key) return static_cast<int32_t>(i);
  }
  return -1;
}

// An absent key and an empty item both give 0; use FindItemByKey to tell them apart.
uint32_t CQRFGDecoder::GetItemSizeByKey(uint32_t key) {
  int32_t i = FindItemByKey(key);
  // Tested before the cast below, which would turn -1 into 4294967295.
  if (i < 0) return 0;
  ItemInfoParams item{};
  item.image_index = -1;
  item.item_index = static_cast<uint32_t>(i);
  GetItemInfo(&item);
  return item.byte_count;
}

// No length is passed, so the buffer must hold at least GetItemSizeByKey(key) bytes. Each by-key
// call searches afresh.
void CQRFGDecoder::ReadItemByKey(uint32_t key, void* buffer) {
  int32_t i = FindItemByKey(key);
  // A missing key leaves the buffer untouched and gives the caller no sign of it.
  if (i < 0) return;
  ReadItemParams r{};
  r.image_index = -1;
  r.item_index = static_cast<uint32_t>(i);
  r.buffer = buffer;
  ReadItem(&r);
}

CQRFGEncoder::CQRFGEncoder() { Check(::CreateEncoder(&handle_), kLineCreateEncoder); }

// The result is dropped because throwing from a destructor would terminate the program.
CQRFGEncoder::~CQRFGEncoder() { (void)::DestroyEncoder(handle_); }

void CQRFGEncoder::OpenOutput(EncodeOutputParams* p) {
  Check(::OpenEncodeOutput(handle_, Sized(p)), kLineOpenEncodeOutput);
}
void CQRFGEncoder::AddItem(AddItemParams* p) { Check(::AddItem(handle_, Sized(p)), kLineAddItem); }
void CQRFGEncoder::SetOptions(EncodeOptions* p) {
  Check(::SetEncodeOptions(handle_, Sized(p)), kLineSetEncodeOptions);
}
void CQRFGEncoder::BeginImage(ImageSetup* p) { Check(::BeginImage(handle_, Sized(p)), kLineBeginImage); }
void CQRFGEncoder::WritePixels(EncodeStepParams* p) {
  Check(::WritePixels(handle_, Sized(p)), kLineWritePixels);
}
void CQRFGEncoder::GetOutputSize(OutputSizeParams* p) {
  Check(::GetOutputSize(handle_, Sized(p)), kLineGetOutputSize);
}
void CQRFGEncoder::ReadOutput(ReadOutputParams* p) { Check(::ReadOutput(handle_, Sized(p)), kLineReadOutput); }

// Needs no decoder, so a file can be tested before one is created.
bool GlueProbeSignature(const void* data, uint32_t size) {
  int isNative = 0;
  CodecError r = ::ProbeSignature(data, size, &isNative);
  // A mismatch, or too few bytes to tell (a file of 5 to 7 bytes), is "not native".
  if (r == kCodecErrBadData || r == kCodecErrReadPastEnd) return false;
  // Other failures are reported and thrown, so false never hides them.
  Check(r, kLineProbeSignature);
  return isNative != 0;
}
