// The host's file-format plug-in interface as this project uses it: the
// parameter block, its callbacks and callback suites, the pixel map, the file
// reference record and the scripting descriptor suites. Layouts and
// calling conventions are the project's own; the plug-in and every host built
// here (the test host) share this one header.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define VX_HOSTCALL __cdecl
#else
#define VX_HOSTCALL
#endif

// A host handle: the address of a two-word master record whose first word is
// the address of the handle's data (see win_handle.h).
using HostHandle = char**;
using HostBufferID = struct HostBufferRecord*;
using HostReadToken = struct HostReadDescriptorRecord*;
using HostWriteToken = struct HostWriteDescriptorRecord*;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(d));
}
constexpr uint32_t FourCC(const char (&s)[5]) { return FourCC(s[0], s[1], s[2], s[3]); }

// Format selectors.
enum HostSelector : int16_t {
  kSelectorAbout = 0,
  kSelectorReadPrepare = 1,
  kSelectorReadStart = 2,
  kSelectorReadContinue = 3,
  kSelectorReadFinish = 4,
  kSelectorOptionsPrepare = 5,
  kSelectorOptionsStart = 6,
  kSelectorOptionsContinue = 7,
  kSelectorOptionsFinish = 8,
  kSelectorEstimatePrepare = 9,
  kSelectorEstimateStart = 10,
  kSelectorEstimateContinue = 11,
  kSelectorEstimateFinish = 12,
  kSelectorWritePrepare = 13,
  kSelectorWriteStart = 14,
  kSelectorWriteContinue = 15,
  kSelectorWriteFinish = 16,
  kSelectorFilterFile = 17,
};

// Image modes of the parameter block.
enum HostImageMode : int16_t {
  kModeBitmap = 0,
  kModeGrayScale = 1,
  kModeIndexedColor = 2,
  kModeRGBColor = 3,
  kModeCMYKColor = 4,
  kModeHSLColor = 5,
  kModeHSBColor = 6,
  kModeMultichannel = 7,
  kModeDuotone = 8,
  kModeLabColor = 9,
};

// Host results the plug-in may receive or give.
constexpr int16_t kHostNoError = 0;
constexpr int16_t kHostMemoryFull = -108;
constexpr int16_t kHostUserCanceled = -128;

// Units of unit floats.
constexpr uint32_t kUnitPixels = FourCC("#Pxl");
constexpr uint32_t kUnitPercent = FourCC("#Prc");
constexpr uint32_t kUnitDensity = FourCC("#Rsl");

// Descriptor value types.
constexpr uint32_t kTypeUnitFloat = FourCC("UntF");
constexpr uint32_t kTypeEnumerated = FourCC("enum");
constexpr uint32_t kTypeAlias = FourCC("alis");
constexpr uint32_t kTypeInteger = FourCC("long");
constexpr uint32_t kTypeFloat = FourCC("doub");
constexpr uint32_t kTypeBoolean = FourCC("bool");
constexpr uint32_t kTypeText = FourCC("TEXT");

// File reference: a volume, a directory and a length-prefixed name (on
// Windows the name holds the file's full path). 264 bytes.
struct FileSpec {
  int16_t volume;
  int32_t directory;
  uint8_t name[256];
};
static_assert(sizeof(FileSpec) == 264);

struct HostRect16 {
  int16_t top, left, bottom, right;
};
struct HostRect32 {
  int32_t top, left, bottom, right;
};
struct HostSize16 {
  int16_t height, width;
};

// A block of pixels the plug-in asks the host to show or convert.
struct PSPixelMap {
  int32_t version;
  HostRect32 bounds;
  int32_t imageMode;
  int32_t rowBytes;
  int32_t colBytes;
  int32_t planeBytes;
  void* baseAddr;
  void* mat;
  void* masks;
  int32_t maskPhaseRow;
  int32_t maskPhaseCol;
};

// Colour services: one request of 36 bytes.
enum HostColorSpace : int16_t {
  kSpaceRGB = 0,
  kSpaceHSB = 1,
  kSpaceCMYK = 2,
  kSpaceLab = 3,
  kSpaceGray = 4,
};
constexpr int16_t kColorSelectorConvert = 1;
struct ColorServicesInfo {
  int32_t infoSize;  // 36
  int16_t selector;
  int16_t sourceSpace;
  int16_t resultSpace;
  uint8_t resultInGamut;
  uint8_t reserved;
  int16_t colorComponents[4];
  void* sourceSpaceInfo;
  void* resultSpaceInfo;
  void* reservedPointer;
  void* selectorParameter;
};
static_assert(sizeof(ColorServicesInfo) == 20 + 4 * sizeof(void*));

// Callbacks of the parameter block.
using TestAbortProc = uint8_t(VX_HOSTCALL*)();
using ProgressProc = void(VX_HOSTCALL*)(int32_t done, int32_t total);
using AdvanceStateProc = int16_t(VX_HOSTCALL*)();
using DisplayPixelsProc = int16_t(VX_HOSTCALL*)(const PSPixelMap* source, const HostRect32* srcRect,
                                                int32_t dstRow, int32_t dstCol, void* deviceContext);
using ProcessEventProc = void(VX_HOSTCALL*)(void* event);
using ColorServicesProc = int16_t(VX_HOSTCALL*)(ColorServicesInfo* info);

// Buffer suite.
constexpr int16_t kBufferProcsVersion = 2;
constexpr int16_t kBufferProcsCount = 5;
struct BufferProcs {
  int16_t version;
  int16_t numProcs;
  int16_t(VX_HOSTCALL* allocateProc)(int32_t size, HostBufferID* buffer);
  char*(VX_HOSTCALL* lockProc)(HostBufferID buffer, uint8_t moveHigh);
  void(VX_HOSTCALL* unlockProc)(HostBufferID buffer);
  void(VX_HOSTCALL* freeProc)(HostBufferID buffer);
  int32_t(VX_HOSTCALL* spaceProc)();
};

// Handle suite.
constexpr int16_t kHandleProcsVersion = 1;
constexpr int16_t kHandleProcsCount = 6;
struct HandleProcs {
  int16_t version;
  int16_t numProcs;
  HostHandle(VX_HOSTCALL* newProc)(int32_t size);
  void(VX_HOSTCALL* disposeProc)(HostHandle h);
  int32_t(VX_HOSTCALL* getSizeProc)(HostHandle h);
  int16_t(VX_HOSTCALL* setSizeProc)(HostHandle h, int32_t newSize);
  char*(VX_HOSTCALL* lockProc)(HostHandle h, uint8_t moveHigh);
  void(VX_HOSTCALL* unlockProc)(HostHandle h);
};

// Scripting descriptors: a reader yields keyed values in order; a writer
// collects them into a new descriptor handle.
constexpr int16_t kReadDescriptorProcsVersion = 0;
constexpr int16_t kReadDescriptorProcsCount = 18;
struct ReadDescriptorProcs {
  int16_t version;
  int16_t numProcs;
  HostReadToken(VX_HOSTCALL* openReadDescriptorProc)(HostHandle descriptor, const uint32_t* keys);
  int16_t(VX_HOSTCALL* closeReadDescriptorProc)(HostReadToken token);
  uint8_t(VX_HOSTCALL* getKeyProc)(HostReadToken token, uint32_t* key, uint32_t* type, int32_t* flags);
  int16_t(VX_HOSTCALL* getIntegerProc)(HostReadToken token, int32_t* value);
  int16_t(VX_HOSTCALL* getFloatProc)(HostReadToken token, double* value);
  int16_t(VX_HOSTCALL* getUnitFloatProc)(HostReadToken token, uint32_t* unit, double* value);
  int16_t(VX_HOSTCALL* getBooleanProc)(HostReadToken token, uint8_t* value);
  int16_t(VX_HOSTCALL* getTextProc)(HostReadToken token, HostHandle* text);
  int16_t(VX_HOSTCALL* getAliasProc)(HostReadToken token, HostHandle* alias);
  int16_t(VX_HOSTCALL* getEnumeratedProc)(HostReadToken token, uint32_t* value);
  int16_t(VX_HOSTCALL* getClassProc)(HostReadToken token, uint32_t* type);
  int16_t(VX_HOSTCALL* getSimpleReferenceProc)(HostReadToken token, void* reference);
  int16_t(VX_HOSTCALL* getObjectProc)(HostReadToken token, uint32_t* type, HostHandle* object);
  int16_t(VX_HOSTCALL* getCountProc)(HostReadToken token, uint32_t* count);
  int16_t(VX_HOSTCALL* getStringProc)(HostReadToken token, uint8_t* string255);
  int16_t(VX_HOSTCALL* getPinnedIntegerProc)(HostReadToken token, int32_t min, int32_t max,
                                             int32_t* value);
  int16_t(VX_HOSTCALL* getPinnedFloatProc)(HostReadToken token, const double* min, const double* max,
                                           double* value);
  int16_t(VX_HOSTCALL* getPinnedUnitFloatProc)(HostReadToken token, const double* min,
                                               const double* max, uint32_t* unit, double* value);
};

constexpr int16_t kWriteDescriptorProcsVersion = 0;
constexpr int16_t kWriteDescriptorProcsCount = 16;
struct WriteDescriptorProcs {
  int16_t version;
  int16_t numProcs;
  HostWriteToken(VX_HOSTCALL* openWriteDescriptorProc)();
  int16_t(VX_HOSTCALL* closeWriteDescriptorProc)(HostWriteToken token, HostHandle* descriptor);
  int16_t(VX_HOSTCALL* putIntegerProc)(HostWriteToken token, uint32_t key, int32_t value);
  int16_t(VX_HOSTCALL* putFloatProc)(HostWriteToken token, uint32_t key, const double* value);
  int16_t(VX_HOSTCALL* putUnitFloatProc)(HostWriteToken token, uint32_t key, uint32_t unit,
                                         const double* value);
  int16_t(VX_HOSTCALL* putBooleanProc)(HostWriteToken token, uint32_t key, uint8_t value);
  int16_t(VX_HOSTCALL* putTextProc)(HostWriteToken token, uint32_t key, HostHandle text);
  int16_t(VX_HOSTCALL* putAliasProc)(HostWriteToken token, uint32_t key, HostHandle alias);
  int16_t(VX_HOSTCALL* putEnumeratedProc)(HostWriteToken token, uint32_t key, uint32_t type,
                                          uint32_t value);
  int16_t(VX_HOSTCALL* putClassProc)(HostWriteToken token, uint32_t key, uint32_t type);
  int16_t(VX_HOSTCALL* putSimpleReferenceProc)(HostWriteToken token, uint32_t key,
                                               const void* reference);
  int16_t(VX_HOSTCALL* putObjectProc)(HostWriteToken token, uint32_t key, uint32_t type,
                                      HostHandle object);
  int16_t(VX_HOSTCALL* putCountProc)(HostWriteToken token, uint32_t key, uint32_t count);
  int16_t(VX_HOSTCALL* putStringProc)(HostWriteToken token, uint32_t key, const uint8_t* string255);
  int16_t(VX_HOSTCALL* putScopedClassProc)(HostWriteToken token, uint32_t key, uint32_t type);
  int16_t(VX_HOSTCALL* putScopedObjectProc)(HostWriteToken token, uint32_t key, uint32_t type,
                                            HostHandle object);
};

// Play information: whether the host wants the plug-in's dialog.
enum HostPlayInfo : int16_t {
  kPlayDialogDontDisplay = 0,
  kPlayDialogDisplay = 1,
  kPlayDialogSilent = 2,
};

constexpr int16_t kDescriptorParametersVersion = 0;
struct DescriptorParameters {
  int16_t descriptorParametersVersion;
  int16_t playInfo;
  int16_t recordInfo;
  HostHandle descriptor;
  WriteDescriptorProcs* writeDescriptorProcs;
  ReadDescriptorProcs* readDescriptorProcs;
};

// Platform data: the host's main window owns the plug-in's dialogs.
struct PlatformData {
  intptr_t hwnd;
};

// The format parameter block the host passes on every call.
struct FormatRecord {
  TestAbortProc abortProc;
  ProgressProc progressProc;
  int32_t minDataBytes;
  int32_t maxDataBytes;
  intptr_t dataFork;  // a Windows file HANDLE, carried at full width
  FileSpec* fileSpec;
  int16_t imageMode;
  HostSize16 imageSize;
  int16_t depth;
  int16_t planes;
  int32_t imageHRes;  // 16.16 fixed
  int32_t imageVRes;
  uint8_t redLUT[256];
  uint8_t greenLUT[256];
  uint8_t blueLUT[256];
  void* data;
  HostRect16 theRect;
  int16_t loPlane;
  int16_t hiPlane;
  int16_t colBytes;
  int32_t rowBytes;
  int32_t planeBytes;
  HostHandle imageRsrcData;
  int32_t imageRsrcSize;
  PlatformData* platformData;
  BufferProcs* bufferProcs;
  ProcessEventProc processEvent;
  DisplayPixelsProc displayPixels;
  HandleProcs* handleProcs;
  ColorServicesProc colorServices;
  AdvanceStateProc advanceState;
  DescriptorParameters* descriptorParameters;
  HostHandle iCCprofileData;
  int32_t iCCprofileSize;
  int32_t canUseICCProfiles;
};

// The plug-in's one export. data points at the host-kept word that holds the
// plug-in's persistent handle (0 before the first call of an operation).
using PluginEntryProc = void(VX_HOSTCALL*)(int16_t selector, FormatRecord* params, intptr_t* data,
                                          int16_t* result);

// Property list resource (type "PiPL"): int32 version 0 and int32 property
// count, then per property: vendor and key, four characters each in reading
// order; int32 id; int32 data length; the data, padded to a multiple of 4.
// Numbers are little-endian unless a property says otherwise.
//   kind  four characters: "8BIF" for a file-format module
//   vers  int32 interface version
//   name  length-prefixed text
//   mode  16-bit big-endian mask: bit 15 - m set when image mode m is supported
//   enbl  length-prefixed text ("true")
//   wx86  zero-terminated name of the entry point
//   fmTC  file type and creator, four characters each
//   RdTy, fftT  file types read, four characters each
//   fftE, WrEx  extensions read and written, four characters each, space padded
//   fmtf  int16 format flags (below)
//   mxsz  int16 maximum height and width
//   mxch  int16 maximum channels, one per image mode 0 to 11
//   hstm  int32 version, class and event (four characters), int32 terminology
//         resource id
constexpr uint32_t kPiPLVendor = FourCC("8BIM");
constexpr int16_t kFormatSavesImageResources = 0x40;
constexpr int16_t kFormatCanRead = 0x20;
constexpr int16_t kFormatCanWrite = 0x10;
constexpr int16_t kFormatCanWriteIfRead = 0x08;

// Scripting dictionary resource (type "AETE"): u8 major and minor version,
// u16 language and script, u16 suite count; per suite: name, description
// (length-prefixed texts), id (four characters), u16 level and version, u16
// event count (events not used here), u16 class count; per class: name, id,
// description, u16 property count; per property: name, key, type,
// description, u16 flags; then u16 element count (0); after the classes u16
// comparison count (0) and u16 enumeration count; per enumeration: id, u16
// count; per enumerator: name, value, description. Numbers little-endian;
// codes four characters in reading order; nothing padded.
