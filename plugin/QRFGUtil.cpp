/*
 * Recognises native files and decodes them through the codec glue. A probe reads a growing head of
 * the data fork, tests the signature once, then opens the bytes gathered so far until the decoder
 * can describe image 0; a separate check turns the filled result into an error. A decode takes one
 * decoder from opened bytes through setup to repeated steps, writing into the caller's buffer or a
 * block made here. Requests and results carry the state, and errors leave as exceptions after
 * cleanup.
 */
#include "QRFGUtil.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "CException.h"
#include "Interface.h"
#include "PIUtil.h"

namespace {

constexpr int32_t kLineFormatOfMode = 231;
constexpr int32_t kLineDecodeCanceled = 359;
constexpr int32_t kLineNewerVersionItem = 606;
constexpr int32_t kLineNotNative = 683;
constexpr int32_t kLineNewer = 687;
constexpr int32_t kLineImageTooLarge = 701;
constexpr int32_t kLineTooManyChannels = 702;

constexpr uint32_t kFirstRead = 10240;
constexpr uint32_t kNextRead = 2048;
constexpr uint32_t kDescribeFrom = 1024;
constexpr uint32_t kMaxExtraChannels = 16;

// Each byte is widened before its shift: as a plain int, 0x80 << 24 would reach the sign bit.
uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

NativeProbe ProbeNativeData(const void* data, uint32_t size) {
  try {
    return {GlueProbeSignature(data, size), false};
  } catch (const CException& e) {
    // The codec signals a newer format by an error, which becomes an answer here: native, but
    // newer. Other codes pass on.
    if (e.Code() == kCodecErrNewerVersion) return {true, true};
    throw;
  }
}

bool IsNativeData(const void* data, uint32_t size) { return ProbeNativeData(data, size).isNative; }

void CheckNativeVersion(CQRFGDecoder& decoder, NativeProbeResult* result) {
  decoder.GetFileInfo(&result->fileInfo);
  // An item of another size counts as absent, so hasVersionItem keeps the 0 that ProbeNativeFile
  // set.
  if (decoder.GetItemSizeByKey(kVersionItemKey) == sizeof result->versionItem) {
    decoder.ReadItemByKey(kVersionItemKey, result->versionItem);
    result->hasVersionItem = 1;
    // Bytes 4 to 7 hold the version, high byte first; WriteStart leaves them zero.
    if (LoadBE32(result->versionItem + 4) != 0)
      RaiseError(kErrNewerVersion, unit::kQRFGUtil, kLineNewerVersionItem);
  }
  result->image = ImageDescription{};
  result->image.image_index = 0;
  decoder.GetImageDescription(&result->image);
}

void ProbeNativeFile(NativeProbeResult* result) {
  result->isNative = 0;
  result->newerVersion = 0;
  result->hasVersionItem = 0;
  RewindDataFork();
  result->fileLength = GetDataForkSize();
  if (result->fileLength <= 4) return;
  std::vector<uint8_t> head;
  std::unique_ptr<CQRFGDecoder> decoder;
  bool described = false;
  // A 13,000-byte file would be read as 10,240, 2,048 and 712 bytes, but the loop stops as soon as
  // the decoder has described the image.
  while (head.size() < result->fileLength) {
    uint32_t want = head.empty() ? kFirstRead : kNextRead;
    uint32_t left = result->fileLength - static_cast<uint32_t>(head.size());
    int32_t n = static_cast<int32_t>(want < left ? want : left);
    size_t at = head.size();
    head.resize(at + static_cast<size_t>(n));
    // n goes in as the bytes wanted and comes back as the bytes read; the second resize drops the
    // unfilled tail.
    ReadDataForkUpTo(&n, head.data() + at);
    head.resize(at + static_cast<size_t>(n));
    if (at == 0) {
      NativeProbe p = ProbeNativeData(head.data(), static_cast<uint32_t>(head.size()));
      result->isNative = p.isNative;
      result->newerVersion = p.newer;
      if (!p.isNative || p.newer) return;
    }
    // A read of nothing also ends the loop, or a fork shorter than its stated length would keep it
    // running for ever.
    bool whole = head.size() >= result->fileLength || n == 0;
    if (!described && (head.size() >= kDescribeFrom || whole)) {
      if (!decoder) decoder = std::make_unique<CQRFGDecoder>();
      MemoryInputParams in{};
      in.byte_count = static_cast<uint32_t>(head.size());
      in.data = head.data();
      // Growing the vector can move its bytes, so each attempt passes the current pointer and
      // count to the same decoder.
      decoder->OpenMemory(&in);
      if (in.data_status == kDataDecodable || in.data_status == kDataComplete) {
        CheckNativeVersion(*decoder, result);
        described = true;
      }
    }
    if (described || whole) break;
  }
}

void CheckProbeResult(const NativeProbeResult& result) {
  if (!result.isNative) RaiseError(kErrNotOurFile, unit::kQRFGUtil, kLineNotNative);
  if (result.newerVersion) RaiseError(kErrNewerVersion, unit::kQRFGUtil, kLineNewer);
}

void RequireNativeFile() {
  NativeProbeResult r{};
  ProbeNativeFile(&r);
  CheckProbeResult(r);
}

uint32_t GetNativeHeadLength(const void* data, uint32_t size) {
  CQRFGDecoder decoder;
  MemoryInputParams in{};
  in.byte_count = size;
  in.data = data;
  decoder.OpenMemory(&in);
  return in.head_length;
}

void ReadFormatOf(uint32_t colorMode, bool fourByteRGB, int* code, int* colorChannels) {
  if (colorMode == kModeKeyRGB && fourByteRGB) {
    *code = 6;
    *colorChannels = 4;
    return;
  }
  const ColorModeInfo* m = FindColorMode(colorMode);
  if (!m) RaiseError(kErrNotOurFile, unit::kQRFGUtil, kLineFormatOfMode);
  *code = m->readFormatCode;
  *colorChannels = m->colorChannels;
}

void ReadItemToHandle(CQRFGDecoder& decoder, uint32_t key, HostHandle* handle, int32_t* size) {
  *handle = nullptr;
  *size = 0;
  uint32_t n = decoder.GetItemSizeByKey(key);
  if (n == 0) return;
  if (n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    RaiseError(kErrOutOfMemory, unit::kQRFGUtil, kLineImageTooLarge);
  HostHandle h = NewPIHandle(static_cast<int32_t>(n));
  // The out parameters stay null until the read succeeds, so a caller's own cleanup cannot dispose
  // this handle a second time.
  try {
    void* p = LockPIHandle(h, false);
    decoder.ReadItemByKey(key, p);
    UnlockPIHandle(h);
  } catch (...) {
    DisposePIHandle(h);
    throw;
  }
  *handle = h;
  *size = static_cast<int32_t>(n);
}

void DecodeNativeImage(NativeDecodeRequest* r) {
  WholeFile local{};
  bool allocatedPixels = false;
  try {
    // Without bytes from the caller, the data fork is checked and read whole; r->data then points
    // into local's block and is cleared again on the way out.
    if (!r->data) {
      RequireNativeFile();
      local = ReadWholeDataFork();
      r->data = local.data;
      r->size = local.size;
    }
    // Declared inside the try block so that it is destroyed before either path below frees the
    // file bytes it was opened on.
    CQRFGDecoder decoder;
    MemoryInputParams in{};
    in.byte_count = r->size;
    in.data = r->data;
    decoder.OpenMemory(&in);
    FileInfoParams info{};
    decoder.GetFileInfo(&info);
    if (r->wantMetadata) {
      ReadItemToHandle(decoder, FourCC("8BIM"), &r->resources, &r->resourcesSize);
      ReadItemToHandle(decoder, FourCC("iCCp"), &r->profile, &r->profileSize);
    }
    ImageDescription image{};
    image.image_index = 0;
    decoder.GetImageDescription(&image);
    if (image.extra_channels > kMaxExtraChannels)
      RaiseError(kErrNoColorMode, unit::kQRFGUtil, kLineTooManyChannels);
    // If either side is 0, both are replaced by the stored size.
    if (r->fullWidth == 0 || r->fullHeight == 0) {
      r->fullWidth = image.width;
      r->fullHeight = image.height;
    }
    int code = 0, colorChannels = 0;
    ReadFormatOf(r->colorMode, r->fourByteRGB, &code, &colorChannels);
    r->bytesPerPixel = colorChannels + static_cast<int32_t>(image.extra_channels);
    // An identity list for the extra channels; the limit checked above keeps extra_count within
    // it.
    uint32_t channels[kMaxExtraChannels];
    for (uint32_t i = 0; i < kMaxExtraChannels; ++i) channels[i] = i;
    uint8_t flags[256];
    std::memset(flags, r->colorMode == kModeKeyOptimal ? 2 : 1, sizeof flags);
    DecodeSetup setup{};
    setup.image_index = 0;
    setup.output_width = r->fullWidth;
    setup.output_height = r->fullHeight;
    bool region = r->regionWidth > 0 && r->regionHeight > 0;
    if (region) {
      setup.area_x = r->regionX;
      setup.area_y = r->regionY;
      setup.area_width = r->regionWidth;
      setup.area_height = r->regionHeight;
    }
    int32_t width = region ? r->regionWidth : r->fullWidth;
    int32_t height = region ? r->regionHeight : r->fullHeight;
    // The code is added to a fixed base: code 6 gives 0x2106.
    setup.pixel_format = 0x2100u + static_cast<uint32_t>(code);
    setup.extra_count = image.extra_channels;
    setup.channels = channels;
    setup.full_size = 1;
    uint32_t scale = 0;
    if (!ScaleMethodCodeOf(r->scaleMethod, &scale)) RaiseError(kErrNotOurFile, unit::kQRFGUtil, kLineFormatOfMode);
    setup.scale_method = scale;
    setup.band_mode = 0;
    if (IsIndexedMode(r->colorMode)) {
      setup.palette.count = 256;
      setup.palette.layout = 2;
      setup.palette.data = r->paletteTables;
      setup.palette.special_index = 0xFFFFFFFFu;
      setup.palette.flags = flags;
    }
    decoder.SetupDecode(&setup);
    // Rows are packed when the caller gives no stride: 1,000 pixels of 4 bytes make 4,000. The
    // product is formed in 64 bits so that an overflow can be seen.
    if (r->rowBytes == 0) {
      int64_t row = int64_t{width} * r->bytesPerPixel;
      if (row > std::numeric_limits<int32_t>::max()) RaiseError(kErrOutOfMemory, unit::kQRFGUtil, kLineImageTooLarge);
      r->rowBytes = static_cast<int32_t>(row);
    }
    // A caller's buffer is used as it is and must hold height times rowBytes bytes.
    if (!r->pixels) {
      int64_t bytes = int64_t{height} * r->rowBytes;
      if (bytes <= 0 || bytes > std::numeric_limits<int32_t>::max())
        RaiseError(kErrOutOfMemory, unit::kQRFGUtil, kLineImageTooLarge);
      r->pixelBlock = AllocateBlock(static_cast<int32_t>(bytes));
      allocatedPixels = true;
      r->pixels = LockBlock(r->pixelBlock, true);
    }
    void* planes[1] = {r->pixels};
    int32_t strides[1] = {r->rowBytes};
    // Each step works on the same whole buffer, and a positive done size marks the end. When there
    // is a callback, it is asked after each step whether to cancel.
    for (;;) {
      DecodeStepParams step{};
      step.planes = planes;
      step.strides = strides;
      step.step_mode = r->progress ? 0 : 2;
      decoder.DecodeStep(&step);
      if (r->progress && r->progress(static_cast<int32_t>(step.progress)))
        RaiseError(kErrUserCanceled, unit::kQRFGUtil, kLineDecodeCanceled);
      if (step.done_width > 0 && step.done_height > 0) break;
    }
    decoder.CloseSource();
  } catch (...) {
    // Nothing made here outlives the failure.
    DisposePIHandle(r->resources);
    DisposePIHandle(r->profile);
    r->resources = r->profile = nullptr;
    r->resourcesSize = r->profileSize = 0;
    // Only a block made here is freed; a caller's buffer stays with the caller.
    if (allocatedPixels) {
      FreeBlock(r->pixelBlock);
      r->pixelBlock = nullptr;
      r->pixels = nullptr;
    }
    if (local.block) {
      FreeBlock(local.block);
      r->data = nullptr;
      r->size = 0;
    }
    throw;
  }
  // The bytes were read here, so the request must not keep a pointer to the freed block.
  if (local.block) {
    FreeBlock(local.block);
    r->data = nullptr;
    r->size = 0;
  }
}
