/*
 * Turns scripted parameters and dialog choices into the options an open or save runs with, and
 * records them again for replay. An open calls SetOpenDefaults first, because ApplyReadDescriptor
 * starts from the crop found in g.readOptions and overwrites only what the script supplies.
 * RecordReadDescriptor later compares those options with g.openImageInfo, the untouched file
 * values, to decide what is worth writing. The save side carries a single value, g.encodeMethod.
 * Failures leave as exceptions, so descriptor tokens are held in scope objects that close them
 * during unwinding.
 */
#include "Interface.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "CException.h"
#include "Dialogs.h"
#include "PIUtil.h"
#include "WinGlue.h"

namespace {

constexpr int32_t kLineReadCancel = 59;
constexpr int32_t kLineSaveCancel = 75;
constexpr int32_t kLineReadDialogFailed = 61;
constexpr int32_t kLineSaveDialogFailed = 77;
constexpr int32_t kLinePalettePath = 91;

// The indexed keys share one set of values and differ only in the key. Multichannel has 0 planes
// and 0 channels, so ChannelsOfMode gives the same 0 for it as for an unknown key; FindColorMode
// tells the two apart.
constexpr ColorModeInfo kColorModes[] = {
    {kModeKeyRGB, kModeRGBColor, 3, 0, 3},         {kModeKeyOptimal, kModeIndexedColor, 1, 13, 1},
    {kModeKeySystem, kModeIndexedColor, 1, 13, 1}, {kModeKeyCustom, kModeIndexedColor, 1, 13, 1},
    {kModeKeyGray, kModeGrayScale, 1, 14, 1},      {kModeKeyCMYK, kModeCMYKColor, 4, 16, 4},
    {kModeKeyDuotone, kModeDuotone, 1, 14, 1},     {kModeKeyLab, kModeLabColor, 3, 18, 3},
    {kModeKeyMultichannel, kModeMultichannel, 0, 17, 0},
};

// Closes a reader or writer on every path; a failure to close is reported
// and thrown only on the normal path.
class ReaderScope {
 public:
  explicit ReaderScope(HostReadToken t) : t_(t) {}
  // An exception leaving a destructor would end the process, so a close failure is swallowed here.
  // This path runs only when Close was not reached, normally because another exception is already
  // unwinding.
  ~ReaderScope() {
    if (t_) try {
        CloseReader(std::exchange(t_, nullptr));
      } catch (...) {
      }
  }
  // The token is cleared before the host call, so if CloseReader throws, the destructor finds null
  // and does not close the same token twice. Call it at most once.
  void Close() { CloseReader(std::exchange(t_, nullptr)); }

 private:
  HostReadToken t_;
};

// Same contract as ReaderScope: the destructor closes quietly, while Close lets the error out and
// leaves nothing for the destructor to close.
class WriterScope {
 public:
  explicit WriterScope(HostWriteToken t) : t_(t) {}
  ~WriterScope() {
    if (t_) try {
        CloseWriter(std::exchange(t_, nullptr));
      } catch (...) {
      }
  }
  void Close() { CloseWriter(std::exchange(t_, nullptr)); }

 private:
  HostWriteToken t_;
};

// A key list holding only its zero terminator, so the readers are opened without naming expected
// keys; the GetKey loops take whatever the descriptor holds.
const uint32_t kNoKeys[] = {0};

// The alias of the custom palette: a handle holding a zero-terminated path.
void TakePalettePath(HostHandle alias, FileSpec* file_ref) {
  // The scan for the terminator is bounded by the handle's size, so a path without a final zero is
  // still read only to the end of the handle. An empty or unlockable handle gives an empty path.
  int32_t n = GetPIHandleSize(alias);
  const char* p = LockPIHandle(alias, false);
  std::string path;
  if (p && n > 0) path.assign(p, strnlen(p, static_cast<size_t>(n)));
  UnlockPIHandle(alias);
  // The path has been copied, so the handle is released before the conversion that may raise; this
  // function takes ownership of alias.
  DisposePIHandle(alias);
  if (!PathToFileSpec(0, path.c_str(), file_ref)) RaiseError(kErrUnsupported, unit::kInterface, kLinePalettePath);
}

// The inverse of TakePalettePath. The size counts the terminating zero, so a path of 10 characters
// needs an 11-byte handle. The caller owns the handle and must dispose of it.
HostHandle PalettePathHandle(const FileSpec& file_ref) {
  char path[256];
  FileSpecToPath(file_ref, path);
  size_t n = std::strlen(path) + 1;
  HostHandle h = NewPIHandle(static_cast<int32_t>(n));
  std::memcpy(LockPIHandle(h, false), path, n);
  UnlockPIHandle(h);
  return h;
}

}  // namespace

const ColorModeInfo* FindColorMode(uint32_t key) {
  for (const auto& m : kColorModes)
    if (m.key == key) return &m;
  return nullptr;
}

bool IsIndexedMode(uint32_t key) {
  return key == kModeKeyOptimal || key == kModeKeySystem || key == kModeKeyCustom;
}

int ChannelsOfMode(uint32_t key) {
  const ColorModeInfo* m = FindColorMode(key);
  return m ? m->colorChannels : 0;
}

// RGB, indexed and gray files convert freely among themselves. A duotone file may also be opened
// as gray, but a gray file not as duotone. The remaining modes only open as themselves, and an
// unknown file key allows nothing.
bool IsOutputModeAllowed(uint32_t fileKey, uint32_t outputKey) {
  switch (fileKey) {
    case kModeKeyRGB:
    case kModeKeyOptimal:
    case kModeKeySystem:
    case kModeKeyCustom:
    case kModeKeyGray:
      return outputKey == kModeKeyRGB || outputKey == kModeKeyGray || IsIndexedMode(outputKey);
    case kModeKeyDuotone:
      return outputKey == kModeKeyDuotone || outputKey == kModeKeyGray;
    case kModeKeyCMYK:
    case kModeKeyLab:
    case kModeKeyMultichannel:
      return outputKey == fileKey;
    default:
      return false;
  }
}

// On false, *code is left as it was, so the caller must test the result before using it.
bool ScaleMethodCodeOf(uint32_t key, uint32_t* code) {
  switch (key) {
    case kScaleKeyHighQuality:
      *code = kScaleHighQuality;
      return true;
    case kScaleKeyFast:
      *code = kScaleFast;
      return true;
    case kScaleKeyTurbo:
      *code = kScaleTurbo;
      return true;
    default:
      return false;
  }
}

// Any key other than the visual one gives 0, including an unrecognized value that
// ApplyWriteDescriptor took from a script without checking it.
uint32_t CodingMethodOf(uint32_t encodeKey) { return encodeKey == kEncodeKeyVisual ? 1 : 0; }

void StoredImageSize(const PluginGlobals& g, int32_t* width, int32_t* height) {
  if (g.fileKind == kFileZEP) {
    *width = g.zepProbe.width;
    *height = g.zepProbe.height;
  } else {
    *width = g.nativeProbe.image.width;
    *height = g.nativeProbe.image.height;
  }
}

// The probe matching g.fileKind must be filled in beforehand. Sizes are narrowed to 16 bits once,
// in info, and the options copy from there, so the later comparisons in RecordReadDescriptor start
// out equal and an unchanged open records no crop or size.
void SetOpenDefaults(PluginGlobals& g, double fileResolution, uint32_t fileModeKey) {
  int32_t w, h;
  StoredImageSize(g, &w, &h);
  ReadOptions& o = g.readOptions;
  OpenImageInfo& info = g.openImageInfo;
  info.width = ClampToInt16(w);
  info.height = ClampToInt16(h);
  o.outputWidth = info.width;
  o.outputHeight = info.height;
  o.cropTop = 0;
  o.cropLeft = 0;
  o.cropBottom = info.height;
  o.cropRight = info.width;
  o.hRes = o.vRes = info.hRes = info.vRes = fileResolution;
  o.colorMode = info.colorMode = fileModeKey;
  o.scaleMethod = kScaleKeyHighQuality;
}

// Without descriptor support the dialog is shown; with support but no descriptor to read, the
// host's play setting decides.
bool ApplyReadDescriptor(PluginGlobals& g) {
  if (!DescriptorAvailable()) return true;
  HostReadToken token = OpenReader(kNoKeys);
  if (!token) return PlayDialogRequested();
  ReaderScope scope(token);
  ReadOptions& o = g.readOptions;
  int32_t width, height;
  StoredImageSize(g, &width, &height);
  // Crop edges are gathered as origin plus size and combined only after the loop, so the result
  // does not depend on the order in which the script lists its keys.
  int32_t left = o.cropLeft, top = o.cropTop;
  int32_t cropWidth = o.cropRight - o.cropLeft, cropHeight = o.cropBottom - o.cropTop;
  int16_t scaleWidth = 0, scaleHeight = 0;
  bool scaleWidthGiven = false, scaleHeightGiven = false;
  uint32_t key = 0, type = 0, unit = 0;
  int32_t flags = 0;
  while (GetKey(token, &key, &type, &flags)) {
    switch (key) {
      case kKeyCropWidth:
        cropWidth = ClampToInt16(GetUnitFloat(token, &unit));
        break;
      case kKeyCropHeight:
        cropHeight = ClampToInt16(GetUnitFloat(token, &unit));
        break;
      case kKeyCropLeft:
        left = ClampToInt16(GetUnitFloat(token, &unit));
        break;
      case kKeyCropTop:
        top = ClampToInt16(GetUnitFloat(token, &unit));
        break;
      case kKeyScaleWidth: {
        double v = GetUnitFloat(token, &unit);
        // A percentage refers to the stored image, not to the crop: 50 percent of a
        // 4000-pixel-wide image gives 2000 even if only 1000 pixels are cropped. Any other unit is
        // taken as pixels.
        scaleWidth = ClampToInt16(unit == kUnitPercent ? v * 0.01 * width : v);
        scaleWidthGiven = true;
        break;
      }
      case kKeyScaleHeight: {
        double v = GetUnitFloat(token, &unit);
        scaleHeight = ClampToInt16(unit == kUnitPercent ? v * 0.01 * height : v);
        scaleHeightGiven = true;
        break;
      }
      case kKeyResolution: {
        double v = GetUnitFloat(token, &unit);
        // A zero, negative or non-finite resolution is ignored and the file's own value stays.
        if (std::isfinite(v) && v > 0) o.hRes = o.vRes = v;
        break;
      }
      case kKeyMode:
        o.colorMode = GetEnumerated(token);
        break;
      case kKeyScaleMethod:
        o.scaleMethod = GetEnumerated(token);
        break;
      case kKeyPalette:
        TakePalettePath(GetAlias(token), &o.paletteFile);
        break;
      default:
        break;
    }
  }
  // Clamp against the stored image; the crop is never empty or inverted.
  CropRect crop = ClampScriptedCrop(left, top, cropWidth, cropHeight, width, height);
  int32_t right = crop.right, bottom = crop.bottom;
  left = crop.left, top = crop.top;
  o.cropLeft = static_cast<int16_t>(left);
  o.cropTop = static_cast<int16_t>(top);
  o.cropRight = static_cast<int16_t>(right);
  o.cropBottom = static_cast<int16_t>(bottom);
  // A scripted size outside 2 to 29999 is dropped, not clamped: with a crop 800 wide, a width of 1
  // or 30000 gives 800. This must follow the crop clamping, since the clamped crop is the
  // fallback.
  o.outputWidth = static_cast<int16_t>(scaleWidthGiven && scaleWidth >= 2 && scaleWidth <= 29999 ? scaleWidth : right - left);
  o.outputHeight = static_cast<int16_t>(scaleHeightGiven && scaleHeight >= 2 && scaleHeight <= 29999 ? scaleHeight : bottom - top);
  scope.Close();
  return PlayDialogRequested();
}

// Runs after the options are final. Each value equal to its default is left out, so a replay on
// another file takes that file's own value.
void RecordReadDescriptor(const PluginGlobals& g) {
  const OpenImageInfo& info = g.openImageInfo;
  const ReadOptions& o = g.readOptions;
  if (!info.saveScriptParams || !DescriptorAvailable()) return;
  HostWriteToken token = OpenWriter();
  if (!token) return;
  WriterScope scope(token);
  int32_t cropWidth = o.cropRight - o.cropLeft, cropHeight = o.cropBottom - o.cropTop;
  // Left and top are written under the same test as width and height: a crop as wide as the image
  // leaves no room for a left offset.
  bool cropX = cropWidth != info.width, cropY = cropHeight != info.height;
  // Output size is compared with the crop, not with the image, because the crop is what
  // ApplyReadDescriptor falls back on when no scale key is present.
  bool sizeX = o.outputWidth != cropWidth, sizeY = o.outputHeight != cropHeight;
  if (cropX) PutUnitFloat(token, kKeyCropWidth, kUnitPixels, cropWidth);
  if (cropY) PutUnitFloat(token, kKeyCropHeight, kUnitPixels, cropHeight);
  if (cropX) PutUnitFloat(token, kKeyCropLeft, kUnitPixels, o.cropLeft);
  if (cropY) PutUnitFloat(token, kKeyCropTop, kUnitPixels, o.cropTop);
  if (sizeX) {
    if (info.widthInPercent)
      PutUnitFloat(token, kKeyScaleWidth, kUnitPercent, info.widthPercent);
    else
      PutUnitFloat(token, kKeyScaleWidth, kUnitPixels, o.outputWidth);
  }
  if (sizeY) {
    if (info.heightInPercent)
      PutUnitFloat(token, kKeyScaleHeight, kUnitPercent, info.heightPercent);
    else
      PutUnitFloat(token, kKeyScaleHeight, kUnitPixels, o.outputHeight);
  }
  if (o.hRes != info.hRes) PutUnitFloat(token, kKeyResolution, kUnitDensity, o.hRes);
  if (o.colorMode != info.colorMode) {
    PutEnumerated(token, kKeyMode, kEnumColorMode, o.colorMode);
    // A recorded custom-palette open replays with its palette.
    if (o.colorMode == kModeKeyCustom) {
      HostHandle alias = PalettePathHandle(o.paletteFile);
      // The handle stays ours after PutAlias, so it is disposed of on the failing path as well as
      // on the normal one.
      try {
        PutAlias(token, kKeyPalette, alias);
      } catch (...) {
        DisposePIHandle(alias);
        throw;
      }
      DisposePIHandle(alias);
    }
  }
  if (o.scaleMethod != kScaleKeyHighQuality) PutEnumerated(token, kKeyScaleMethod, kEnumScaleMethod, o.scaleMethod);
  scope.Close();
}

bool ApplyWriteDescriptor(PluginGlobals& g) {
  // Set before any early return, so a save without a descriptor, or with one lacking this key, is
  // lossless whatever g held before.
  g.encodeMethod = kEncodeKeyLossless;
  if (!DescriptorAvailable()) return true;
  HostReadToken token = OpenReader(kNoKeys);
  if (token) {
    ReaderScope scope(token);
    uint32_t key = 0, type = 0;
    int32_t flags = 0;
    while (GetKey(token, &key, &type, &flags))
      if (key == kKeyEncodeMethod) g.encodeMethod = GetEnumerated(token);
    scope.Close();
  }
  return PlayDialogRequested();
}

void RecordWriteDescriptor(const PluginGlobals& g) {
  if (!DescriptorAvailable()) return;
  HostWriteToken token = OpenWriter();
  if (!token) return;
  WriterScope scope(token);
  PutEnumerated(token, kKeyEncodeMethod, kEnumEncodeMethod, g.encodeMethod);
  scope.Close();
}

// The dialog edits the real options and image information through the two pointers; the third
// argument is a separate copy, so changes to that copy's own members do not reach g.
void DoReadDialog(PluginGlobals& g) {
  PluginGlobals copy = g;
  int r = RunReadDialog(&g.readOptions, &g.openImageInfo, copy);
  if (r == 1) ThrowSilently(kErrUserCanceled, unit::kInterface, kLineReadCancel);
  if (r != 2) RaiseError(kErrUnsupported, unit::kInterface, kLineReadDialogFailed);
}

// Cancel is thrown silently because the user chose it; every result other than 1 and 2 means the
// dialog did not run properly and is reported.
void DoSaveDialog(PluginGlobals& g) {
  int r = RunSaveDialog(&g.encodeMethod);
  if (r == 1) ThrowSilently(kErrUserCanceled, unit::kInterface, kLineSaveCancel);
  if (r != 2) RaiseError(kErrUnsupported, unit::kInterface, kLineSaveDialogFailed);
}
