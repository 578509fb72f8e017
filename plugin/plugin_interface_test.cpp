// Option keys, the scripting descriptors of the open and the save, and the
// scripting dictionary resource.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "CException.h"
#include "EntryPoint.h"
#include "Interface.h"
#include "aete.h"
#include "test_host.h"

namespace {

class DescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostParams = &host_.Record();
    // The zero fill comes first and the image size second; the default crop and output the tests
    // expect, 1000 by 800, match that size.
    std::memset(&g_, 0, sizeof g_);
    g_.nativeProbe.image.width = 1000;
    g_.nativeProbe.image.height = 800;
    SetOpenDefaults(g_, 72.0, kModeKeyRGB);
  }
  void TearDown() override { HostParams = nullptr; }

  // Applies the descriptor of text; returns whether the dialog is wanted.
  bool Apply(const std::string& text) {
    Descriptor d;
    std::string error;
    EXPECT_TRUE(Descriptor::FromText(text, &d, &error)) << error;
    host_.SetDescriptor(&d);
    return ApplyReadDescriptor(g_);
  }
  std::string Written() {
    Descriptor d;
    // The marker "(none)" tells a descriptor that was never written from one written without keys,
    // which gives an empty string.
    return host_.WrittenDescriptor(&d) ? d.ToText() : "(none)";
  }
  const ReadOptions& O() const { return g_.readOptions; }

  TestHost host_;
  PluginGlobals g_;
};

TEST(InterfaceKeysTest, TablesOfTheColourModes) {
  // Several keys share a host mode: optimal, system and custom are all mode 2 with one plane.
  // Duotone has its own host mode, 8, but shares read format code 14 with grey.
  struct {
    uint32_t key;
    int16_t hostMode, planes;
    int code, channels;
  } rows[] = {{kModeKeyRGB, 3, 3, 0, 3},   {kModeKeyOptimal, 2, 1, 13, 1}, {kModeKeySystem, 2, 1, 13, 1},
              {kModeKeyCustom, 2, 1, 13, 1}, {kModeKeyGray, 1, 1, 14, 1},  {kModeKeyCMYK, 4, 4, 16, 4},
              {kModeKeyDuotone, 8, 1, 14, 1}, {kModeKeyLab, 9, 3, 18, 3}, {kModeKeyMultichannel, 7, 0, 17, 0}};
  for (const auto& r : rows) {
    const ColorModeInfo* m = FindColorMode(r.key);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->hostMode, r.hostMode);
    EXPECT_EQ(m->planes, r.planes);
    EXPECT_EQ(m->readFormatCode, r.code);
    EXPECT_EQ(ChannelsOfMode(r.key), r.channels);
  }
  EXPECT_EQ(FindColorMode(FourCC("vx2z")), nullptr);
  // An unknown key gives a null entry and 0 channels rather than an exception, so callers have to
  // check for it.
  EXPECT_EQ(ChannelsOfMode(FourCC("vx2z")), 0);
  EXPECT_TRUE(IsIndexedMode(kModeKeyCustom));
  EXPECT_FALSE(IsIndexedMode(kModeKeyGray));
  EXPECT_TRUE(IsOutputModeAllowed(kModeKeyGray, kModeKeyOptimal));
  EXPECT_TRUE(IsOutputModeAllowed(kModeKeyDuotone, kModeKeyGray));
  EXPECT_FALSE(IsOutputModeAllowed(kModeKeyDuotone, kModeKeyRGB));
  EXPECT_FALSE(IsOutputModeAllowed(kModeKeyLab, kModeKeyRGB));
  EXPECT_TRUE(IsOutputModeAllowed(kModeKeyCMYK, kModeKeyCMYK));
  EXPECT_FALSE(IsOutputModeAllowed(FourCC("vx2z"), kModeKeyRGB));
  // The start value 99 is none of the expected codes. High quality has the code 0, so a failed
  // lookup can be told only by the returned bool, not by the code.
  uint32_t code = 99;
  EXPECT_TRUE(ScaleMethodCodeOf(kScaleKeyFast, &code));
  EXPECT_EQ(code, 32u);
  EXPECT_TRUE(ScaleMethodCodeOf(kScaleKeyTurbo, &code));
  EXPECT_EQ(code, 16u);
  EXPECT_TRUE(ScaleMethodCodeOf(kScaleKeyHighQuality, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(ScaleMethodCodeOf(FourCC("vx2?"), &code));
}

TEST(InterfaceKeysTest, DoublesFromOutsideClampIntoSixteenBits) {
  // The fraction is cut toward zero, never rounded. Limiting comes before the conversion, since an
  // out-of-range double or a NaN has no defined integer value.
  EXPECT_EQ(ClampToInt16(12.9), 12);
  EXPECT_EQ(ClampToInt16(-12.9), -12);
  EXPECT_EQ(ClampToInt16(1e300), 32767);
  EXPECT_EQ(ClampToInt16(-1e300), -32768);
  EXPECT_EQ(ClampToInt16(std::numeric_limits<double>::infinity()), 32767);
  EXPECT_EQ(ClampToInt16(-std::numeric_limits<double>::infinity()), -32768);
  EXPECT_EQ(ClampToInt16(std::nan("")), 0);
}

TEST_F(DescriptorTest, WithoutDescriptorSuitesTheDialogIsShown) {
  host_.Record().descriptorParameters = nullptr;
  // Without the suites there is nothing to read: the dialog is wanted and the options keep their
  // defaults.
  EXPECT_TRUE(ApplyReadDescriptor(g_));
  EXPECT_EQ(O().outputWidth, 1000);
  EXPECT_EQ(O().cropRight, 1000);
  EXPECT_EQ(O().cropBottom, 800);
  EXPECT_EQ(O().scaleMethod, kScaleKeyHighQuality);
}

TEST_F(DescriptorTest, PlayInformationDecidesTheDialog) {
  host_.Record().descriptorParameters->playInfo = kPlayDialogDisplay;
  EXPECT_TRUE(Apply("vx2!=150%"));
  EXPECT_EQ(O().outputWidth, 1500);  // values applied, then the dialog starts from them
  host_.Record().descriptorParameters->playInfo = kPlayDialogDontDisplay;
  // The same descriptor with the other play setting suppresses the dialog, so the setting decides
  // and not the presence of values.
  EXPECT_FALSE(Apply("vx2!=150%"));
}

TEST_F(DescriptorTest, ScaleKeys) {
  Apply("vx2!=150%;vx2@=50%");
  // Percentages are applied to each side separately: 1000 * 150% = 1500 and 800 * 50% = 400.
  EXPECT_EQ(O().outputWidth, 1500);
  EXPECT_EQ(O().outputHeight, 400);
  // Apply changes the options in place, so the defaults are restored before each new descriptor;
  // otherwise values of the previous one could satisfy the checks.
  SetOpenDefaults(g_, 72.0, kModeKeyRGB);
  Apply("vx2!=30000px;vx2@=1px");  // outside 2 .. 29,999: the crop size
  EXPECT_EQ(O().outputWidth, 1000);
  EXPECT_EQ(O().outputHeight, 800);
  SetOpenDefaults(g_, 72.0, kModeKeyRGB);
  Apply("vx2!=1e12%;vx2@=nanpx");  // absurd values are clamped, not undefined
  // The huge width is clamped and still lies above 29,999, while NaN becomes 0 and lies below 2,
  // so both sides fall back to the crop size.
  EXPECT_EQ(O().outputWidth, 1000);
  EXPECT_EQ(O().outputHeight, 800);
  SetOpenDefaults(g_, 72.0, kModeKeyRGB);
  Apply("vx2!=640px;vx2@=480.9px");
  EXPECT_EQ(O().outputWidth, 640);
  // Pixel values lose their fraction: 480.9 becomes 480.
  EXPECT_EQ(O().outputHeight, 480);
}

TEST_F(DescriptorTest, CropIsClampedToTheImageAndNeverEmpty) {
  // Left 100 with width 5000 ends at the image edge, 1000, and gives an output 900 wide. Left 5000
  // is pulled back to 999 so that one column remains, and a zero or negative width also becomes 1.
  // The output follows the crop when no scale key is given, even down to 1 by 1, below the minimum
  // of 2 for scale keys.
  struct {
    const char* text;
    int16_t top, left, bottom, right, outW, outH;
  } cases[] = {
      {"vx2L=-5px", 0, 0, 800, 1000, 1000, 800},
      {"vx2L=100px;vx2W=5000px", 0, 100, 800, 1000, 900, 800},
      {"vx2L=10px;vx2T=20px;vx2W=300px;vx2H=200px", 20, 10, 220, 310, 300, 200},
      {"vx2L=5000px;vx2T=5000px", 799, 999, 800, 1000, 1, 1},
      {"vx2W=0px;vx2H=-40px", 0, 0, 1, 1, 1, 1},
      {"vx2L=50px;vx2W=-1e9px;vx2T=infpx", 799, 50, 800, 51, 1, 1},
  };
  for (const auto& c : cases) {
    SetOpenDefaults(g_, 72.0, kModeKeyRGB);
    Apply(c.text);
    EXPECT_EQ(O().cropTop, c.top) << c.text;
    EXPECT_EQ(O().cropLeft, c.left) << c.text;
    EXPECT_EQ(O().cropBottom, c.bottom) << c.text;
    EXPECT_EQ(O().cropRight, c.right) << c.text;
    EXPECT_EQ(O().outputWidth, c.outW) << c.text;
    EXPECT_EQ(O().outputHeight, c.outH) << c.text;
  }
}

TEST_F(DescriptorTest, ResolutionModeScaleMethodAndPalette) {
  Apply("vx2$=300ppi;vx2M=enum:vx2m:vx2c;vx2A=enum:vx2C:vx2*;vx2s=alias:C:\\palettes\\warm.act");
  // One resolution key sets both directions.
  EXPECT_EQ(O().hRes, 300.0);
  EXPECT_EQ(O().vRes, 300.0);
  EXPECT_EQ(O().colorMode, kModeKeyCustom);
  EXPECT_EQ(O().scaleMethod, kScaleKeyFast);
  // The path is stored behind a length byte and without relying on a terminating zero, so the
  // string is built from that length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(O().paletteFile.name + 1), O().paletteFile.name[0]),
            "C:\\palettes\\warm.act");
  // Resolutions that are not finite and positive are ignored.
  for (const char* bad : {"vx2$=-5ppi", "vx2$=0ppi", "vx2$=nanppi", "vx2$=infppi"}) {
    SetOpenDefaults(g_, 72.0, kModeKeyRGB);
    Apply(bad);
    // The ignored value leaves the default of 72 in place. NaN needs care in such a check, as
    // every ordered comparison with it is false.
    EXPECT_EQ(O().hRes, 72.0) << bad;
  }
  // Unknown enumerations reach the format handlers, which refuse them.
  Apply("vx2M=enum:vx2m:zzzz");
  EXPECT_EQ(O().colorMode, FourCC("zzzz"));
}

TEST_F(DescriptorTest, TheReaderIsClosedAlsoWhenAValueFails) {
  Descriptor d;
  std::string error;
  // The width key expects a number with a unit; giving it an enumeration makes the read fail while
  // the descriptor is open.
  ASSERT_TRUE(Descriptor::FromText("vx2W=enum:vx2m:vx2r", &d, &error));
  host_.SetDescriptor(&d);
  try {
    ApplyReadDescriptor(g_);
    ADD_FAILURE() << "no throw";
  } catch (const CException& e) {
    EXPECT_EQ(e.Code(), -1708);
    EXPECT_STREQ(e.File(), "PIUtil");
    // The line is part of the expected error, so a change to the number passed at the throw fails
    // this test.
    EXPECT_EQ(e.Line(), 414);
  }
  // A token left open would be counted here; the reader has to close it while the exception
  // unwinds.
  EXPECT_EQ(OpenDescriptorTokens(), 0);
}

TEST_F(DescriptorTest, DefaultsRecordAnEmptyDescriptor) {
  g_.openImageInfo.saveScriptParams = 1;
  RecordReadDescriptor(g_);
  // Options equal to their defaults are left out, so a descriptor is written but has no keys.
  EXPECT_EQ(Written(), "");
}

TEST_F(DescriptorTest, NothingIsRecordedUnlessAsked) {
  // A changed option shows that the missing request, not the lack of changes, suppresses the
  // recording.
  g_.readOptions.outputWidth = 12;
  RecordReadDescriptor(g_);
  EXPECT_EQ(Written(), "(none)");
}

TEST_F(DescriptorTest, ChangedOptionsAreRecordedInOrder) {
  g_.openImageInfo.saveScriptParams = 1;
  ReadOptions& o = g_.readOptions;
  // The crop is 510 - 10 = 500 wide. Top and bottom still span the whole height and the output
  // height equals it, so no top, height or vertical scale key is expected below.
  o.cropLeft = 10, o.cropRight = 510, o.cropTop = 0, o.cropBottom = 800;
  o.outputWidth = 750, o.outputHeight = 800;
  // The flag makes the width go out as 75% instead of 750 pixels. The percentage refers to the
  // stored width of 1000, not to the crop of 500, and so agrees with the output width of 750.
  g_.openImageInfo.widthInPercent = 1;
  g_.openImageInfo.widthPercent = 75;  // of the stored width
  o.hRes = 300;
  o.colorMode = kModeKeyCustom;
  const char path[] = "C:\\p\\warm.act";
  // The array size includes the terminating zero, which the length byte must not count.
  o.paletteFile.name[0] = sizeof path - 1;
  std::memcpy(o.paletteFile.name + 1, path, sizeof path - 1);
  o.scaleMethod = kScaleKeyTurbo;
  RecordReadDescriptor(g_);
  EXPECT_EQ(Written(),
            "vx2W=500px;vx2L=10px;vx2!=75%;vx2$=300ppi;vx2M=enum:vx2m:vx2c;"
            "vx2s=alias:C:\\p\\warm.act;vx2A=enum:vx2C:vx2^");
  // A recorded open replays to the same options.
  Descriptor replay;
  ASSERT_TRUE(host_.WrittenDescriptor(&replay));
  // The copy keeps the image size, which the percentage needs when it is replayed. Setting the
  // defaults afterwards discards the recorded options, so that the values checked below come from
  // the descriptor.
  PluginGlobals again = g_;
  SetOpenDefaults(again, 72.0, kModeKeyRGB);
  host_.SetDescriptor(&replay);
  ApplyReadDescriptor(again);
  EXPECT_EQ(again.readOptions.cropLeft, 10);
  EXPECT_EQ(again.readOptions.cropRight, 510);
  EXPECT_EQ(again.readOptions.outputWidth, 750);
  EXPECT_EQ(again.readOptions.colorMode, kModeKeyCustom);
  // Comparing the whole structure also covers the bytes behind the name, so leftovers there would
  // fail the test.
  EXPECT_EQ(std::memcmp(&again.readOptions.paletteFile, &o.paletteFile, sizeof(FileSpec)), 0);
}

TEST_F(DescriptorTest, SaveDescriptor) {
  host_.Record().descriptorParameters->playInfo = kPlayDialogDontDisplay;
  Descriptor d;
  std::string error;
  ASSERT_TRUE(Descriptor::FromText("vx2E=enum:vx2e:vx2w", &d, &error));
  host_.SetDescriptor(&d);
  EXPECT_FALSE(ApplyWriteDescriptor(g_));
  EXPECT_EQ(g_.encodeMethod, kEncodeKeyVisual);
  RecordWriteDescriptor(g_);
  EXPECT_EQ(Written(), "vx2E=enum:vx2e:vx2w");
  // With the suites present but no descriptor, the method goes back to lossless although the
  // earlier call had left visual, and the dialog stays off. Only without the suites is the dialog
  // wanted.
  host_.SetDescriptor(nullptr);
  EXPECT_FALSE(ApplyWriteDescriptor(g_));
  EXPECT_EQ(g_.encodeMethod, kEncodeKeyLossless);
  host_.Record().descriptorParameters = nullptr;
  EXPECT_TRUE(ApplyWriteDescriptor(g_));
  EXPECT_EQ(CodingMethodOf(kEncodeKeyVisual), 1u);
  EXPECT_EQ(CodingMethodOf(kEncodeKeyLossless), 0u);
}

TEST(TerminologyTest, DictionaryNamesEveryKey) {
  TestHost host;
  std::string error;
  // The dictionary is a resource of the built module, so this test loads it, whereas the other
  // tests in this file call linked functions directly.
  ASSERT_TRUE(host.Load(VX_PLUGIN_PATH, &error)) << error;
  Aete a;
  ASSERT_TRUE(ReadAete(host.Module(), &a, &error)) << error;
  EXPECT_EQ(a.suiteId, "vx2#");
  EXPECT_EQ(a.level, 1);
  EXPECT_EQ(a.version, 1);
  EXPECT_EQ(a.suiteDescription, "VX Pravell");
  EXPECT_EQ(a.classId, "vx2C");
  EXPECT_EQ(a.classDescription, "VX Pravell plug-in");
  // One inheritance entry and eleven keys, which is why the loop below compares entry i + 1 with
  // key i.
  ASSERT_EQ(a.properties.size(), 12u);
  EXPECT_EQ(a.properties[0].name, "<Inheritance>");
  EXPECT_EQ(a.properties[0].key, "c@#^");
  EXPECT_EQ(a.properties[0].type, "Fmt ");
  const char* keys[] = {"vx2W", "vx2H", "vx2L", "vx2T", "vx2!", "vx2@", "vx2$", "vx2M", "vx2s", "vx2A", "vx2E"};
  // The id vx2C names both the class and the scale method enumeration, so it also appears as the
  // type of vx2A.
  const char* types[] = {"UntF", "UntF", "UntF", "UntF", "UntF", "UntF", "UntF", "vx2m", "alis", "vx2C", "vx2e"};
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(a.properties[i + 1].key, keys[i]);
    EXPECT_EQ(a.properties[i + 1].type, types[i]);
    EXPECT_EQ(a.properties[i + 1].flags, 0x1000);
  }
  EXPECT_EQ(a.properties[8].name, "VX mode");
  ASSERT_EQ(a.enumerations.size(), 3u);
  EXPECT_EQ(a.enumerations[0].id, "vx2e");
  EXPECT_EQ(a.enumerations[0].items[1].name, "VX standard");
  EXPECT_EQ(a.enumerations[0].items[1].value, "vx2w");
  EXPECT_EQ(a.enumerations[1].id, "vx2m");
  // Nine entries, as many as the colour mode keys tested above.
  ASSERT_EQ(a.enumerations[1].items.size(), 9u);
  EXPECT_EQ(a.enumerations[1].items[3].name, "VX indexed color custom");
  EXPECT_EQ(a.enumerations[2].id, "vx2C");
  EXPECT_EQ(a.enumerations[2].items[2].value, "vx2^");
}

}  // namespace
