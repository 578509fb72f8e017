// Native-file utilities over the codec glue: probing bytes and the data fork,
// the version check, the head length and decoding a whole image into memory.
#pragma once

#include <cstdint>

#include "MemBlock.h"
#include "PluginGlobals.h"
#include "QRFGGlue.h"

// (is native, newer version) of bytes in memory.
struct NativeProbe {
  bool isNative;
  bool newer;
};
NativeProbe ProbeNativeData(const void* data, uint32_t size);
bool IsNativeData(const void* data, uint32_t size);

// Reads the head of the host's data fork until the file's description and
// version item are known (10,240 bytes, then 2,048 at a time).
void ProbeNativeFile(NativeProbeResult* result);
// The file description, the version item (exactly 20 bytes; a version other
// than 0 is -8504) and the description of image 0.
void CheckNativeVersion(CQRFGDecoder& decoder, NativeProbeResult* result);
// Not native: -30501; newer: -8504.
void CheckProbeResult(const NativeProbeResult& result);
void RequireNativeFile();
// The head length the file states (0 while it cannot be read).
uint32_t GetNativeHeadLength(const void* data, uint32_t size);

// The pixel format code and colour channels a read asks for in a colour mode
// (four-byte RGB: code 6 with 4 channels); any other key is -30501.
void ReadFormatOf(uint32_t colorMode, bool fourByteRGB, int* code, int* colorChannels);

struct NativeDecodeRequest {
  const uint8_t* data = nullptr;  // the file in memory; null: read the data fork
  uint32_t size = 0;
  uint32_t colorMode = 0;
  bool fourByteRGB = false;
  bool wantMetadata = false;
  bool (*progress)(int32_t percent) = nullptr;  // true to cancel; null: one run
  int32_t fullWidth = 0, fullHeight = 0;        // 0: the stored size
  int32_t regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
  uint32_t scaleMethod = 0;                     // scale-method key
  uint8_t* paletteTables[3] = {};               // indexed keys: red, green, blue
  uint8_t* pixels = nullptr;                    // null: allocated here
  MemBlock* pixelBlock = nullptr;               // out: the block allocated here
  int32_t rowBytes = 0;                         // 0: width x bytes per pixel
  HostHandle resources = nullptr;               // out
  int32_t resourcesSize = 0;
  HostHandle profile = nullptr;                 // out
  int32_t profileSize = 0;
  int32_t bytesPerPixel = 0;                    // out
};
void DecodeNativeImage(NativeDecodeRequest* request);

// Reads a file-level item into a new host handle (null, 0 when absent). A
// failure disposes the handle and passes on.
void ReadItemToHandle(CQRFGDecoder& decoder, uint32_t key, HostHandle* handle, int32_t* size);
