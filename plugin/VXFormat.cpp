/*
 * Opens and saves images for the host. An open loads the data fork, decides between native and
 * ZEP, fills the options from defaults, script and dialog, and describes the image; the continue
 * call then delivers pixels through AdvanceState, and the finish call frees what is left and
 * records the options. With an optimal palette the decode moves into the start call, because the
 * colours belong to the description. A save encodes in its start call, pulling regions from the
 * host and copying the output to the data fork. globals_ carries an open's blocks and options from
 * call to call.
 */
#include "VXFormat.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <limits>

#include "CException.h"
#include "Dialogs.h"
#include "EntryPoint.h"
#include "Interface.h"
#include "Message.h"
#include "PIUtil.h"
#include "WinGlue.h"
#include "ZEPUtil.h"

#include "QRFGGlue.h"
#include "QRFGUtil.h"

namespace {

// Raise sites of this unit.
enum Line : int32_t {
  kLineDescribeMode = 517,
  kLineStripMode = 956,
  kLineStripCanceled = 1072,
  kLineDepth = 1671,
  kLineSaveMode = 1941,
  kLineSaveCanceled = 2118,
  kLineFileKind = 2306,
  kLineModeCode15 = 2372,
  kLineModeCodeOther = 2384,
  // Checks of this implementation.
  kLineScaleKey = 2390,
  kLineExtraChannels = 2391,
  kLinePaletteFile = 2392,
  kLineTooLarge = 2393,
  kLineSavePlanes = 2394,
  kLineNoCodec = 9001,
};

const char kDepthMessage[] = "An error occurred because Verdalux does not support 16-bit per channel images.";
const char kSaveHint[] =
    "To crop or scale the image using\nVerdalux:\n\n  1. Close the saved VX(.qrf) image\n\n  2. Re-open "
    "the VX image in Photoshop and      the VX dialog box will appear";

constexpr uint32_t kMaxExtraChannels = 16;

// Progress out of 100, then the host's abort test: true to cancel.
bool ReportProgress(int32_t percent) {
  UpdateProgress(percent, 100);
  return TestAbort();
}

// Callers multiply in 64 bits first; a 32-bit product could wrap to a small value and pass.
int32_t CheckedInt32(int64_t v, int32_t line) {
  if (v < 0 || v > std::numeric_limits<int32_t>::max()) RaiseError(kErrOutOfMemory, unit::kVXFormat, line);
  return static_cast<int32_t>(v);
}

void StoreBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// The second call takes the whole value and its casts keep the low half: 0x12345678 is stored as
// 12 34 56 78.
void StoreBE32(uint8_t* p, uint32_t v) {
  StoreBE16(p, v >> 16);
  StoreBE16(p + 2, v);
}
uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The horizontal resolution of the version item, else 72 pixels per inch.
double FileResolution(const NativeProbeResult& p) {
  if (!p.hasVersionItem) return 72.0;
  return FixedToDouble(static_cast<int32_t>(LoadBE32(p.versionItem + 12)));
}

// Maps the stored pixel format back to a mode key, undoing SaveFormatOf. Formats that have no key
// raise, and since RaiseError throws, those cases do not fall through.
uint32_t ColorSpaceToModeKey(const NativeProbeResult& p) {
  switch (p.image.pixel_format) {
    case 0:
      return kModeKeyRGB;
    case 12:
      return kModeKeyOptimal;
    case 14:
      // Grayscale and duotone are both saved as code 14; the host mode in bytes 8 and 9 of the
      // version item tells them apart. Without that item the image opens as grayscale.
      return p.hasVersionItem && p.versionItem[8] == 0 && p.versionItem[9] == kModeDuotone ? kModeKeyDuotone
                                                                                           : kModeKeyGray;
    case 15:
      RaiseError(kErrNotOurFile, unit::kVXFormat, kLineModeCode15);
    case 16:
      return kModeKeyCMYK;
    case 17:
      return kModeKeyMultichannel;
    case 18:
      return kModeKeyLab;
    default:
      RaiseError(kErrNoColorMode, unit::kVXFormat, kLineModeCodeOther);
  }
}

// Output geometry of an open: the whole image at the output scale and the
// part of it the host receives.
struct OutputGeometry {
  int32_t fullWidth, fullHeight;
  int32_t x, y, width, height;
};

// Scales the whole image so that the crop comes out at the output size. With 1,000 pixels stored,
// a crop from 100 to 600 and an output width of 250, the scale is 0.5, the full width 500, x 50
// and the width 250.
OutputGeometry GeometryOf(const PluginGlobals& g) {
  const ReadOptions& o = g.readOptions;
  int32_t storedW, storedH;
  StoredImageSize(g, &storedW, &storedH);
  OutputGeometry r{storedW, storedH, 0, 0, 0, 0};
  int32_t cropW = o.cropRight - o.cropLeft, cropH = o.cropBottom - o.cropTop;
  // With no output size or an empty crop, the part stays 0 by 0, which the native decode paths
  // take as the whole image.
  if (o.outputWidth != 0 && cropW > 0 && cropH > 0) {
    double sx = static_cast<double>(o.outputWidth) / cropW;
    double sy = static_cast<double>(o.outputHeight) / cropH;
    r.fullWidth = static_cast<int32_t>(std::floor(storedW * sx));
    r.fullHeight = static_cast<int32_t>(std::floor(storedH * sy));
    r.x = static_cast<int32_t>(o.cropLeft * sx);
    r.y = static_cast<int32_t>(o.cropTop * sy);
    r.width = o.outputWidth;
    r.height = o.outputHeight;
  }
  return r;
}

// Whether the bytes of the open are a native file (false while the plug-in is
// built without the codec's operations).
bool IsNativeFile(const PluginGlobals& g);

// Read finish's freeing: the open's blocks and kept handles.
void FreeOpen(PluginGlobals& g) {
  FreeBlock(g.fileBlock);
  FreeBlock(g.imageBlock);
  FreeBlock(g.paletteBlock);
  // Nulling the fields keeps a second call from freeing the same blocks again.
  g.fileBlock = g.imageBlock = g.paletteBlock = nullptr;
  g.fileData = g.imageData = g.paletteData = nullptr;
  DisposePIHandle(g.keptResources);
  DisposePIHandle(g.keptProfile);
  g.keptResources = g.keptProfile = nullptr;
  g.keptResourcesSize = g.keptProfileSize = 0;
}

// The custom palette: 768 bytes of RGB triplets. A file that cannot be opened
// or is short fails the open.
void LoadCustomPalette(const FileSpec& file_ref, FormatRecord& fr) {
  ScopedFile file;
  uint8_t rgb[768];
  int32_t n = sizeof rgb;
  if (OpenFileByName(file_ref, GENERIC_READ, file.out()) != ERROR_SUCCESS || !ReadFileBytes(file.get(), &n, rgb) ||
      n != static_cast<int32_t>(sizeof rgb))
    RaiseError(kErrFileIO, unit::kVXFormat, kLinePaletteFile);
  for (int i = 0; i < 256; ++i) {
    fr.redLUT[i] = rgb[3 * i];
    fr.greenLUT[i] = rgb[3 * i + 1];
    fr.blueLUT[i] = rgb[3 * i + 2];
  }
}

void LoadSystemPaletteInto(FormatRecord& fr) {
  std::unique_ptr<SystemPalette> p = LoadSystemPalette();
  for (int i = 0; i < 256; ++i) {
    fr.redLUT[i] = static_cast<uint8_t>(p->entries[i].red);
    fr.greenLUT[i] = static_cast<uint8_t>(p->entries[i].green);
    fr.blueLUT[i] = static_cast<uint8_t>(p->entries[i].blue);
  }
}

// Host image mode of a save: pixel format code and colour channels.
bool SaveFormatOf(int16_t mode, int* code, int* colorChannels) {
  switch (mode) {
    case kModeGrayScale:
    case kModeDuotone:
      *code = 14, *colorChannels = 1;
      return true;
    case kModeIndexedColor:
      *code = 12, *colorChannels = 1;
      return true;
    case kModeRGBColor:
      *code = 0, *colorChannels = 3;
      return true;
    case kModeCMYKColor:
      *code = 16, *colorChannels = 4;
      return true;
    // No plane counts as colour here, so a three-plane image is saved with 3 extra channels.
    case kModeMultichannel:
      *code = 17, *colorChannels = 0;
      return true;
    case kModeLabColor:
      *code = 18, *colorChannels = 3;
      return true;
    default:
      return false;
  }
}

}  // namespace

// A plain byte clear gives null blocks and handles, which the freeing code relies on. It holds
// only while PluginGlobals has no members with constructors of their own.
VXFormat::VXFormat() { std::memset(&globals_, 0, sizeof globals_); }

void VXFormat::About() { ShowAboutBox(); }

void VXFormat::FilterFile() {}

void VXFormat::OptionsStart() {
  CheckHostProcs();
  HostParams->data = nullptr;
}

// Bytes a save may take: planes x width x height x b x c, the header and the
// image resources x a, and 2,048.
int32_t EstimateBytes(const FormatRecord& fr, double a, double b, double c) {
  int64_t total = EstimateSaveBytes(fr.planes, fr.imageSize.width, fr.imageSize.height,
                                    fr.imageMode == kModeIndexedColor, fr.imageRsrcSize, a, b, c);
  if (total < 0) RaiseError(kErrOutOfMemory, unit::kVXFormat, kLineTooLarge);
  return static_cast<int32_t>(total);
}

void VXFormat::EstimateStart() {
  CheckHostProcs();
  // The two bounds differ in their factors: a 100 by 100 image with 3 planes counts 18,000 bytes
  // of pixels in the minimum and 30,000 in the maximum, before the rest is added.
  HostParams->minDataBytes = EstimateBytes(*HostParams, 0.6, 0.6, 1.0);
  HostParams->maxDataBytes = EstimateBytes(*HostParams, 1.0, 1.0, 1.0);
  HostParams->data = nullptr;
}

void VXFormat::WriteFinish() { PutWriteDescriptor(); }

bool VXFormat::GetWriteDescriptor() { return ApplyWriteDescriptor(globals_); }

void VXFormat::PutWriteDescriptor() { RecordWriteDescriptor(globals_); }

void VXFormat::PutReadDescriptor() { RecordReadDescriptor(globals_); }

void VXFormat::ReadFinish() {
  FreeOpen(globals_);
  PutReadDescriptor();
}

bool VXFormat::GetReadDescriptor() {
  PluginGlobals& g = globals_;
  // Defaults come first because they also probe the file and because the script's values are then
  // laid over them. fileKind must already be set. ReadStart shows the dialog when the result is
  // true.
  if (g.fileKind == kFileZEP)
    ProbeZEPDefaults();
  else
    SetNativeDefaults();
  return ApplyReadDescriptor(g);
}

void VXFormat::ReadStart() {
  PluginGlobals& g = globals_;
  FormatRecord& fr = *HostParams;
  CheckHostProcs();
  WholeFile file = ReadWholeDataFork();
  g.fileBlock = file.block;
  g.fileData = file.data;
  g.fileSize = file.size;
  try {
    // The native test runs first; ZEP is tried only on bytes it rejects.
    if (IsNativeFile(g))
      g.fileKind = kFileNative;
    else if (IsZEPData(g.fileData, g.fileSize))
      g.fileKind = kFileZEP;
    else
      RaiseError(kErrNotOurFile, unit::kVXFormat, kLineFileKind);
    if (GetReadDescriptor()) {
      OpenImageInfo& info = g.openImageInfo;
      info.fileData = g.fileData;
      info.fileSize = g.fileSize;
      info.fileKind = g.fileKind;
      // nativeProbe was filled while the defaults were set, so this must follow GetReadDescriptor;
      // a ZEP open does not fill it and counts no extras.
      int32_t extra = g.fileKind == kFileZEP ? 0 : static_cast<int32_t>(g.nativeProbe.image.extra_channels);
      info.extraChannels = static_cast<int16_t>(g.readOptions.colorMode == kModeKeyLab ? extra - 2 : extra);
      if (fr.fileSpec) info.fileSpec = *fr.fileSpec;
      DoReadDialog(g);
    }
    if (g.fileKind == kFileZEP)
      ReadStartZEP();
    else
      DescribeNativeImage();
  } catch (...) {
    FreeOpen(g);
    throw;
  }
}

void VXFormat::ReadContinue() {
  if (globals_.fileKind == kFileZEP)
    ReadContinueZEP();
  else
    ReadContinueNative();
}


namespace {
bool IsNativeFile(const PluginGlobals& g) { return IsNativeData(g.fileData, g.fileSize); }
}  // namespace

void VXFormat::SetNativeDefaults() {
  PluginGlobals& g = globals_;
  // This reads the fork again instead of using g.fileData; the probe rewinds it first, so the
  // position left by the earlier whole read does not matter.
  ProbeNativeFile(&g.nativeProbe);
  CheckProbeResult(g.nativeProbe);
  SetOpenDefaults(g, FileResolution(g.nativeProbe), ColorSpaceToModeKey(g.nativeProbe));
}

// Read start for a native file, after the shared steps: the host's description.
void VXFormat::DescribeNativeImage() {
  PluginGlobals& g = globals_;
  FormatRecord& fr = *HostParams;
  // Describe the image to the host.
  const ReadOptions& o = g.readOptions;
  const ColorModeInfo* mode = FindColorMode(o.colorMode);
  if (!mode) RaiseError(kErrNotOurFile, unit::kVXFormat, kLineDescribeMode);
  uint32_t scale = 0;
  if (!ScaleMethodCodeOf(o.scaleMethod, &scale)) RaiseError(kErrNotOurFile, unit::kVXFormat, kLineScaleKey);
  uint32_t extra = g.nativeProbe.image.extra_channels;
  if (extra > kMaxExtraChannels) RaiseError(kErrNoColorMode, unit::kVXFormat, kLineExtraChannels);
  fr.imageSize = {o.outputHeight, o.outputWidth};
  fr.imageMode = mode->hostMode;
  fr.planes = static_cast<int16_t>(mode->planes + static_cast<int16_t>(extra));
  fr.depth = 8;
  fr.imageHRes = DoubleToFixed(o.hRes);
  fr.imageVRes = DoubleToFixed(o.vRes);
  if (IsIndexedMode(o.colorMode)) {
    // For native files the palette block holds three table pointers, not colours; they lead
    // straight to the host's tables.
    g.paletteBlock = AllocateBlock(3 * sizeof(uint8_t*));
    g.paletteData = LockBlock(g.paletteBlock, true);
    uint8_t* tables[3] = {fr.redLUT, fr.greenLUT, fr.blueLUT};
    std::memcpy(g.paletteData, tables, sizeof tables);
    // The system and custom palettes are known now, so their pixels can wait for the continue
    // call. The remaining key has its palette chosen by the decoder, so the whole image is decoded
    // here to have the colours in time.
    if (o.colorMode == kModeKeySystem)
      LoadSystemPaletteInto(fr);
    else if (o.colorMode == kModeKeyCustom)
      LoadCustomPalette(o.paletteFile, fr);
    else
      DecodeOptimalImage();
  }
}

// Decodes the whole image into one block and keeps it for ReadContinueNative. The decoder is given
// the host's own tables for the palette. If the decode throws, it has released what it made and
// the image fields in the globals are unchanged.
void VXFormat::DecodeOptimalImage() {
  PluginGlobals& g = globals_;
  FormatRecord& fr = *HostParams;
  OutputGeometry geo = GeometryOf(g);
  NativeDecodeRequest r;
  r.data = g.fileData;
  r.size = g.fileSize;
  r.colorMode = g.readOptions.colorMode;
  // The image resources and profile are taken now, since the strip path that would otherwise read
  // them is skipped for this mode.
  r.wantMetadata = true;
  r.progress = ReportProgress;
  r.fullWidth = geo.fullWidth;
  r.fullHeight = geo.fullHeight;
  r.regionX = geo.x;
  r.regionY = geo.y;
  r.regionWidth = geo.width;
  r.regionHeight = geo.height;
  r.scaleMethod = g.readOptions.scaleMethod;
  r.paletteTables[0] = fr.redLUT;
  r.paletteTables[1] = fr.greenLUT;
  r.paletteTables[2] = fr.blueLUT;
  DecodeNativeImage(&r);
  // Ownership of the block and handles moves to the globals, to be freed by FreeOpen unless handed
  // to the host.
  g.imageBlock = r.pixelBlock;
  g.imageData = r.pixels;
  g.imageRowBytes = r.rowBytes;
  g.imageBytesPerPixel = r.bytesPerPixel;
  g.keptResources = r.resources;
  g.keptResourcesSize = r.resourcesSize;
  g.keptProfile = r.profile;
  g.keptProfileSize = r.profileSize;
}

void VXFormat::ReadContinueNative() {
  PluginGlobals& g = globals_;
  FormatRecord& fr = *HostParams;
  if (g.readOptions.colorMode != kModeKeyOptimal) {
    DecodeNativeStrips();
    return;
  }
  // Decoded at read start: one hand-over of the whole image.
  fr.imageRsrcData = g.keptResources;
  fr.imageRsrcSize = g.keptResourcesSize;
  // The host has the handle now; clearing the field keeps FreeOpen from disposing it.
  g.keptResources = nullptr;
  g.keptResourcesSize = 0;
  // The resolution in the resources is set to the chosen one, so that it agrees with imageHRes and
  // imageVRes.
  if (fr.imageRsrcSize >= 1)
    SetResolutionResource(fr.imageRsrcData, fr.imageRsrcSize, g.readOptions.hRes, g.readOptions.vRes);
  fr.rowBytes = g.imageRowBytes;
  fr.colBytes = static_cast<int16_t>(g.imageBytesPerPixel);
  fr.loPlane = 0;
  // Planes are numbered from 0 and interleaved byte by byte: an index with 1 extra channel gives 2
  // bytes per pixel and a last plane of 1.
  fr.hiPlane = static_cast<int16_t>(g.imageBytesPerPixel - 1);
  fr.planeBytes = 1;
  fr.theRect = {0, 0, g.readOptions.outputHeight, g.readOptions.outputWidth};
  fr.data = g.imageData;
  AdvanceState();
  fr.data = nullptr;
}

// Decodes band by band into one reused buffer, handing each finished band to the host before the
// next step overwrites it. SetupDecode supplies the first rectangle and the steps supply the
// following ones.
void VXFormat::DecodeNativeStrips() {
  PluginGlobals& g = globals_;
  FormatRecord& fr = *HostParams;
  const ReadOptions& o = g.readOptions;
  CQRFGDecoder decoder;
  MemoryInputParams in{};
  in.byte_count = g.fileSize;
  in.data = g.fileData;
  decoder.OpenMemory(&in);
  FileInfoParams info{};
  decoder.GetFileInfo(&info);
  // The handles go straight into the host's record, so the globals do not own them on this path.
  ReadItemToHandle(decoder, FourCC("8BIM"), &fr.imageRsrcData, &fr.imageRsrcSize);
  if (fr.imageRsrcSize > 0) SetResolutionResource(fr.imageRsrcData, fr.imageRsrcSize, o.hRes, o.vRes);
  if (fr.canUseICCProfiles) ReadItemToHandle(decoder, FourCC("iCCp"), &fr.iCCprofileData, &fr.iCCprofileSize);
  ImageDescription image{};
  image.image_index = 0;
  decoder.GetImageDescription(&image);
  if (image.extra_channels > kMaxExtraChannels) RaiseError(kErrNoColorMode, unit::kVXFormat, kLineExtraChannels);

  const ColorModeInfo* mode = FindColorMode(o.colorMode);
  if (!mode) RaiseError(kErrNotOurFile, unit::kVXFormat, kLineStripMode);
  uint32_t scale = 0;
  if (!ScaleMethodCodeOf(o.scaleMethod, &scale)) RaiseError(kErrNotOurFile, unit::kVXFormat, kLineScaleKey);
  OutputGeometry geo = GeometryOf(g);
  uint32_t channelIndex[kMaxExtraChannels];
  for (uint32_t i = 0; i < kMaxExtraChannels; ++i) channelIndex[i] = i;
  uint8_t flags[256];
  std::memset(flags, o.colorMode == kModeKeyOptimal ? 2 : 1, sizeof flags);
  uint8_t* tables[3] = {fr.redLUT, fr.greenLUT, fr.blueLUT};

  DecodeSetup setup{};
  setup.image_index = 0;
  setup.output_width = geo.fullWidth;
  setup.output_height = geo.fullHeight;
  if (geo.width > 0 && geo.height > 0) {
    setup.area_x = geo.x;
    setup.area_y = geo.y;
    setup.area_width = geo.width;
    setup.area_height = geo.height;
  }
  setup.pixel_format = 0x2100u + static_cast<uint32_t>(mode->readFormatCode);
  setup.extra_count = image.extra_channels;
  setup.channels = channelIndex;
  setup.full_size = 1;
  setup.scale_method = scale;
  // Unlike the whole-image decode, this asks for bands; the setup then returns the first band's
  // rectangle and the size to allocate for.
  setup.band_mode = 1;
  if (IsIndexedMode(o.colorMode)) {
    setup.palette.count = 256;
    setup.palette.layout = 2;
    setup.palette.data = tables;
    setup.palette.special_index = 0xFFFFFFFFu;
    setup.palette.flags = flags;
  }
  decoder.SetupDecode(&setup);

  const int32_t channels = mode->colorChannels + static_cast<int32_t>(image.extra_channels);
  // One allocation serves all bands, so done_width by done_height has to cover the largest.
  ScopedBlock band(CheckedInt32(int64_t{setup.done_width} * setup.done_height * channels, kLineTooLarge), true);
  int32_t bx = setup.band_x, by = setup.band_y, bw = setup.band_width, bh = setup.band_height;
  for (bool last = false; !last;) {
    void* planes[1] = {band.data()};
    // Rows are packed to the current band's width and the stride changes with it: 200 pixels of 4
    // channels take 800 bytes.
    int32_t strides[1] = {bw * channels};
    DecodeStepParams step{};
    step.planes = planes;
    step.strides = strides;
    step.step_mode = 0;
    decoder.DecodeStep(&step);
    if (ReportProgress(static_cast<int32_t>(step.progress)))
      RaiseError(kErrUserCanceled, unit::kVXFormat, kLineStripCanceled);
    last = step.done_width > 0 && step.done_height > 0;
    // A step may end inside a band. The band is finished only when the step names a next one or
    // the image is done; until then the loop steps again on the same buffer.
    bool complete = last || (step.next_width > 0 && step.next_height > 0);
    if (!complete) continue;
    fr.rowBytes = bw * channels;
    fr.colBytes = static_cast<int16_t>(channels);
    fr.loPlane = 0;
    fr.hiPlane = static_cast<int16_t>(channels - 1);
    fr.planeBytes = 1;
    // The rectangle is top, left, bottom, right with exclusive ends: a band 500 wide and 64 high
    // at y 64 becomes 64, 0, 128, 500.
    fr.theRect = {static_cast<int16_t>(by), static_cast<int16_t>(bx), static_cast<int16_t>(by + bh),
                  static_cast<int16_t>(bx + bw)};
    fr.data = band.data();
    AdvanceState();
    fr.data = nullptr;
    bx = step.next_x, by = step.next_y, bw = step.next_width, bh = step.next_height;
  }
}

void VXFormat::WriteStart() {
  PluginGlobals& g = globals_;
  FormatRecord& fr = *HostParams;
  if (fr.depth != 8) {
    // The depth text is shown here and the raise uses the cancel code, for which ReportError shows
    // nothing, so the user sees one message.
    ShowMessage(kDepthMessage);
    RaiseError(kErrUserCanceled, unit::kVXFormat, kLineDepth);
  }
  if (GetWriteDescriptor()) {
    DoSaveDialog(g);
    ShowMessage(kSaveHint);
  }
  CheckHostProcs();
  int code = 0, colorChannels = 0;
  if (!SaveFormatOf(fr.imageMode, &code, &colorChannels)) RaiseError(kErrUnsupported, unit::kVXFormat, kLineSaveMode);
  // Planes beyond the mode's colours become extra channels: RGB with 5 planes has 2. A negative
  // count means too few planes for the mode.
  int32_t extra = fr.planes - colorChannels;
  if (extra < 0 || extra > static_cast<int32_t>(kMaxExtraChannels))
    RaiseError(kErrUnsupported, unit::kVXFormat, kLineSavePlanes);
  const int32_t width = fr.imageSize.width, height = fr.imageSize.height;

  CQRFGEncoder encoder;
  EncodeOutputParams out{};
  encoder.OpenOutput(&out);
  // The 20 bytes CheckNativeVersion expects: a four-byte tag, a version left at zero, the host
  // mode at 8, and the resolutions at 12 and 16. Another length would be ignored on opening, and
  // another version refused.
  uint8_t version[20] = {'v', 'x', '2', '#'};
  StoreBE16(version + 8, static_cast<uint16_t>(fr.imageMode));
  StoreBE32(version + 12, static_cast<uint32_t>(fr.imageHRes));
  StoreBE32(version + 16, static_cast<uint32_t>(fr.imageVRes));
  AddItemParams item{};
  item.image_index = -1;
  item.key = kVersionItemKey;
  item.byte_count = sizeof version;
  item.data = version;
  encoder.AddItem(&item);
  // The smaller of the stated and held sizes is used, so a record claiming 500 bytes on a 300-byte
  // handle adds 300. The handle is unlocked on both ways out.
  auto addHandle = [&](uint32_t key, HostHandle h, int32_t size) {
    int32_t held = GetPIHandleSize(h);
    if (size > held) size = held;
    if (size <= 0) return;
    AddItemParams p{};
    p.image_index = -1;
    p.key = key;
    p.byte_count = static_cast<uint32_t>(size);
    p.data = LockPIHandle(h, false);
    try {
      encoder.AddItem(&p);
    } catch (...) {
      UnlockPIHandle(h);
      throw;
    }
    UnlockPIHandle(h);
  };
  if (fr.imageRsrcData) addHandle(FourCC("8BIM"), fr.imageRsrcData, fr.imageRsrcSize);
  if (fr.iCCprofileSize > 0 && fr.iCCprofileData) addHandle(FourCC("iCCp"), fr.iCCprofileData, fr.iCCprofileSize);
  EncodeOptions options{};
  options.coding_method = CodingMethodOf(g.encodeMethod);
  options.band_mode = 0;
  options.scale_method = kScaleTurbo;
  encoder.SetOptions(&options);

  ExtraChannelEntry extras[kMaxExtraChannels] = {};
  uint8_t* tables[3] = {fr.redLUT, fr.greenLUT, fr.blueLUT};
  ApiPalette palette{256, 2, tables, 0xFFFFFFFFu, nullptr};
  ImageSetup setup{};
  setup.source_width = setup.stored_width = width;
  setup.source_height = setup.stored_height = height;
  setup.pixel_format = 0x2100u + static_cast<uint32_t>(code);
  setup.extra_count = static_cast<uint32_t>(extra);
  setup.extras = extras;
  setup.palette = fr.imageMode == kModeIndexedColor ? &palette : nullptr;
  encoder.BeginImage(&setup);

  {
    const int32_t planes = fr.planes;
    // Sized for the largest region, so that the buffer can serve those that follow: 4 planes of
    // 512 by 64 take 131,072 bytes.
    ScopedBlock strip(
        CheckedInt32(int64_t{planes} * setup.max_region_width * setup.max_region_height, kLineTooLarge), true);
    int32_t x = setup.region_x, y = setup.region_y, w = setup.region_width, h = setup.region_height;
    bool fetch = true;
    for (;;) {
      // The strip is filled only when the encoder has moved to a new region; otherwise the same
      // pixels are offered again for the next step.
      if (fetch) {
        fr.theRect = {static_cast<int16_t>(y), static_cast<int16_t>(x), static_cast<int16_t>(y + h),
                      static_cast<int16_t>(x + w)};
        fr.loPlane = 0;
        fr.hiPlane = static_cast<int16_t>(planes - 1);
        fr.colBytes = static_cast<int16_t>(planes);
        fr.rowBytes = planes * w;
        fr.planeBytes = 1;
        fr.data = strip.data();
        AdvanceState();
      }
      const void* source[1] = {strip.data()};
      int32_t strides[1] = {fr.rowBytes};
      EncodeStepParams step{};
      step.planes = source;
      step.strides = strides;
      step.step_mode = 0;
      encoder.WritePixels(&step);
      if (ReportProgress(static_cast<int32_t>(step.progress)))
        RaiseError(kErrUserCanceled, unit::kVXFormat, kLineSaveCanceled);
      // Completion is tested before the next region is taken, so no further pixels are asked for
      // after the last.
      if (step.progress >= 100) break;
      fetch = step.next_width > 0;
      if (fetch) x = step.next_x, y = step.next_y, w = step.next_width, h = step.next_height;
    }
    fr.data = nullptr;
  }

  OutputSizeParams total{};
  encoder.GetOutputSize(&total);
  // One buffer for the copy: the whole size if it can be had, else halves down
  // to 1,024 bytes, tried silently; reported once if none can be had.
  uint32_t size = total.output_size;
  MemBlock* block = nullptr;
  for (;;) {
    // An output of 3,000 bytes is tried at 3,000, 1,500 and 750; a failure below 1,024 ends the
    // halving. An empty output still asks for 1 byte.
    int16_t e = NewMemBlock(CheckedInt32(size > 0 ? size : 1, kLineTooLarge), &block);
    if (e == kHostNoError) break;
    if (e != kErrOutOfMemory || size < 1024) RaiseError(e, unit::kPIUtil, 234);
    size /= 2;
  }
  struct Free {
    MemBlock* b;
    ~Free() { DisposeMemBlock(b); }
  } freeBlock{block};
  uint8_t* buffer = LockMemBlock(block, true);
  // If 10,001 bytes got a 5,000-byte buffer, the passes copy 5,000, 5,000 and 1. No offset is
  // given, so each pass relies on carrying on where the last ended.
  for (uint32_t remaining = total.output_size; remaining > 0;) {
    uint32_t n = remaining < size ? remaining : size;
    ReadOutputParams read{};
    read.byte_count = n;
    read.buffer = buffer;
    encoder.ReadOutput(&read);
    WriteDataFork(static_cast<int32_t>(n), buffer);
    remaining -= n;
  }
  UnlockMemBlock(block);
}


// ZEP files (file kind 1).

namespace {

constexpr uint32_t kKeyRGB = kModeKeyRGB;
constexpr uint32_t kKeyOptimal = kModeKeyOptimal;
constexpr uint32_t kKeySystem = kModeKeySystem;
constexpr uint32_t kKeyCustom = kModeKeyCustom;
constexpr int16_t kErrBadOutputMode = -18006;
constexpr int kPaletteBytes = 768;

void FreeBlockField(MemBlock*& block, uint8_t*& data) {
  if (block) FreeBlock(block);
  block = nullptr;
  data = nullptr;
}

// The custom palette file into the palette block: 768 bytes of RGB triplets.
// As for native files, a file that cannot be opened or is short fails the open.
void ReadCustomPalette(const FileSpec& file_ref, uint8_t* palette) {
  ScopedFile file;
  int32_t count = kPaletteBytes;
  if (OpenFileByName(file_ref, GENERIC_READ, file.out()) != ERROR_SUCCESS ||
      !ReadFileBytes(file.get(), &count, palette) || count != kPaletteBytes)
    RaiseError(kErrFileIO, unit::kVXFormat, kLinePaletteFile);
}

// Clears the host's data pointer when the hand-over ends, also on a throw.
struct HandOver {
  ~HandOver() { HostParams->data = nullptr; }
};

}  // namespace

void VXFormat::FreeOpenBlocks() {
  PluginGlobals& g = globals_;
  FreeBlockField(g.fileBlock, g.fileData);
  FreeBlockField(g.imageBlock, g.imageData);
  FreeBlockField(g.paletteBlock, g.paletteData);
}

void VXFormat::ProbeZEPDefaults() {
  PluginGlobals& g = globals_;
  ProbeZEP(0, &g.zepProbe);
  ValidateZEPInfo(g.zepProbe);
  const ZEPFileInfo& z = g.zepProbe;
  // A header that never completes, or a size the host cannot take, leaves
  // nothing to open.
  if (!z.ready || z.width < 1 || z.height < 1 || z.width > 32767 || z.height > 32767)
    RaiseError(kErrNotOurFile, unit::kVXFormat, __LINE__);
  // A ZEP file starts from 72 pixels per inch and RGB whatever it holds; the script and the dialog
  // come after this.
  SetOpenDefaults(g, 72.0, kModeKeyRGB);
}

void VXFormat::DecodeZEPImage() {
  PluginGlobals& g = globals_;
  const OutputGeometry geo = GeometryOf(g);
  ZEPDecodeRequest r{};
  r.data = g.fileData;
  r.byteCount = g.fileSize;
  r.colorMode = g.readOptions.colorMode;
  r.progress = ZEPProgressCallback;
  r.outputWidth = geo.fullWidth;
  r.outputHeight = geo.fullHeight;
  r.cropLeft = geo.x;
  r.cropTop = geo.y;
  r.cropWidth = geo.width;
  r.cropHeight = geo.height;
  // Null for RGB. For system and custom palettes it holds the colours already loaded; for the
  // optimal one it receives the decoder's choice.
  r.palette = g.paletteData;
  DecodeZEP(r);
  // The globals now own the block; imageData may point past its start, so the block has to be
  // freed through imageBlock.
  g.imageBlock = r.outputBlock;
  g.imageData = r.cropData;  // the crop's first pixel within the block
  g.imageRowBytes = static_cast<int32_t>(r.rowBytes);
}

void VXFormat::ReadStartZEP() {
  PluginGlobals& g = globals_;
  FormatRecord& p = *HostParams;
  const uint32_t key = g.readOptions.colorMode;
  // A scripted mode with no ZEP output layout is refused here, before any
  // buffer is sized for it.
  if (!IsZEPModeCompatible(g.openImageInfo.colorMode, key))
    RaiseError(kErrBadOutputMode, unit::kVXFormat, __LINE__);
  try {
    p.imageSize.height = g.readOptions.outputHeight;
    p.imageSize.width = g.readOptions.outputWidth;
    const bool rgb = key == kKeyRGB;
    p.imageMode = rgb ? kModeRGBColor : kModeIndexedColor;
    p.planes = rgb ? 3 : 1;
    p.depth = 8;
    p.imageHRes = DoubleToFixed(g.readOptions.hRes);
    p.imageVRes = DoubleToFixed(g.readOptions.vRes);
    if (rgb) return;
    // Unlike the native path, this block holds the colours themselves, as 256 RGB triplets.
    g.paletteBlock = AllocateBlock(kPaletteBytes);
    g.paletteData = LockBlock(g.paletteBlock, true);
    uint8_t* palette = g.paletteData;
    if (key == kKeySystem) {
      std::unique_ptr<SystemPalette> system = LoadSystemPalette();
      for (int i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<uint8_t>(system->entries[i].red);
        palette[3 * i + 1] = static_cast<uint8_t>(system->entries[i].green);
        palette[3 * i + 2] = static_cast<uint8_t>(system->entries[i].blue);
      }
    } else if (key == kKeyCustom) {
      ReadCustomPalette(g.readOptions.paletteFile, palette);
    } else if (key == kKeyOptimal) {
      DecodeZEPImage();  // the library chooses the palette
    }
    // Runs after whichever branch filled the block; for the optimal palette that means after the
    // decode.
    for (int i = 0; i < 256; ++i) {
      p.redLUT[i] = palette[3 * i];
      p.greenLUT[i] = palette[3 * i + 1];
      p.blueLUT[i] = palette[3 * i + 2];
    }
  } catch (...) {
    // The blocks go first and their fields are nulled, so ReadStart's own handler finds nothing to
    // free twice.
    FreeOpenBlocks();
    throw;
  }
}

void VXFormat::ReadContinueZEP() {
  PluginGlobals& g = globals_;
  FormatRecord& p = *HostParams;
  const uint32_t key = g.readOptions.colorMode;
  // The optimal image was decoded at read start for its palette; decoding again would replace the
  // block pointer and leak the first block.
  if (key != kKeyOptimal) DecodeZEPImage();
  const bool rgb = key == kKeyRGB;
  // The stride comes from the decode, not from the crop width, because imageData may point inside
  // a larger image.
  p.rowBytes = g.imageRowBytes;
  p.loPlane = 0;
  p.hiPlane = rgb ? 2 : 0;
  p.colBytes = rgb ? 3 : 1;
  p.planeBytes = 1;
  p.theRect = {0, 0, g.readOptions.outputHeight, g.readOptions.outputWidth};
  HandOver clear;
  p.data = g.imageData;
  AdvanceState();
}
