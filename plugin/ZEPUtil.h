// What the plug-in does with a ZEP file beyond single library calls: probing
// the data fork until the header tells the size, checking that verdict, and
// decoding the file, or a crop of it, at a size and colour mode into a block.
#pragma once

#include <cstdint>

#include "MemBlock.h"
#include "PluginGlobals.h"
#include "QR6Glue.h"

class CQR6Decoder;

// The request of one decode, filled by the caller.
struct ZEPDecodeRequest {
  const uint8_t* data;   // the whole file in memory, or null to read the data fork
  uint32_t byteCount;
  int16_t fileRef;       // the host's data fork (only when data is null)
  uint32_t colorMode;    // vx2r, vx2c, vx2y or vx2o
  uint8_t alphaWanted;
  ZepProgressProc progress;  // ZEPProgressCallback or null
  int32_t outputWidth, outputHeight;  // the whole output; 0: the file's size
  int32_t cropLeft, cropTop, cropWidth, cropHeight;  // width or height below 1: all of it
  uint8_t* palette;      // 768 bytes of the caller's, for the indexed keys
  uint8_t* output;       // 0: a block is allocated here
  MemBlock* outputBlock; // the block allocated here, else null
  uint32_t rowBytes;     // 0: computed here
  // Filled here: the crop's first pixel. The region decoded starts on even
  // coordinates, so this lies (cropTop & 1) rows and (cropLeft & 1) pixels in.
  uint8_t* cropData;
};

// Decodes; fills output, outputBlock, rowBytes and cropData. Throws CException.
void DecodeZEP(ZEPDecodeRequest& request);
// Probes the host's open data fork; throws only for library failures that are
// not version answers (and for a failing file query).
void ProbeZEP(int16_t fileRef, ZEPFileInfo* info);
// ProbeZEP, then ValidateZEPInfo.
void CheckZEP(int16_t fileRef);
// Not ZEP: -30501; older: -8503; newer: -8504 (reported and thrown).
void ValidateZEPInfo(const ZEPFileInfo& info);
// Width, height, third value and byte count of the file; a file that does
// not state its size gets the size the library settles for 300 x 300.
void GetZEPSize(CQR6Decoder& decoder, ZEPFileInfo* info);
uint32_t ZEPByteCount(int32_t width, int32_t height, uint8_t oneByte);
// The progress callback of a decode: ReportProgress(percent); nonzero stops.
// It runs inside the library's frames: a failure is kept for DecodeZEP to
// raise once the library has returned.
uint32_t ZEPDEC_CALL ZEPProgressCallback(uint32_t context, uint32_t percent) noexcept;

// True only for a file key vx2r and a key of vx2r, vx2o, vx2y, vx2c.
bool IsZEPModeCompatible(uint32_t fileKey, uint32_t key);
// 1 for vx2c, vx2g, vx2o, vx2y; 3 for vx2r; 0 otherwise.
int ZEPChannelsForMode(uint32_t key);
// With p = 1 (flag set) or 3: s = sqrt(budget x a / (p x b)); first = trunc(s),
// second = trunc(s x b / a) (0 where not finite or out of range).
void FitToByteBudget(double budget, double a, double b, uint8_t oneByte, int32_t* first,
                     int32_t* second);
