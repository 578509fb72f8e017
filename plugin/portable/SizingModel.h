// The open-options dialog's sizing model: units and their conversion, the
// menu ids that choose them, the rules by which each quantity is shown in its
// field, the output size solved from a file size, the effect of a new
// resolution, the check that OK makes, and the preview viewport. Portable: the
// dialog applies the results to its windows.
#pragma once

#include <cstdint>
#include <string>

// Unit indexes of the fields (kept in each field's state).
namespace sizeunit {
inline constexpr int kPercent = 0;  // carried as a fraction: 1.0 is 100 percent
inline constexpr int kPixels = 1;
inline constexpr int kInches = 2;
inline constexpr int kCm = 3;
inline constexpr int kPoints = 4;
inline constexpr int kPicas = 5;
inline constexpr int kTradPoints = 6;
inline constexpr int kTradPicas = 7;
inline constexpr int kPixelsPerInch = 8;
inline constexpr int kPixelsPerCm = 9;
inline constexpr int kBytes = 10;
inline constexpr int kKilobytes = 11;
inline constexpr int kMegabytes = 12;
}  // namespace sizeunit

// Field ids of the open-options dialog that show a quantity.
namespace readfield {
inline constexpr int kCropWidth = 504;
inline constexpr int kCropHeight = 505;
inline constexpr int kCropLeft = 513;
inline constexpr int kCropRight = 514;
inline constexpr int kCropTop = 515;
inline constexpr int kCropBottom = 516;
inline constexpr int kOutputWidth = 604;
inline constexpr int kOutputHeight = 605;
inline constexpr int kFileSize = 621;
inline constexpr int kResolution = 623;
}  // namespace readfield

// The quantities of one run of the dialog that the model reads and changes,
// with what it needs to know of the file.
struct SizingState {
  double cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;  // stored-image pixels
  double scaleX = 1, scaleY = 1;  // output pixels per stored pixel
  double resolution = 72;         // output pixels per inch
  int32_t fileSize = -1;          // output bytes, -1 unknown
  uint32_t colorMode = 0;         // output colour-mode key
  int32_t fileWidth = 0, fileHeight = 0;
  uint32_t fileColorMode = 0;
  int32_t extraChannels = 0;

  double CropWidth() const { return cropRight - cropLeft; }
  double CropHeight() const { return cropBottom - cropTop; }
};

// Units per inch (per pixel per inch, per byte) of a unit index; NaN for
// percent, pixels and numbers outside 0 to 12.
double UnitFactor(int unit);

// value from one unit to another within its family; resolution in pixels per
// inch; reference (in reference_unit) is what a percent is taken of. NaN in,
// NaN out.
double ConvertUnits(double value, int from, int to, double resolution, double reference,
                    int reference_unit);

// Both ways: a menu item id (8193 or above) gives its unit index (1 when not
// in the table); a unit index 0 to 12 gives its item id; anything else 1.
int UnitIndexOfMenuId(int n);
// Both ways between the colour-mode menu's item ids 8961 to 8967 and the
// colour-mode keys (the indexed keys all give 8963; 8963 gives vx2o); 0 else.
uint32_t ModeKeyOfMenuId(uint32_t n);

// Colour channels of a colour-mode key: 3 RGB and Lab, 4 CMYK, 1 indexed,
// grey and duotone, 0 multichannel and unknown keys.
int ModeChannels(uint32_t key);

// channels x width x height, the channels of the file's colour-mode key (plus
// the extra channels of a multichannel file).
double UncompressedSize(const SizingState& state, double width, double height);

// How a field is shown: its text, empty, or (file size only) left as it was.
enum class FieldShow { kText, kEmpty, kUnchanged };
struct FieldView {
  FieldShow show = FieldShow::kEmpty;
  std::string text;
};
// The field's quantity in its unit (times 100 for percent) as text, under the
// field's rule. proportions: Constrain Proportions checked (the output height
// then follows scale x).
FieldView ReadFieldView(int field, const SizingState& state, int unit, bool proportions);

// The file size from the output size and mode (RefreshOutputFields). False
// when it is not a finite size of 0 to 2^31 - 1 bytes: the file size is then
// 0 and the output size fields are to be shown empty.
bool UpdateOutputFileSize(SizingState& state);

// The scales for the typed file size: the ratio of the scales stays; with the
// constrained form the printed size stays too (the resolution follows).
void SolveSizeUnconstrained(SizingState& state);
void SolveSizeConstrained(SizingState& state);
// A new resolution with Constrain Dimensions checked: both scales follow it
// (old resolution 0 or NaN taken as 1), then the file size (the result of
// UpdateOutputFileSize).
bool OnResolutionChanged(SizingState& state, double old_resolution);

// OK's check: finite crop edges inside the file with left < right and
// top < bottom, positive scales giving outputs of 1 to 32,767 pixels, a
// resolution of 0 to below 32,768 pixels per inch, a file size of at least 0.
bool ValidateReadFields(const SizingState& state);

// Output width and height in pixels, truncated toward zero (valid once
// ValidateReadFields passed).
int16_t OutputWidthPixels(const SizingState& state);
int16_t OutputHeightPixels(const SizingState& state);

// Chooses M when the count is at least 1,048,576, K above 1,024, else Bytes,
// and converts the count into that unit.
void ChooseSizeUnit(double* count, int* unit);

// The preview's pane over the middle of the output: 304 x 270 output pixels.
class CPreviewViewport {
 public:
  struct Frame {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  };
  static constexpr double kPaneWidth = 304;
  static constexpr double kPaneHeight = 270;

  // Attaches to a dialog's state and centres the pane over its output.
  void Attach(const SizingState* state);
  void Detach() { *this = CPreviewViewport(); }
  // The pane in output pixels; empty while the numbers are not finite.
  Frame Rect() const;

  const SizingState* state = nullptr;
  double paneX = 0, paneY = 0, outputWidth = 0, outputHeight = 0;
};

// The module's one viewport, empty until a dialog attaches it.
extern CPreviewViewport gPreviewViewport;
