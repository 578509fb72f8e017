/*
 * Exercises the arithmetic behind a sizing dialog: unit conversion, menu ids, field texts, output
 * bytes, the solvers that trade scale against resolution, and the limits on accepted values. Most
 * of the state-based tests start from one 1000 x 1000 RGB state, change a few fields and call the
 * function under test. Several of those functions write scales, resolution or file size back into
 * the state, and later steps of a test build on what earlier ones left. The order of statements
 * inside a test is therefore part of what it checks.
 */
#include "SizingModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint32_t kRGB = 0x76783272, kGray = 0x76783267, kMulti = 0x76783275;
constexpr uint32_t kIndexedOptimal = 0x7678326F, kIndexedSystem = 0x76783279;

// The crop covers the whole file. Scales and extra channels keep their defaults; the tests below
// rely on a default scale of 1, for instance when they expect an output height of 1000.
SizingState Rgb1000() {
  SizingState s;
  s.fileWidth = s.fileHeight = 1000;
  s.cropRight = s.cropBottom = 1000;
  s.resolution = 300;
  s.colorMode = s.fileColorMode = kRGB;
  return s;
}

TEST(ConvertUnits, WithinEachFamily) {
  using namespace sizeunit;
  // 300 per inch / 2.54 = 118.1102 per cm, hence the tolerance instead of an exact comparison.
  EXPECT_NEAR(ConvertUnits(300, kPixelsPerInch, kPixelsPerCm, 300, kNaN, kPixels), 118.11, 0.005);
  // 2.54 cm is one inch, which at the resolution of 300 makes 300 pixels.
  EXPECT_DOUBLE_EQ(ConvertUnits(2.54, kCm, kPixels, 300, kNaN, kPixels), 300);
  // Percent values are fractions here, 0.5 for 50 %. The fifth argument is the reference they are
  // taken of: 0.5 x 1000 = 500.
  EXPECT_DOUBLE_EQ(ConvertUnits(0.5, kPercent, kPixels, 300, 1000, kPixels), 500);
  EXPECT_DOUBLE_EQ(ConvertUnits(500, kPixels, kPercent, 300, 1000, kPixels), 0.5);
  EXPECT_DOUBLE_EQ(ConvertUnits(1, kInches, kPoints, 300, kNaN, kPixels), 72);
  // Traditional points run 72.27 to the inch, the ones in the line before 72.
  EXPECT_DOUBLE_EQ(ConvertUnits(72.27, kTradPoints, kInches, 300, kNaN, kPixels), 1);
  EXPECT_DOUBLE_EQ(ConvertUnits(2048, kBytes, kKilobytes, 300, kNaN, kPixels), 2);
  EXPECT_DOUBLE_EQ(ConvertUnits(3, kMegabytes, kBytes, 300, kNaN, kPixels), 3145728);
  EXPECT_TRUE(std::isnan(ConvertUnits(kNaN, kPixels, kInches, 300, 1000, kPixels)));
  // A percent of the file group's texts has no reference.
  EXPECT_TRUE(std::isnan(ConvertUnits(1000, kPixels, kPercent, 300, kNaN, kPixels)));
  // Unit indices run from 0 to 12, so 13 is the first unknown one and gives NaN.
  EXPECT_TRUE(std::isnan(ConvertUnits(1, 13, kInches, 300, kNaN, kPixels)));
}

TEST(MenuIds, BothWays) {
  // One function maps both ways, index to menu id and id to index, so applying it twice must
  // return the index: 2 gives 8194, which gives 2 again.
  for (int unit = 0; unit <= 12; ++unit) EXPECT_EQ(UnitIndexOfMenuId(UnitIndexOfMenuId(unit)), unit);
  EXPECT_EQ(UnitIndexOfMenuId(8450), 1);
  EXPECT_EQ(UnitIndexOfMenuId(8456), 7);
  // Ids and indices outside the known ones fall back to index 1.
  EXPECT_EQ(UnitIndexOfMenuId(8500), 1);
  EXPECT_EQ(UnitIndexOfMenuId(13), 1);
  EXPECT_EQ(UnitIndexOfMenuId(-1), 1);
  EXPECT_EQ(UnitIndexOfMenuId(2), 8194);
  // The mode mapping is not symmetric: kIndexedSystem gives 8963, but 8963 gives kIndexedOptimal.
  // A round trip through the menu can change an indexed mode.
  EXPECT_EQ(ModeKeyOfMenuId(8963), kIndexedOptimal);
  EXPECT_EQ(ModeKeyOfMenuId(kIndexedSystem), 8963u);
  EXPECT_EQ(ModeKeyOfMenuId(kRGB), 8964u);
  EXPECT_EQ(ModeKeyOfMenuId(8961), kGray);
  EXPECT_EQ(ModeKeyOfMenuId(8968), 0u);
  EXPECT_EQ(ModeKeyOfMenuId(0x76783278), 0u);
}

// The two limits differ in kind: exactly 1024 is still shown in bytes, while exactly 1048576
// already becomes 1 megabyte.
TEST(ChooseSizeUnit, Thresholds) {
  const struct {
    double in;
    int unit;
    double out;
  } cases[] = {{1024, sizeunit::kBytes, 1024},
               {1025, sizeunit::kKilobytes, 1025 / 1024.0},
               {1048575, sizeunit::kKilobytes, 1048575 / 1024.0},
               {1048576, sizeunit::kMegabytes, 1}};
  for (const auto& c : cases) {
    double count = c.in;
    // -1 is no unit, so a call that left the unit unset would fail the comparison.
    int unit = -1;
    ChooseSizeUnit(&count, &unit);
    EXPECT_EQ(unit, c.unit) << c.in;
    EXPECT_DOUBLE_EQ(count, c.out) << c.in;
  }
}

TEST(FieldRules, ShownOrEmpty) {
  using namespace readfield;
  // A crop from 10 to 60 at half scale: 50 pixels wide, 25 in the output.
  SizingState s = Rgb1000();
  s.cropLeft = 10;
  s.cropRight = 60;
  s.scaleX = 0.5;
  // Folds the kind of display and the text into one string, so one comparison checks both. It
  // holds s by reference and sees the changes made further down.
  auto text = [&](int field, int unit = sizeunit::kPixels, bool prop = false) {
    const FieldView v = ReadFieldView(field, s, unit, prop);
    return v.show == FieldShow::kText ? v.text : v.show == FieldShow::kEmpty ? "<empty>" : "<same>";
  };
  EXPECT_EQ(text(kCropWidth), "50");
  EXPECT_EQ(text(kOutputWidth), "25");
  // Output percent shows the scale, 0.5 as 50. Crop percent is relative to the file, 10 of 1000 as
  // 1, and in inches 10 / 300 = 0.033.
  EXPECT_EQ(text(kOutputWidth, sizeunit::kPercent), "50");
  EXPECT_EQ(text(kCropLeft, sizeunit::kPercent), "1");
  EXPECT_EQ(text(kCropLeft, sizeunit::kInches), "0.033");
  EXPECT_EQ(text(kOutputHeight), "1000");
  // With the last argument true the height follows scaleX: 1000 x 0.5 = 500, although scaleY is
  // still 1.
  EXPECT_EQ(text(kOutputHeight, sizeunit::kPixels, true), "500");
  EXPECT_EQ(text(kResolution, sizeunit::kPixelsPerCm), "118.11");
  // The right edge moved left of the left one: width empty, left kept.
  s.cropRight = 5;
  EXPECT_EQ(text(kCropWidth), "<empty>");
  EXPECT_EQ(text(kCropRight), "<empty>");
  EXPECT_EQ(text(kCropLeft), "<empty>");
  // The right edge may equal the file's width; one pixel more empties the field.
  s.cropRight = 1000;
  EXPECT_EQ(text(kCropRight), "1000");
  s.cropRight = 1001;
  EXPECT_EQ(text(kCropRight), "<empty>");
  s.cropRight = kNaN;
  EXPECT_EQ(text(kCropRight), "<empty>");
  // An empty string, not "<empty>": the field still counts as shown text, but a NaN width has no
  // digits to show.
  EXPECT_EQ(text(kOutputWidth), "");
  // A negative size selects the third kind of display, neither text nor empty.
  s.fileSize = -1;
  EXPECT_EQ(text(kFileSize), "<same>");
  s.fileSize = 3145728;
  EXPECT_EQ(text(kFileSize, sizeunit::kMegabytes), "3");
}

TEST(OutputFileSize, FromTheOutputAndMode) {
  SizingState s = Rgb1000();
  ASSERT_TRUE(UpdateOutputFileSize(s));
  // 3 channels x 1000 x 1000 pixels at one byte each; gray below has one channel.
  EXPECT_EQ(s.fileSize, 3000000);
  s.colorMode = kGray;
  ASSERT_TRUE(UpdateOutputFileSize(s));
  EXPECT_EQ(s.fileSize, 1000000);
  // Multichannel counts the file's extra channels.
  s.fileColorMode = s.colorMode = kMulti;
  s.extraChannels = 2;
  ASSERT_TRUE(UpdateOutputFileSize(s));
  EXPECT_EQ(s.fileSize, 2000000);
  // Two extra channels make two bytes per pixel: 10 x 10 x 2 = 200.
  EXPECT_EQ(UncompressedSize(s, 10, 10), 200);
  // NaN, infinite, negative and overflowing sizes: 0 and empty output fields.
  for (double scale : {kNaN, kInf, -1.0, 1e6}) {
    // The scale 1e6 is finite, but gives 1e9 x 1000 x 2 = 2e12 bytes, which is refused like the
    // values that are not usable numbers.
    s.scaleX = scale;
    EXPECT_FALSE(UpdateOutputFileSize(s)) << scale;
    EXPECT_EQ(s.fileSize, 0);
  }
}

TEST(Solvers, FileSizeGivesTheScales) {
  SizingState s = Rgb1000();
  s.fileSize = 3000000;
  s.scaleX = s.scaleY = 0.5;
  // Solves 3 x 1000s x 1000s = 3000000 for s = 1. The unconstrained solver leaves the resolution
  // alone.
  SolveSizeUnconstrained(s);
  EXPECT_DOUBLE_EQ(s.scaleX, 1.0);
  EXPECT_DOUBLE_EQ(s.scaleY, 1.0);
  EXPECT_EQ(s.resolution, 300);

  // The first solver left the scales at 1, so they are set back. The constrained solver doubles
  // them again, and the resolution doubles along from 300 to 600.
  s.scaleX = s.scaleY = 0.5;
  SolveSizeConstrained(s);
  EXPECT_DOUBLE_EQ(s.scaleX, 1.0);
  EXPECT_DOUBLE_EQ(s.resolution, 600);  // printed size 1000 x 0.5 / 300 inches stays

  // The ratio of the scales stays; missing values count as 1.
  s.scaleX = 1;
  s.scaleY = 2;
  s.fileSize = 6000000;
  // With scales k and 2k the size is 3 x 1000k x 2000k = 6000000, so k = 1.
  SolveSizeUnconstrained(s);
  EXPECT_DOUBLE_EQ(s.scaleY / s.scaleX, 2.0);
  EXPECT_DOUBLE_EQ(3 * 1000 * s.scaleX * 1000 * s.scaleY, 6000000);
  s.scaleX = kNaN;
  s.scaleY = kNaN;
  s.resolution = 0;
  s.fileSize = 3000000;
  SolveSizeUnconstrained(s);
  EXPECT_DOUBLE_EQ(s.scaleX, 1.0);
  // A resolution of 0 counts as missing too and is replaced by 1.
  EXPECT_EQ(s.resolution, 1.0);
}

TEST(Solvers, ResolutionMovesTheScales) {
  SizingState s = Rgb1000();
  s.resolution = 150;
  // The second argument is the old resolution. The scales change by 150 / 300, and the bytes
  // follow: 3 x 500 x 500 = 750000.
  ASSERT_TRUE(OnResolutionChanged(s, 300));
  EXPECT_DOUBLE_EQ(s.scaleX, 0.5);
  EXPECT_DOUBLE_EQ(s.scaleY, 0.5);
  EXPECT_EQ(s.fileSize, 750000);
  // A missing old resolution counts as 1; the size then overflows.
  s.resolution = 300;
  // The factor is 300 / 1, so 0.5 becomes 150 and the output 150000 pixels a side. The call
  // reports failure, yet the new scales stay in the state.
  EXPECT_FALSE(OnResolutionChanged(s, kNaN));
  EXPECT_DOUBLE_EQ(s.scaleX, 150);
  EXPECT_EQ(s.fileSize, 0);
}

TEST(ValidateReadFields, EveryFieldChecked) {
  SizingState ok = Rgb1000();
  ok.fileSize = 3000000;
  // The base state must pass, otherwise the false cases below would prove nothing about their one
  // change.
  EXPECT_TRUE(ValidateReadFields(ok));
  struct Case {
    const char* what;
    void (*change)(SizingState&);
    bool valid;
  };
  // Scale cases act on 1000 pixels: 32.767 gives 32767, the widest output accepted, and 0.0009
  // gives 0.9, less than a pixel. A resolution of 0 is valid, a scale of 0 is not.
  const Case cases[] = {
      {"crop right at the width", [](SizingState& s) { s.cropRight = 1000; }, true},
      {"one more", [](SizingState& s) { s.cropRight = 1001; }, false},
      {"left = right", [](SizingState& s) { s.cropLeft = 1000; }, false},
      {"negative top", [](SizingState& s) { s.cropTop = -1; }, false},
      {"bottom beyond", [](SizingState& s) { s.cropBottom = 1000.5; }, false},
      {"NaN edge", [](SizingState& s) { s.cropLeft = kNaN; }, false},
      {"zero scale", [](SizingState& s) { s.scaleY = 0; }, false},
      {"NaN scale", [](SizingState& s) { s.scaleX = kNaN; }, false},
      {"resolution 0", [](SizingState& s) { s.resolution = 0; }, true},
      {"resolution -1", [](SizingState& s) { s.resolution = -1; }, false},
      {"resolution NaN", [](SizingState& s) { s.resolution = kNaN; }, false},
      {"resolution beyond 16.16", [](SizingState& s) { s.resolution = 40000; }, false},
      {"file size unknown", [](SizingState& s) { s.fileSize = -1; }, false},
      {"output 32767 wide", [](SizingState& s) { s.scaleX = 32.767; }, true},
      {"output 32768 wide", [](SizingState& s) { s.scaleX = 32.768; }, false},
      {"output below one pixel", [](SizingState& s) { s.scaleY = 0.0009; }, false},
      {"infinite scale", [](SizingState& s) { s.scaleX = kInf; }, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    SizingState s = ok;
    c.change(s);
    EXPECT_EQ(ValidateReadFields(s), c.valid) << c.what;
  }
  SizingState s = ok;
  s.scaleX = 1.5;
  EXPECT_EQ(OutputWidthPixels(s), 1500);
  s.scaleX = kNaN;
  // A NaN scale gives a width of 0 instead of reaching a conversion to integer.
  EXPECT_EQ(OutputWidthPixels(s), 0);
}

TEST(PreviewViewport, CentredOverTheOutput) {
  SizingState s = Rgb1000();
  s.cropRight = 500;
  s.scaleX = 2;  // 1000 x 1000 output
  CPreviewViewport v;
  v.Attach(&s);
  EXPECT_EQ(v.outputWidth, 1000);
  // The frame is 304 x 270, centred in the output: (1000 - 304) / 2 = 348 and (1000 - 270) / 2 =
  // 365.
  EXPECT_EQ(v.paneX, 348);
  EXPECT_EQ(v.paneY, 365);
  const CPreviewViewport::Frame f = v.Rect();
  EXPECT_EQ(f.left, 348);
  EXPECT_EQ(f.top, 365);
  EXPECT_EQ(f.right, 652);
  EXPECT_EQ(f.bottom, 635);
  s.scaleX = kNaN;
  // The viewport is attached again after each change of scale, so that the size and position are
  // worked out anew. Without a usable output width the frame is empty.
  v.Attach(&s);
  const CPreviewViewport::Frame empty = v.Rect();
  EXPECT_EQ(empty.right, 0);
  // Finite, but far beyond any integer width, so it is treated like NaN.
  s.scaleX = 1e300;
  v.Attach(&s);
  EXPECT_EQ(v.Rect().right, 0);
  EXPECT_EQ(gPreviewViewport.state, nullptr);  // empty until a dialog attaches it
}

}  // namespace
