// Option keys and their tables, the scripting descriptors of the open and the
// save, and the dialogs as the format handlers run them.
#pragma once

#include <cstdint>

#include "PluginGlobals.h"
#include "ValueConversions.h"
#include "platform/hostapi/host_api.h"

// Colour-mode keys (enumeration type kEnumColorMode).
inline constexpr uint32_t kModeKeyRGB = FourCC("vx2r");
inline constexpr uint32_t kModeKeyOptimal = FourCC("vx2o");
inline constexpr uint32_t kModeKeySystem = FourCC("vx2y");
inline constexpr uint32_t kModeKeyCustom = FourCC("vx2c");
inline constexpr uint32_t kModeKeyGray = FourCC("vx2g");
inline constexpr uint32_t kModeKeyCMYK = FourCC("vx2k");
inline constexpr uint32_t kModeKeyDuotone = FourCC("vx2d");
inline constexpr uint32_t kModeKeyLab = FourCC("vx2l");
inline constexpr uint32_t kModeKeyMultichannel = FourCC("vx2u");

// Scale-method keys (enumeration type kEnumScaleMethod).
inline constexpr uint32_t kScaleKeyHighQuality = FourCC("vx2%");
inline constexpr uint32_t kScaleKeyFast = FourCC("vx2*");
inline constexpr uint32_t kScaleKeyTurbo = FourCC("vx2^");

// Encode-method keys (enumeration type kEnumEncodeMethod).
inline constexpr uint32_t kEncodeKeyLossless = FourCC("vx2p");
inline constexpr uint32_t kEncodeKeyVisual = FourCC("vx2w");

// Enumeration types.
inline constexpr uint32_t kEnumColorMode = FourCC("vx2m");
inline constexpr uint32_t kEnumScaleMethod = FourCC("vx2C");
inline constexpr uint32_t kEnumEncodeMethod = FourCC("vx2e");

// Scripting keys.
inline constexpr uint32_t kKeyCropWidth = FourCC("vx2W");
inline constexpr uint32_t kKeyCropHeight = FourCC("vx2H");
inline constexpr uint32_t kKeyCropLeft = FourCC("vx2L");
inline constexpr uint32_t kKeyCropTop = FourCC("vx2T");
inline constexpr uint32_t kKeyScaleWidth = FourCC("vx2!");
inline constexpr uint32_t kKeyScaleHeight = FourCC("vx2@");
inline constexpr uint32_t kKeyResolution = FourCC("vx2$");
inline constexpr uint32_t kKeyMode = FourCC("vx2M");
inline constexpr uint32_t kKeyPalette = FourCC("vx2s");
inline constexpr uint32_t kKeyScaleMethod = FourCC("vx2A");
inline constexpr uint32_t kKeyEncodeMethod = FourCC("vx2E");

// The version item's key.
inline constexpr uint32_t kVersionItemKey = FourCC("vx2#");

// One colour-mode key: host mode and colour planes, the pixel format code a
// read asks for, and the colour channels.
struct ColorModeInfo {
  uint32_t key;
  int16_t hostMode;
  int16_t planes;
  int readFormatCode;
  int colorChannels;
};
// The key's row; null for a value that is no colour-mode key.
const ColorModeInfo* FindColorMode(uint32_t key);
bool IsIndexedMode(uint32_t key);
int ChannelsOfMode(uint32_t key);  // 0 for any other value
bool IsOutputModeAllowed(uint32_t fileKey, uint32_t outputKey);
// The codec's scale method code of a scale-method key; false for other values.
bool ScaleMethodCodeOf(uint32_t key, uint32_t* code);
// The codec's coding method of an encode-method key (1 for visually lossless).
uint32_t CodingMethodOf(uint32_t encodeKey);


// The stored image size of the file being opened (native or ZEP probe).
void StoredImageSize(const PluginGlobals& g, int32_t* width, int32_t* height);

// The open's defaults from the probe records already in g: crop the whole
// image, output size the crop, the file's resolution and colour mode, scale
// method high quality; mirrored in the open image information.
void SetOpenDefaults(PluginGlobals& g, double fileResolution, uint32_t fileModeKey);

// Applies the host's descriptor to g's open options; true when the open
// dialog is to be shown.
bool ApplyReadDescriptor(PluginGlobals& g);
// Records the open's options (only those that differ from the file's).
void RecordReadDescriptor(const PluginGlobals& g);
// The encode method from the descriptor (lossless by default); true when the
// save dialog is to be shown.
bool ApplyWriteDescriptor(PluginGlobals& g);
void RecordWriteDescriptor(const PluginGlobals& g);

// The dialogs: 2 continues; Cancel throws CException(-128, Interface, 59 or
// 75) without a report; any other result is reported and fails the call.
void DoReadDialog(PluginGlobals& g);
void DoSaveDialog(PluginGlobals& g);
