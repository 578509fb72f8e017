// The plug-in's persistent block: a flat record the host keeps in a handle
// between calls, copied into the format object at the start of every call and
// back at its end. It holds nothing with a destructor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/vx_codec.h"
#include "platform/hostapi/host_api.h"

struct MemBlock;

static_assert(sizeof(FileInfoParams) == 24 && sizeof(ImageDescription) == 60);

// The ZEP probe's findings.
struct ZEPFileInfo {
  uint32_t fileSize;
  int32_t width;
  int32_t height;
  int32_t third;
  uint32_t byteCount;
  uint8_t isZEP;
  uint8_t olderVersion;
  uint8_t newerVersion;
  uint8_t ready;
};
static_assert(sizeof(ZEPFileInfo) == 24);

// The native probe's findings.
struct NativeProbeResult {
  uint32_t fileLength;
  uint8_t isNative;
  uint8_t newerVersion;
  FileInfoParams fileInfo;  // the codec's file description
  ImageDescription image;   // the codec's description of image 0
  uint8_t versionItem[20];  // the version item as stored (big-endian)
  uint8_t hasVersionItem;
};
static_assert(sizeof(NativeProbeResult) == 116);

// The open's options, edited by the open-options dialog and by scripting.
struct ReadOptions {
  int16_t cropTop, cropLeft, cropBottom, cropRight;  // stored image pixels
  int16_t outputHeight, outputWidth;
  uint32_t colorMode;    // colour-mode key
  FileSpec paletteFile;  // custom palette: the name holds the full path
  uint32_t scaleMethod;  // scale-method key
  double hRes, vRes;     // output resolution, pixels per inch
};
static_assert(sizeof(ReadOptions) == 304);
static_assert(offsetof(ReadOptions, paletteFile) == 16 && offsetof(ReadOptions, scaleMethod) == 280 &&
              offsetof(ReadOptions, hRes) == 288 && offsetof(ReadOptions, vRes) == 296);

// What the open-options dialog is told about the file.
struct OpenImageInfo {
  int16_t height, width;  // stored image size
  uint32_t colorMode;     // the file's colour-mode key
  double hRes, vRes;      // the file's resolution
  const uint8_t* fileData;
  uint32_t fileSize;
  int32_t fileKind;
  int16_t extraChannels;
  FileSpec fileSpec;  // a copy of the host's, for the file name the dialog shows
  double widthPercent, heightPercent;
  uint8_t saveScriptParams;
  uint8_t widthInPercent;
  uint8_t heightInPercent;
};
static_assert(sizeof(OpenImageInfo) == 328);
static_assert(offsetof(OpenImageInfo, hRes) == 8 && offsetof(OpenImageInfo, fileData) == 24 &&
              offsetof(OpenImageInfo, extraChannels) == 36 && offsetof(OpenImageInfo, fileSpec) == 40 &&
              offsetof(OpenImageInfo, widthPercent) == 304 &&
              offsetof(OpenImageInfo, saveScriptParams) == 320);

enum FileKind : int32_t { kFileNative = 0, kFileZEP = 1 };

struct PluginGlobals {
  MemBlock* fileBlock;     // the whole data fork of the file being opened
  MemBlock* imageBlock;    // an image decoded in one piece
  MemBlock* paletteBlock;  // the open's colour table
  uint8_t* fileData;       // locked addresses of the three blocks
  uint8_t* imageData;
  uint8_t* paletteData;
  uint32_t fileSize;
  HostHandle keptResources;  // "8BIM" item decoded at read start (optimal palette)
  int32_t keptResourcesSize;
  int32_t imageBytesPerPixel;
  HostHandle keptProfile;  // "iCCp" item decoded at read start (optimal palette)
  int32_t keptProfileSize;
  int32_t fileKind;
  ZEPFileInfo zepProbe;
  NativeProbeResult nativeProbe;
  int32_t imageRowBytes;
  ReadOptions readOptions;
  OpenImageInfo openImageInfo;
  uint32_t encodeMethod;  // encode-method key
};

#if defined(_WIN32) && !defined(_WIN64)
// The layout of the 32-bit Windows module.
static_assert(sizeof(PluginGlobals) == 840);
static_assert(offsetof(PluginGlobals, fileKind) == 48 && offsetof(PluginGlobals, zepProbe) == 52 &&
              offsetof(PluginGlobals, nativeProbe) == 76 &&
              offsetof(PluginGlobals, imageRowBytes) == 192 &&
              offsetof(PluginGlobals, readOptions) == 200 &&
              offsetof(PluginGlobals, openImageInfo) == 504 &&
              offsetof(PluginGlobals, encodeMethod) == 832);
#endif
