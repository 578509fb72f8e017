/*
 * Finds out whether the data fork holds a ZEP file and how large its image is, and decodes it into
 * memory. ProbeZEP reads just enough of the fork to fill a ZEPFileInfo, and ValidateZEPInfo turns
 * that verdict into an error. DecodeZEP settles the output size, region, pixel format and buffer
 * in that order, since each depends on the one before, and then runs the library. While the
 * library runs, ZEPProgressCallback parks an exception in gCallbackFailure, which DecodeZEP clears
 * beforehand and raises afterwards.
 */
#include "ZEPUtil.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "CException.h"
#include "PIUtil.h"
#include "platform/hostapi/host_api.h"

namespace {

constexpr uint32_t kKeyRGB = FourCC("vx2r");
constexpr uint32_t kKeyOptimal = FourCC("vx2o");
constexpr uint32_t kKeySystem = FourCC("vx2y");
constexpr uint32_t kKeyCustom = FourCC("vx2c");
constexpr uint32_t kKeyGray = FourCC("vx2g");
constexpr int16_t kErrBadOutputMode = -18006;

// A failure met inside the progress callback, raised once the library returns.
std::exception_ptr gCallbackFailure;

void RaiseCallbackFailure() {
  if (!gCallbackFailure) return;
  std::exception_ptr failure = gCallbackFailure;
  // Emptied before the throw, so that the failure cannot surface again in the next decode.
  gCallbackFailure = nullptr;
  std::rethrow_exception(failure);
}

int32_t TruncToInt32(double v) {
  // The range is tested first because casting an out-of-range double is undefined; NaN fails both
  // comparisons and gives 0.
  return v >= -2147483648.0 && v < 2147483648.0 ? static_cast<int32_t>(v) : 0;
}

}  // namespace

uint32_t ZEPByteCount(int32_t width, int32_t height, uint8_t oneByte) {
  return static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * (oneByte ? 1u : 3u);
}

// The gray key is not accepted, so DecodeZEP refuses it although ZEPChannelsForMode gives it a
// channel.
bool IsZEPModeCompatible(uint32_t fileKey, uint32_t key) {
  return fileKey == kKeyRGB &&
         (key == kKeyRGB || key == kKeyOptimal || key == kKeySystem || key == kKeyCustom);
}

int ZEPChannelsForMode(uint32_t key) {
  if (key == kKeyCustom || key == kKeyGray || key == kKeyOptimal || key == kKeySystem) return 1;
  return key == kKeyRGB ? 3 : 0;
}

void FitToByteBudget(double budget, double a, double b, uint8_t oneByte, int32_t* first,
                     int32_t* second) {
  const double p = oneByte ? 1 : 3;
  // Keeps the ratio a : b while filling the budget: 60,000 bytes with a 200, b 100 and 3 bytes per
  // pixel gives s = 200, hence 200 x 100. Truncating both keeps the product within the budget.
  const double s = std::sqrt(budget * a / (p * b));
  *first = TruncToInt32(std::trunc(s));
  *second = TruncToInt32(std::trunc(s * b / a));
}

uint32_t ZEPDEC_CALL ZEPProgressCallback(uint32_t /*context*/, uint32_t percent) noexcept {
  // After one failure the host is not called again; each further call just asks the library to
  // stop.
  if (gCallbackFailure) return 1;
  try {
    UpdateProgress(static_cast<int32_t>(percent), 100);
    return TestAbort() ? 1 : 0;
  } catch (...) {
    gCallbackFailure = std::current_exception();
    return 1;
  }
}

void GetZEPSize(CQR6Decoder& decoder, ZEPFileInfo* info) {
  ZEPImageSizeParams size{};
  decoder.GetImageSize(size);
  info->width = size.width;
  info->height = size.height;
  info->third = size.third;
  if (info->width == 0 || info->height == 0) {
    ZEPSizeParams alt{};
    decoder.GetImageSizeAlt(alt);
    decoder.SetOutputSize({300, 300});
    ZEPSizeParams settled{};
    decoder.GetOutputSize(settled);
    info->width = settled.width;
    info->height = settled.height;
    // Puts back the size read before the 300 x 300 trial, so that the trial does not stay set in
    // the decoder.
    decoder.SetOutputSize(alt);
  }
  info->byteCount = ZEPByteCount(info->width, info->height, 0);
}

void ValidateZEPInfo(const ZEPFileInfo& info) {
  // Tested first, so a file that fails the probe is reported as not ours whatever its version
  // flags say.
  if (!info.isZEP) RaiseError(kErrNotOurFile, unit::kZEPUtil, __LINE__);
  if (info.olderVersion) RaiseError(kErrOlderZEP, unit::kZEPUtil, __LINE__);
  if (info.newerVersion) RaiseError(kErrNewerVersion, unit::kZEPUtil, __LINE__);
}

void ProbeZEP(int16_t /*fileRef: the host's data fork*/, ZEPFileInfo* info) {
  *info = ZEPFileInfo{};
  RewindDataFork();
  info->fileSize = GetDataForkSize();  // a failed length query is raised, never a size
  // A file of 4 bytes or fewer keeps the cleared info and so counts as not ZEP.
  if (info->fileSize <= 4) return;
  std::vector<uint8_t> buffer;
  CQR6Decoder decoder;
  uint32_t n = 0;
  uint32_t piece = 4;
  bool checked = false, headerDone = false;
  for (;;) {
    const uint32_t want = std::min(piece, info->fileSize - n);
    buffer.resize(n + want);
    auto got = static_cast<int32_t>(want);
    ReadDataForkUpTo(&got, buffer.data() + n);
    n += static_cast<uint32_t>(got);
    // A short read also counts as the end; otherwise a fork that delivers less than its stated
    // size would keep the loop running.
    const bool atEnd = n >= info->fileSize || static_cast<uint32_t>(got) < want;
    if (!checked) {
      checked = true;
      // The first 4 bytes decide whether it is worth reading on. A 900-byte file then takes a
      // second read of 896 bytes and is parsed at its end; a larger one is first parsed at up to
      // 2,052 bytes.
      ProbeZEPData(buffer.data(), n, &info->isZEP, &info->newerVersion);
      if (!info->isZEP || info->newerVersion) break;
    }
    // A header is looked at once more than 1,024 bytes are in, or once the
    // whole of a smaller file is.
    if (!headerDone && (n > 1024 || atEnd)) {
      try {
        CZepAnswerCodes answers{kZepOlderVersion, kZepNewerVersion};
        ZEPHeaderParams header{buffer.data(), n, 0, 0};
        decoder.ParseHeader(header);
        // With any other status the loop adds up to 2,048 bytes and parses again from the start of
        // the grown buffer.
        if (header.status == 2 || header.status == 3) {
          GetZEPSize(decoder, info);
          headerDone = true;
        }
      } catch (const CException& e) {
        // A version answer becomes a flag for ValidateZEPInfo to raise; other library errors go on
        // to the caller.
        if (e.Code() == kZepOlderVersion) {
          info->olderVersion = 1;
          break;
        }
        if (e.Code() == kZepNewerVersion) {
          info->newerVersion = 1;
          break;
        }
        throw;
      }
    }
    if (checked && headerDone) {
      info->ready = 1;
      break;
    }
    // The file ended before its header was complete: ready stays 0 and nothing is raised here.
    if (atEnd) break;
    piece = 2048;
  }
  decoder.Close();
}

void CheckZEP(int16_t fileRef) {
  ZEPFileInfo info;
  ProbeZEP(fileRef, &info);
  ValidateZEPInfo(info);
}

namespace {

// Frees what DecodeZEP made if it does not finish.
struct DecodeCleanup {
  ZEPDecodeRequest& request;
  MemBlock* fileBlock = nullptr;
  bool outputMadeHere = false;
  bool done = false;

  ~DecodeCleanup() {
    // The file block goes on success too, as the pixels lie in the output; data is cleared so that
    // the request does not point into freed memory.
    if (fileBlock) {
      UnlockBlock(fileBlock);
      FreeBlock(fileBlock);
      request.data = nullptr;
    }
    // Once done is set, the output block belongs to the caller. A buffer the caller supplied is
    // never freed here.
    if (!done && outputMadeHere) {
      FreeBlock(request.outputBlock);
      request.outputBlock = nullptr;
      request.output = nullptr;
      request.cropData = nullptr;
    }
  }
};

}  // namespace

void DecodeZEP(ZEPDecodeRequest& r) {
  // Declared before the decoder and so destroyed after it: the input block outlives the decoder
  // that was given its address.
  DecodeCleanup cleanup{r};
  const uint32_t key = r.colorMode;
  // Only these keys have an output layout; any other would leave the library
  // without one while the rows are sized for one byte per pixel.
  if (!IsZEPModeCompatible(kKeyRGB, key)) RaiseError(kErrBadOutputMode, unit::kZEPUtil, __LINE__);
  const bool indexed = key != kKeyRGB;
  if (indexed && !r.palette) RaiseError(kErrInternal, unit::kZEPUtil, __LINE__);

  // Data supplied by the caller skips CheckZEP, so the caller must have checked it already.
  if (!r.data) {
    CheckZEP(r.fileRef);
    WholeFile file = ReadWholeDataFork();
    cleanup.fileBlock = file.block;
    r.data = file.data;
    r.byteCount = file.size;
  }
  CQR6Decoder decoder;
  decoder.SetInput({r.data, r.byteCount});
  if (r.outputWidth == 0 || r.outputHeight == 0) {
    ZEPFileInfo info{};
    GetZEPSize(decoder, &info);
    r.outputWidth = info.width;
    r.outputHeight = info.height;
  }
  // Must follow GetZEPSize, which may itself change the decoder's output size.
  decoder.SetOutputSize({r.outputWidth, r.outputHeight});

  // The region starts on even coordinates and grows by one where the crop
  // starts on an odd one.
  const bool crop = r.cropWidth >= 1 && r.cropHeight >= 1;
  // Without a crop this stays all zero, while regionWidth and regionHeight still carry the full
  // size for the buffer.
  ZEPRegionParams region{};
  int32_t regionWidth = r.outputWidth, regionHeight = r.outputHeight;
  if (crop) {
    if (r.cropLeft < 0 || r.cropTop < 0) RaiseError(kErrInternal, unit::kZEPUtil, __LINE__);
    // A crop at left 5 with width 10 becomes x 4 and width 11.
    region.x = r.cropLeft & ~1;
    region.y = r.cropTop & ~1;
    region.width = regionWidth = r.cropWidth + (r.cropLeft & 1);
    region.height = regionHeight = r.cropHeight + (r.cropTop & 1);
  }

  uint8_t flags[256];
  if (indexed) {
    decoder.SetOutputFormat({10, 4, 4, 4, 0});
    decoder.SetPaletteOrder({1, 2, 3, 4});
    std::fill(std::begin(flags), std::end(flags), key == kKeyOptimal ? 2 : 1);
    decoder.SetPaletteMap({r.palette, flags, 256});
  } else if (r.alphaWanted) {
    decoder.SetOutputFormat({5, 1, 2, 3, 0});
  } else {
    decoder.SetOutputFormat({1, 2, 3, 4, 0});
  }
  // Must match the format chosen above; alphaWanted has no effect for indexed keys.
  const uint32_t pixelBytes = indexed ? 1 : r.alphaWanted ? 4 : 3;
  if (r.rowBytes == 0) {
    // Multiplied in 64 bits so that the limit sees the true size: 2,000,000,000 pixels of 3 bytes
    // would wrap to 1,705,032,704 in 32 bits and pass. The limit itself comes from the signed
    // 32-bit row size and block size passed on below.
    const uint64_t row = uint64_t{static_cast<uint32_t>(regionWidth)} * pixelBytes;
    if (row > 0x7FFFFFFF) RaiseError(kErrOutOfMemory, unit::kZEPUtil, __LINE__);
    r.rowBytes = static_cast<uint32_t>(row);
  }
  if (!r.output) {
    const uint64_t bytes = uint64_t{static_cast<uint32_t>(regionHeight)} * r.rowBytes;
    if (bytes > 0x7FFFFFFF) RaiseError(kErrOutOfMemory, unit::kZEPUtil, __LINE__);
    r.outputBlock = AllocateBlock(static_cast<int32_t>(bytes));
    // Set before locking, so that any failure from here on releases the block.
    cleanup.outputMadeHere = true;
    r.output = LockBlock(r.outputBlock, true);
  }
  if (r.progress) decoder.SetProgressCallback({r.progress, 2});

  gCallbackFailure = nullptr;
  try {
    CZepAnswerCodes answers{kZepStopped};
    decoder.DecodeRegion({r.output, region.x, region.y, region.width, region.height,
                          static_cast<int32_t>(r.rowBytes)});
  } catch (const CException& e) {
    // The parked failure goes first, as a stop it caused would otherwise be reported as a cancel
    // by the user.
    RaiseCallbackFailure();
    if (e.Code() != kZepStopped) throw;
    RaiseError(kErrUserCanceled, unit::kZEPUtil, __LINE__);
  }
  // The library may also return normally after the callback failed, for instance on its last call.
  RaiseCallbackFailure();
  if (indexed) decoder.ReadPalette({r.palette});
  decoder.Close();
  // For a crop at left 5, top 3 with 33-byte RGB rows this skips one row and one pixel, 36 bytes.
  r.cropData = r.output + (crop ? (r.cropTop & 1) * r.rowBytes + (r.cropLeft & 1) * pixelBytes : 0);
  cleanup.done = true;
}
