/*
 * Does the arithmetic that links an image's crop, scales, resolution, colour mode and output byte
 * count. The functions share no state except the SizingState passed to them: solvers change its
 * scales, resolution or file size, while ReadFieldView turns one quantity into text by way of
 * ConvertUnits. Sizes are computed in double and range-checked before they are narrowed, with
 * comparisons written so that NaN fails them. A caller changes the state, runs the matching solver
 * or UpdateOutputFileSize, and has ValidateReadFields accept the state before it uses the pixel
 * sizes.
 */
#include "SizingModel.h"

#include <cmath>
#include <limits>

#include "TextUtil.h"

CPreviewViewport gPreviewViewport;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Packs four characters with the first in the top byte; the array bound of 5 admits only
// four-character literals. The uint8_t casts prevent sign extension.
constexpr uint32_t Key(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Percent and pixels have no fixed factor, as they depend on the reference and the resolution, so
// ConvertUnits handles them before it looks here.
constexpr double kUnitFactorTable[13] = {
    kNaN, kNaN, 1.0, 2.54, 72.0, 6.0, 72.27, 6.0225, 1.0, 1 / 2.54, 1.0, 1 / 1024.0,
    1 / 1048576.0};

struct MenuUnit {
  int id, unit;
};
constexpr MenuUnit kMenuUnits[] = {
    {8193, 1},  {8194, 2},  {8195, 3},  {8196, 4},  {8197, 5},  {8198, 6},  {8199, 7},
    {8449, 0},  {8450, 1},  {8451, 2},  {8452, 3},  {8453, 4},  {8454, 5},  {8455, 6},
    {8456, 7},  {8705, 8},  {8706, 9},  {9473, 10}, {9474, 11}, {9475, 12}};
// The way back needs its own table because two menus list units 1 to 7: pixels is both 8193 and
// 8450. This one picks the 8193 group for them.
constexpr int kUnitMenuIds[13] = {8449, 8193, 8194, 8195, 8196, 8197, 8198,
                                  8199, 8705, 8706, 9473, 9474, 9475};

struct MenuMode {
  uint32_t id, key;
};
constexpr MenuMode kMenuModes[] = {{8961, Key("vx2g")}, {8962, Key("vx2d")}, {8963, Key("vx2o")},
                                   {8964, Key("vx2r")}, {8965, Key("vx2k")}, {8966, Key("vx2l")},
                                   {8967, Key("vx2u")}};

// Channels of the output: those of the mode, plus the extra channels of a
// multichannel file.
double OutputChannels(const SizingState& s) {
  // The multichannel key itself counts 0 channels, so a multichannel file kept in that mode gets
  // its count from the extra channels alone.
  int c = ModeChannels(s.colorMode);
  if (s.fileColorMode == Key("vx2u")) c += s.extraChannels;
  return c;
}

// Keeps zero and NaN out of divisors and ratios; negative values pass unchanged.
double OneWhenMissing(double v) { return v == 0 || std::isnan(v) ? 1.0 : v; }

// The upper bound is exclusive because 2^31 itself does not fit. NaN fails both comparisons.
bool InInt32(double v) { return v >= -2147483648.0 && v < 2147483648.0; }

}  // namespace

double UnitFactor(int unit) { return unit >= 0 && unit <= 12 ? kUnitFactorTable[unit] : kNaN; }

double ConvertUnits(double value, int from, int to, double resolution, double reference,
                    int reference_unit) {
  if (std::isnan(value)) return kNaN;
  // The reference in inches. With a reference of 720 pixels at 72 per inch r is 10, so 0.5 as a
  // percent value becomes 5 inches, and 360 when converted to pixels.
  const double r =
      reference / (reference_unit == sizeunit::kPixels ? resolution : UnitFactor(reference_unit));
  double from_factor;
  if (from == sizeunit::kPercent) {
    value *= r;
    from_factor = 1.0;
  } else if (from == sizeunit::kPixels) {
    from_factor = resolution;
  } else {
    from_factor = UnitFactor(from);
  }
  if (to == sizeunit::kPercent) return value / r / from_factor;
  if (to == sizeunit::kPixels) return value / from_factor * resolution;
  return value / from_factor * UnitFactor(to);
}

int UnitIndexOfMenuId(int n) {
  if (n >= 8193) {
    for (const MenuUnit& m : kMenuUnits)
      if (m.id == n) return m.unit;
    return sizeunit::kPixels;
  }
  if (n >= 0 && n <= 12) return kUnitMenuIds[n];
  return sizeunit::kPixels;
}

uint32_t ModeKeyOfMenuId(uint32_t n) {
  // Ids and keys share one argument without clashing, since a packed four-letter key is far larger
  // than 8967.
  for (const MenuMode& m : kMenuModes)
    if (m.id == n) return m.key;
  if (n == Key("vx2y") || n == Key("vx2c")) return 8963;
  for (const MenuMode& m : kMenuModes)
    if (m.key == n) return m.id;
  return 0;
}

int ModeChannels(uint32_t key) {
  switch (key) {
    case Key("vx2r"):
    case Key("vx2l"):
      return 3;
    case Key("vx2k"):
      return 4;
    case Key("vx2o"):
    case Key("vx2y"):
    case Key("vx2c"):
    case Key("vx2g"):
    case Key("vx2d"):
      return 1;
    default:
      return 0;
  }
}

double UncompressedSize(const SizingState& state, double width, double height) {
  double c = ModeChannels(state.fileColorMode);
  if (state.fileColorMode == Key("vx2u")) c += state.extraChannels;
  return c * width * height;
}

// Picks the value, its unit, its percent reference and its display rule, then converts and
// formats. The rules are tested in stored pixels before conversion, so the chosen unit cannot
// change whether a field is shown.
FieldView ReadFieldView(int field, const SizingState& s, int unit, bool proportions) {
  double value = kNaN, reference = kNaN;
  int from = sizeunit::kPixels;
  bool shown = true;
  const double fw = s.fileWidth, fh = s.fileHeight;
  switch (field) {
    case readfield::kCropLeft:
      value = s.cropLeft, reference = fw;
      shown = value >= 0 && value < s.cropRight && value < fw;
      break;
    case readfield::kCropRight:
      value = s.cropRight, reference = fw;
      shown = value >= 0 && value > s.cropLeft && value <= fw;
      break;
    case readfield::kCropTop:
      value = s.cropTop, reference = fh;
      shown = value >= 0 && value < s.cropBottom && value < fh;
      break;
    case readfield::kCropBottom:
      value = s.cropBottom, reference = fh;
      shown = value >= 0 && value > s.cropTop && value <= fh;
      break;
    case readfield::kCropWidth: {
      value = s.CropWidth(), reference = fw;
      const double w = std::trunc(value);
      // Truncation lets a fraction of a pixel pass: 120.4 still shows for a file 120 wide. The
      // comparison with cropRight fails once the left edge lies a whole pixel or more below zero.
      shown = w >= 0 && w <= s.cropRight && w <= fw;
      break;
    }
    case readfield::kCropHeight: {
      value = s.CropHeight(), reference = fh;
      const double h = std::trunc(value);
      shown = h >= 0 && h <= s.cropBottom && h <= fh;
      break;
    }
    case readfield::kOutputWidth:
      value = s.CropWidth() * s.scaleX, reference = s.CropWidth();
      break;
    case readfield::kOutputHeight:
      value = s.CropHeight() * (proportions ? s.scaleX : s.scaleY), reference = s.CropHeight();
      break;
    case readfield::kFileSize:
      value = s.fileSize, from = sizeunit::kBytes, reference = s.CropWidth();
      break;
    case readfield::kResolution:
      value = s.resolution, from = sizeunit::kPixelsPerInch, reference = fw;
      break;
    default:
      return {};
  }
  if (!shown) return {};
  double v = ConvertUnits(value, from, unit, s.resolution, reference, sizeunit::kPixels);
  // An unknown size of -1 stays negative after conversion and leaves the field's text alone; the
  // test also catches NaN.
  if (field == readfield::kFileSize && !(v >= 0)) return {FieldShow::kUnchanged, {}};
  if (unit == sizeunit::kPercent) v *= 100;
  return {FieldShow::kText, DoubleToText(v)};
}

bool UpdateOutputFileSize(SizingState& s) {
  const double size = OutputChannels(s) * s.CropHeight() * s.CropWidth() * s.scaleY * s.scaleX;
  const double whole = std::trunc(size);
  // The product is still a double here, so a huge size is caught before the cast could overflow;
  // NaN is rejected too.
  if (!(whole >= 0 && whole <= 2147483647.0)) {
    s.fileSize = 0;
    return false;
  }
  s.fileSize = static_cast<int32_t>(whole);
  return true;
}

namespace {

// The solve shared by both forms: scales whose ratio stays and whose output
// has the state's file size. Returns the new scale x.
double SolveScale(SizingState& s) {
  const double sx = OneWhenMissing(s.scaleX), sy = OneWhenMissing(s.scaleY);
  const double w = OneWhenMissing(s.CropWidth()), h = OneWhenMissing(s.CropHeight());
  const double k = sy / sx;
  // Bytes are channels * (h * k * scale) * (w * scale), solved for scale. A 100 by 50 RGB crop
  // with equal scales and 60,000 bytes gives sqrt(60000 / 15000) = 2. A size of -1 gives NaN,
  // which ValidateReadFields rejects.
  const double scale = std::sqrt(s.fileSize / (OutputChannels(s) * k * h * w));
  s.scaleX = scale;
  s.scaleY = k * scale;
  return scale;
}

}  // namespace

void SolveSizeUnconstrained(SizingState& s) {
  if (s.resolution == 0 || std::isnan(s.resolution)) s.resolution = 1.0;
  SolveScale(s);
}

void SolveSizeConstrained(SizingState& s) {
  if (s.resolution == 0 || std::isnan(s.resolution)) s.resolution = 1.0;
  // The printed width, in inches, stays.
  const double w = OneWhenMissing(s.CropWidth());
  // Must be taken before SolveScale overwrites scaleX. If the scale goes from 1 to 2 at 72 pixels
  // per inch, the resolution becomes 144.
  const double printed = w * OneWhenMissing(s.scaleX) / s.resolution;
  const double scale = SolveScale(s);
  s.resolution = w * scale / printed;
}

// The caller has already stored the new resolution in the state. Going from 72 to 144 doubles both
// scales and so makes the file size four times as large.
bool OnResolutionChanged(SizingState& s, double old_resolution) {
  const double f = s.resolution / OneWhenMissing(old_resolution);
  s.scaleX *= f;
  s.scaleY *= f;
  return UpdateOutputFileSize(s);
}

bool ValidateReadFields(const SizingState& s) {
  const double fw = s.fileWidth, fh = s.fileHeight;
  // Each test is a negated condition, so a NaN in any of the values makes the check fail.
  if (!(0 <= s.cropLeft && s.cropLeft < s.cropRight && s.cropRight <= fw)) return false;
  if (!(0 <= s.cropTop && s.cropTop < s.cropBottom && s.cropBottom <= fh)) return false;
  if (!(s.scaleX > 0 && s.scaleY > 0)) return false;
  if (!(s.resolution >= 0 && s.resolution < 32768.0)) return false;  // 16.16 fixed for the host
  if (!(s.fileSize >= 0)) return false;
  // The output is carried in 16-bit fields.
  const double w = std::trunc(s.CropWidth() * s.scaleX), h = std::trunc(s.CropHeight() * s.scaleY);
  return w >= 1 && w <= 32767 && h >= 1 && h <= 32767;
}

int16_t OutputWidthPixels(const SizingState& s) {
  const double w = std::trunc(s.CropWidth() * s.scaleX);
  // NaN and values outside the range give 0, so the narrowing cast is only reached with a value
  // that fits.
  return w >= 0 && w <= 32767 ? static_cast<int16_t>(w) : 0;
}

int16_t OutputHeightPixels(const SizingState& s) {
  const double h = std::trunc(s.CropHeight() * s.scaleY);
  return h >= 0 && h <= 32767 ? static_cast<int16_t>(h) : 0;
}

void ChooseSizeUnit(double* count, int* unit) {
  // The limits differ at equality: 1,048,576 is already 1 M, while 1,024 stays in bytes. 1,536
  // becomes 1.5 K.
  if (*count >= 1048576) {
    *unit = sizeunit::kMegabytes;
  } else if (*count > 1024) {
    *unit = sizeunit::kKilobytes;
  } else {
    *unit = sizeunit::kBytes;
  }
  *count *= UnitFactor(*unit);
}

// Keeps the pointer, so the state must outlive the attachment, but copies the output size: later
// scale changes need another Attach. A 400 by 300 output puts the pane at 48, 15; an output
// smaller than the pane gives negative positions.
void CPreviewViewport::Attach(const SizingState* s) {
  state = s;
  outputWidth = s->CropWidth() * s->scaleX;
  outputHeight = s->CropHeight() * s->scaleY;
  paneX = (outputWidth - kPaneWidth) * 0.5;
  paneY = (outputHeight - kPaneHeight) * 0.5;
}

CPreviewViewport::Frame CPreviewViewport::Rect() const {
  const double l = std::trunc(paneX + 0.5), t = std::trunc(paneY + 0.5);
  const double r = std::trunc(paneX + kPaneWidth + 0.5), b = std::trunc(paneY + kPaneHeight + 0.5);
  // Checked before the casts, since converting a double outside the int32 range is undefined.
  if (!InInt32(l) || !InInt32(t) || !InInt32(r) || !InInt32(b)) return {};
  return {static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r),
          static_cast<int32_t>(b)};
}
