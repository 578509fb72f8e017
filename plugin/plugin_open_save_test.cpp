// Opening and saving native files through the real module in the test host.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_host.h"

#include "engine/vx_codec.h"

namespace {

// Drives the plug-in module through the test host and checks result codes, pixels, messages and
// hand-overs. A test builds a Document, saves it with SaveAs to a path from File and reads it back
// with OpenAs; VersionItem and the banded test read the saved file through the codec's C interface
// instead. Each test loads the module anew in SetUp, and faults are set on the host before the
// call they are meant for. Codes that the plug-in's code raises as negative numbers come back from
// the host positive, so a cancel is 128.
std::string TempPath(const std::string& name) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + "vx_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// A file that cannot be opened gives an empty vector, not an error.
[[maybe_unused]] std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The unnamed stream closes at the end of the statement, so the file can be read as soon as this
// returns. Opening it truncates a file already there, which lets the prefix test reuse one path
// with no tail left over.
[[maybe_unused]] void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A document of smooth gradients with some noise, deterministic.
[[maybe_unused]] Document MakeDocument(int16_t mode, int16_t planes, int32_t width, int32_t height) {
  Document d;
  d.mode = mode;
  d.planes = planes;
  d.width = width;
  d.height = height;
  // The cast comes first so that the product is taken in size_t and not in int.
  d.pixels.resize(static_cast<size_t>(width) * height * planes);
  // The fixed seed makes equal arguments give equal pixels.
  uint32_t seed = 12345;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int p = 0; p < planes; ++p) {
        seed = seed * 1103515245u + 12345u;
        // The two ramps are averaged and noise of 0 to 16 is added. Higher planes climb faster: at
        // x = 50 in a width of 99, plane 0 gets 127 from x and plane 2 gets 382. So v can pass
        // 255, and the mask below wraps it.
        int v = (x * (p + 1) * 255 / (width + 1) + y * 255 / (height + 1)) / 2 + static_cast<int>((seed >> 16) % 17);
        // Indexes stay within 0 to 63, where the red table's i * 4 does not yet wrap, so each
        // index used has a colour of its own.
        if (mode == kModeIndexedColor) v = (x / 4 + y / 4) % 64;
        d.pixels[(static_cast<size_t>(y) * width + x) * planes + p] = static_cast<uint8_t>(v & 0xFF);
      }
  for (int i = 0; i < 256; ++i) {
    d.red[i] = static_cast<uint8_t>(i * 4);
    d.green[i] = static_cast<uint8_t>(255 - i);
    d.blue[i] = static_cast<uint8_t>(i * 7);
  }
  return d;
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure here makes the framework skip the test body, so the tests need not check
    // that the module is loaded.
    ASSERT_TRUE(host_.Load(VX_PLUGIN_PATH, &error)) << error;
  }
  void TearDown() override {
    // Paths are listed before their files exist. Deleting one that was never written fails, and
    // that is ignored.
    for (const auto& f : files_) DeleteFileA(f.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(TempPath(name));
    // Returned as a copy, since a later call may make the list grow and move its strings.
    return files_.back();
  }
  // Without descriptor text the host is given a null descriptor, which replaces the one set by an
  // earlier call.
  int16_t SaveAs(const Document& doc, const std::string& path, const char* descriptor = nullptr) {
    Descriptor d;
    std::string error;
    if (descriptor) {
      // EXPECT and not ASSERT, because a failing ASSERT returns void and cannot stand in a
      // function with a result.
      EXPECT_TRUE(Descriptor::FromText(descriptor, &d, &error)) << error;
    }
    host_.SetDescriptor(descriptor ? &d : nullptr);
    return host_.Save(path, doc);
  }
  // Always gives the host a parsed descriptor, where SaveAs may give none.
  int16_t OpenAs(const std::string& path, Document* doc, const char* descriptor = "") {
    Descriptor d;
    std::string error;
    EXPECT_TRUE(Descriptor::FromText(descriptor, &d, &error)) << error;
    host_.SetDescriptor(&d);
    return host_.Open(path, doc);
  }
  TestHost host_;
  std::vector<std::string> files_;
};

TEST_F(PluginTest, EstimateOfAnRGBImage) {
  FormatRecord& r = host_.Record();
  r.imageMode = kModeRGBColor;
  r.imageSize = {100, 100};
  r.planes = 3;
  r.depth = 8;
  EXPECT_EQ(host_.Call(kSelectorEstimateStart), 0);
  EXPECT_EQ(r.minDataBytes, 20060);
  EXPECT_EQ(r.maxDataBytes, 32068);
  // Sizes beyond 31 bits are refused, not wrapped.
  r.imageSize = {32767, 32767};
  // 32767 * 32767 * 16 is about 17.2 thousand million bytes, far over the 2,147,483,647 that 31
  // bits hold. The answer is the code for full memory.
  r.planes = 16;
  EXPECT_EQ(host_.Call(kSelectorEstimateStart), 108);
}

TEST_F(PluginTest, HostWithoutBufferSuiteIsRefused) {
  host_.faults.noBufferSuite = true;
  EXPECT_EQ(host_.Call(kSelectorEstimateStart), 8500);
  EXPECT_EQ(host_.Call(kSelectorOptionsStart), 8500);
}


TEST_F(PluginTest, LosslessRoundTripIsExactInEveryMode) {
  struct {
    const char* name;
    int16_t mode, planes;
  } cases[] = {{"rgb", kModeRGBColor, 3},    {"grey", kModeGrayScale, 1}, {"rgba", kModeRGBColor, 4},
               {"indexed", kModeIndexedColor, 1}, {"cmyk", kModeCMYKColor, 4}, {"lab", kModeLabColor, 3},
               {"multi", kModeMultichannel, 2}};
  for (const auto& c : cases) {
    // 97 pixels of three planes make rows of 291 bytes, not a multiple of four, so a mistake with
    // row padding would show up as wrong pixels.
    Document doc = MakeDocument(c.mode, c.planes, 97, 61);
    std::string path = File(std::string(c.name) + ".qrf");
    ASSERT_EQ(SaveAs(doc, path), 0) << c.name;
    Document back;
    if (c.mode != kModeIndexedColor) {
      ASSERT_EQ(OpenAs(path, &back), 0) << c.name;
      EXPECT_EQ(back.mode, c.mode) << c.name;
      EXPECT_EQ(back.planes, c.planes) << c.name;
      ASSERT_EQ(back.width, doc.width) << c.name;
      ASSERT_EQ(back.height, doc.height) << c.name;
      EXPECT_TRUE(back.pixels == doc.pixels) << c.name;
      continue;
    }
    // Indexed: the stored colours exactly, seen through an RGB open; the
    // default open offers the optimal palette.
    ASSERT_EQ(OpenAs(path, &back, "vx2M=enum:vx2m:vx2r"), 0);
    ASSERT_EQ(back.pixels.size(), doc.pixels.size() * 3);
    // Counts the pixels whose three bytes match the saved palette entry: index 10 must come back
    // as red 40, green 245, blue 70.
    size_t same = 0;
    for (size_t i = 0; i < doc.pixels.size(); ++i) {
      uint8_t a = doc.pixels[i];
      same += back.pixels[3 * i] == doc.red[a] && back.pixels[3 * i + 1] == doc.green[a] &&
              back.pixels[3 * i + 2] == doc.blue[a];
    }
    EXPECT_EQ(same, doc.pixels.size());
    // A palette chosen anew may number the same colours differently, so only the mode and the
    // plane count are checked.
    ASSERT_EQ(OpenAs(path, &back), 0);
    EXPECT_EQ(back.mode, kModeIndexedColor);
    EXPECT_EQ(back.planes, 1);
  }
}

// Signal-to-noise ratio in decibels over all bytes, higher when the images are closer. The loop
// runs over a, so b must be at least as long; the caller compares the sizes first. Equal images
// would divide by zero and get 99 instead. If every byte is off by 1, se equals the size and the
// result is 10 * log10(65025), about 48.1.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

TEST_F(PluginTest, VisuallyLosslessStaysClose) {
  Document doc = MakeDocument(kModeRGBColor, 3, 128, 96);
  std::string path = File("visual.qrf");
  ASSERT_EQ(SaveAs(doc, path, "vx2E=enum:vx2e:vx2w"), 0);
  Document back;
  ASSERT_EQ(OpenAs(path, &back), 0);
  ASSERT_EQ(back.pixels.size(), doc.pixels.size());
  // This method need not give equal pixels. 30 dB stands for a root mean square error of about 8
  // steps out of 255.
  EXPECT_GT(Psnr(doc.pixels, back.pixels), 30.0);
  Descriptor written;
  // The encode method is recorded at write finish.
  std::string lossless = File("lossless.qrf");
  ASSERT_EQ(SaveAs(doc, lossless, "vx2E=enum:vx2e:vx2w"), 0);
  ASSERT_TRUE(host_.WrittenDescriptor(&written));
  EXPECT_EQ(written.ToText(), "vx2E=enum:vx2e:vx2w");
}

// The version item of a saved file, read back through the codec's interface.
std::vector<uint8_t> VersionItem(const std::vector<uint8_t>& file) {
  CodecHandle h = 0;
  EXPECT_EQ(CreateDecoder(&h), 0);
  MemoryInputParams in{sizeof in, static_cast<uint32_t>(file.size()), file.data(), 0, 0};
  EXPECT_EQ(OpenMemory(h, &in), 0);
  FileInfoParams info{sizeof info, 0, 0, 0, 0, 0};
  EXPECT_EQ(GetFileInfo(h, &info), 0);
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < info.item_count; ++i) {
    ItemInfoParams item{sizeof item, -1, i, 0, 0};
    EXPECT_EQ(GetItemInfo(h, &item), 0);
    if (item.key != FourCC("vx2#")) continue;
    out.resize(item.byte_count);
    ReadItemParams read{sizeof read, -1, i, out.data()};
    EXPECT_EQ(ReadItem(h, &read), 0);
    break;
  }
  DestroyDecoder(h);
  return out;
}

TEST_F(PluginTest, VersionItemOfAnRGBSaveAt300ppi) {
  Document doc = MakeDocument(kModeRGBColor, 3, 16, 16);
  // Resolution is 16.16 fixed point: 300 << 16 is 0x012C0000, stored high byte first as 01 2C 00
  // 00 at bytes 12 and 16 of the item. Byte 9 holds the mode, here 3.
  doc.hRes = doc.vRes = 300 << 16;
  std::string path = File("v300.qrf");
  ASSERT_EQ(SaveAs(doc, path), 0);
  EXPECT_EQ(VersionItem(ReadFileBytes(path)),
            (std::vector<uint8_t>{'v', 'x', '2', '#', 0, 0, 0, 0, 0, 3, 0, 0, 1, 0x2C, 0, 0, 1, 0x2C, 0, 0}));
  Document back;
  ASSERT_EQ(OpenAs(path, &back), 0);
  EXPECT_EQ(back.hRes, 300 << 16);
}

TEST_F(PluginTest, DuotoneSavesAsGreyAndReopensAsDuotone) {
  Document doc = MakeDocument(kModeDuotone, 1, 40, 30);
  std::string path = File("duo.qrf");
  ASSERT_EQ(SaveAs(doc, path), 0);
  // The item records duotone although the file has one plane of grey, and the default open gives
  // that mode back. Asking for vx2g overrides it.
  EXPECT_EQ(VersionItem(ReadFileBytes(path))[9], kModeDuotone);
  Document back;
  ASSERT_EQ(OpenAs(path, &back), 0);
  EXPECT_EQ(back.mode, kModeDuotone);
  EXPECT_TRUE(back.pixels == doc.pixels);
  ASSERT_EQ(OpenAs(path, &back, "vx2M=enum:vx2m:vx2g"), 0);
  EXPECT_EQ(back.mode, kModeGrayScale);
}

TEST_F(PluginTest, ModesAndDepthsThatCannotBeSaved) {
  Document hsl = MakeDocument(kModeHSLColor, 3, 8, 8);
  EXPECT_EQ(SaveAs(hsl, File("hsl.qrf")), 30500);
  // One message is expected with a main window and none without, as message boxes need a display.
  EXPECT_EQ(host_.calls.back().messages,
            std::vector<std::string>(host_.MainWindow() ? 1 : 0,
                                     "An error occurred because of a problem with the program."));
  Document deep = MakeDocument(kModeRGBColor, 3, 8, 8);
  deep.depth = 16;
  // 128 is also the code of a cancel, but here a message goes with it.
  EXPECT_EQ(SaveAs(deep, File("deep.qrf")), 128);
  if (host_.MainWindow()) {
    EXPECT_EQ(host_.calls.back().messages,
              std::vector<std::string>{"An error occurred because Verdalux does not support 16-bit per channel images."});
  }
}

TEST_F(PluginTest, ScriptedOpens) {
  Document doc = MakeDocument(kModeRGBColor, 3, 1000, 20);
  std::string path = File("wide.qrf");
  ASSERT_EQ(SaveAs(doc, path), 0);
  Document back;
  ASSERT_EQ(OpenAs(path, &back, "vx2!=150%"), 0);
  EXPECT_EQ(back.width, 1500);
  // A width of 30000px is not taken: the open falls back to the stored width, not to some largest
  // one.
  ASSERT_EQ(OpenAs(path, &back, "vx2!=30000px"), 0);
  EXPECT_EQ(back.width, 1000);
  // A left edge of -5 counts as 0 and the width stays 100. The 300 bytes compared are one row of
  // 100 RGB pixels.
  ASSERT_EQ(OpenAs(path, &back, "vx2L=-5px;vx2W=100px"), 0);
  EXPECT_EQ(back.width, 100);
  EXPECT_TRUE(std::equal(back.pixels.begin(), back.pixels.begin() + 300, doc.pixels.begin()));
  ASSERT_EQ(OpenAs(path, &back, "vx2L=900px;vx2W=5000px"), 0);
  EXPECT_EQ(back.width, 100);  // ends at the right edge
  // The crop starts at pixel 900, which is byte 2700 of the source's first row.
  EXPECT_TRUE(std::equal(back.pixels.begin(), back.pixels.begin() + 300, doc.pixels.begin() + 900 * 3));
  ASSERT_EQ(OpenAs(path, &back, "vx2!=50%;vx2@=50%;vx2A=enum:vx2C:vx2*"), 0);
  EXPECT_EQ(back.width, 500);
  EXPECT_EQ(back.height, 10);
  // An unknown enum value fails the open; it is not replaced by a default.
  EXPECT_EQ(OpenAs(path, &back, "vx2A=enum:vx2C:zzzz"), 30501);
  EXPECT_EQ(OpenAs(path, &back, "vx2M=enum:vx2m:zzzz"), 30501);
}

TEST_F(PluginTest, BandedOpenEqualsADirectDecode) {
  Document doc = MakeDocument(kModeRGBColor, 3, 300, 700);
  std::string path = File("tall.qrf");
  ASSERT_EQ(SaveAs(doc, path), 0);
  // The host's list of hand-overs may already have entries, so only those from here on belong to
  // this open.
  size_t before = host_.handovers.size();
  Document back;
  ASSERT_EQ(OpenAs(path, &back, "vx2!=150%;vx2@=150%"), 0);
  size_t bands = host_.handovers.size() - before;
  EXPECT_GE(bands, 1u);
  // One hand-over per band; the bands cover the document once.
  std::vector<uint8_t> covered(static_cast<size_t>(back.width) * back.height, 0);
  for (size_t i = before; i < host_.handovers.size(); ++i) {
    const HostRect16& r = host_.handovers[i].rect;
    // Bottom and right are exclusive. A pixel left out stays 0 and one covered twice becomes 2, so
    // either spoils the count of ones below.
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) ++covered[static_cast<size_t>(y) * back.width + x];
  }
  EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), static_cast<long>(covered.size()));
  // The same decode through the C interface in one run.
  std::vector<uint8_t> file = ReadFileBytes(path);
  CodecHandle h = 0;
  ASSERT_EQ(CreateDecoder(&h), 0);
  MemoryInputParams in{sizeof in, static_cast<uint32_t>(file.size()), file.data(), 0, 0};
  ASSERT_EQ(OpenMemory(h, &in), 0);
  FileInfoParams info{};
  info.size = sizeof info;
  ASSERT_EQ(GetFileInfo(h, &info), 0);
  DecodeSetup s{};
  s.size = sizeof s;
  s.output_width = 450;
  s.output_height = 1050;
  s.area_width = 450;
  s.area_height = 1050;
  s.pixel_format = 0x2100;
  s.full_size = 1;
  ASSERT_EQ(SetupDecode(h, &s), 0);
  // 150% of 300 by 700 in one interleaved plane, with tight rows of 1350 bytes as in the Document,
  // so the two buffers can be compared whole.
  std::vector<uint8_t> direct(450 * 1050 * 3);
  void* planes[1] = {direct.data()};
  int32_t strides[1] = {450 * 3};
  // One step need not finish the area. Each gets a fresh parameter block with the same target,
  // until both done sizes are above zero.
  for (;;) {
    DecodeStepParams step{};
    step.size = sizeof step;
    step.planes = planes;
    step.strides = strides;
    step.step_mode = 2;
    ASSERT_EQ(DecodeStep(h, &step), 0);
    if (step.done_width > 0 && step.done_height > 0) break;
  }
  DestroyDecoder(h);
  EXPECT_TRUE(direct == back.pixels);
}

TEST_F(PluginTest, OptimalPaletteHandsOverOnce) {
  Document doc = MakeDocument(kModeRGBColor, 3, 64, 48);
  std::string path = File("opt.qrf");
  ASSERT_EQ(SaveAs(doc, path), 0);
  size_t before = host_.handovers.size();
  Document back;
  ASSERT_EQ(OpenAs(path, &back, "vx2M=enum:vx2m:vx2o"), 0);
  ASSERT_EQ(host_.handovers.size() - before, 1u);
  // Refers into the host's list, so it is used only before the next open, which may add to that
  // list.
  const Handover& h = host_.handovers.back();
  EXPECT_EQ(h.rect.top, 0);
  EXPECT_EQ(h.rect.left, 0);
  EXPECT_EQ(h.rect.bottom, 48);
  EXPECT_EQ(h.rect.right, 64);
  EXPECT_EQ(back.mode, kModeIndexedColor);
  // System palette: the host's tables hold the built-in palette.
  ASSERT_EQ(OpenAs(path, &back, "vx2M=enum:vx2m:vx2y"), 0);
  EXPECT_EQ(back.red[249], 255);
  EXPECT_EQ(back.green[249], 0);
  EXPECT_EQ(back.blue[255], 255);
}

TEST_F(PluginTest, CustomPaletteMissingOrShortFailsTheOpen) {
  Document doc = MakeDocument(kModeRGBColor, 3, 16, 16);
  std::string path = File("c.qrf");
  ASSERT_EQ(SaveAs(doc, path), 0);
  std::string short_palette = File("short.act");
  // A full palette is 256 * 3 = 768 bytes, so 700 is too few.
  WriteFileBytes(short_palette, std::vector<uint8_t>(700, 1));
  Document back;
  std::string d1 = "vx2M=enum:vx2m:vx2c;vx2s=alias:" + short_palette;
  EXPECT_EQ(OpenAs(path, &back, d1.c_str()), 8508);
  // The path is registered but no file is written there. A missing file and a short one give the
  // same code.
  std::string d2 = "vx2M=enum:vx2m:vx2c;vx2s=alias:" + File("missing.act");
  EXPECT_EQ(OpenAs(path, &back, d2.c_str()), 8508);
  std::string good = File("good.act");
  std::vector<uint8_t> rgb(768);
  // The three bytes of an entry lie together: entry 10 is bytes 30 to 32, so its red is 30 and its
  // blue 32. Read as three separate tables, the file would give 10 and 20.
  for (int i = 0; i < 768; ++i) rgb[i] = static_cast<uint8_t>(i % 251);
  WriteFileBytes(good, rgb);
  std::string d3 = "vx2M=enum:vx2m:vx2c;vx2s=alias:" + good;
  ASSERT_EQ(OpenAs(path, &back, d3.c_str()), 0);
  EXPECT_EQ(back.red[10], rgb[30]);
  EXPECT_EQ(back.blue[10], rgb[32]);
}

TEST_F(PluginTest, BadFilesGiveClearResults) {
  std::string empty = File("empty.qrf");
  WriteFileBytes(empty, {});
  Document back;
  EXPECT_EQ(OpenAs(empty, &back), 30501);
  std::string foreign = File("foreign.qrf");
  WriteFileBytes(foreign, std::vector<uint8_t>(5000, 'x'));
  EXPECT_EQ(OpenAs(foreign, &back), 30501);
  // The block keeps what read start learnt before it failed.
  std::vector<uint8_t> block = host_.PersistentBytes();
  uint32_t fileSize;
  // The file size is a 32-bit value at byte 24 of the block.
  std::memcpy(&fileSize, block.data() + 24, 4);
  EXPECT_EQ(fileSize, 5000u);
  // Too short for the signature test to decide: not native, not a codec failure.
  std::string tiny = File("tiny.qrf");
  WriteFileBytes(tiny, std::vector<uint8_t>{'Q', 'R', 'F', 'G', 0x0D, 0x0A});
  EXPECT_EQ(OpenAs(tiny, &back), 30501);
  EXPECT_EQ(host_.AllMessages().back(), "An error occurred because of a problem with the program.");
}

TEST_F(PluginTest, EveryPrefixOfAFileOpensOrFailsCleanly) {
  Document doc = MakeDocument(kModeRGBColor, 3, 40, 30);
  std::string path = File("whole.qrf");
  ASSERT_EQ(SaveAs(doc, path), 0);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::string cut = File("cut.qrf");
  // Tries every length up to 64 and then steps of 97 (161, 258 and so on), always short of the
  // whole file.
  for (size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : 97)) {
    WriteFileBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
    Document back;
    int16_t r = OpenAs(cut, &back);
    EXPECT_TRUE(r == 0 || r > 0) << n;  // a result the user has been told of, never a crash
    // The host may have logged something only if the open failed. Clearing the log each round
    // keeps one prefix's entries from counting against the next.
    EXPECT_TRUE(host_.log.empty() || r != 0) << n;
    host_.log.clear();
  }
}

TEST_F(PluginTest, ReadOnlyForkFailsTheSave) {
  host_.faults.readOnlyFork = true;
  Document doc = MakeDocument(kModeRGBColor, 3, 16, 16);
  EXPECT_EQ(SaveAs(doc, File("ro.qrf")), 8508);
}

TEST_F(PluginTest, HighForkHandleReadsTheRightFile) {
  Document doc = MakeDocument(kModeRGBColor, 3, 33, 22);
  std::string right = File("right.qrf");
  ASSERT_EQ(SaveAs(doc, right), 0);
  // The decoy differs in mode, planes and size, so reading it by mistake would give a width of 10
  // and not 33. Both files are saved before the fault is switched on.
  Document other = MakeDocument(kModeGrayScale, 1, 10, 10);
  std::string decoy = File("decoy.qrf");
  ASSERT_EQ(SaveAs(other, decoy), 0);
  host_.faults.highForkDecoy = decoy;
  Document back;
  ASSERT_EQ(OpenAs(right, &back), 0);
  EXPECT_EQ(back.width, 33);
  EXPECT_TRUE(back.pixels == doc.pixels);
}

TEST_F(PluginTest, AbortDuringTheDecodeIsACancel) {
  Document doc = MakeDocument(kModeRGBColor, 3, 200, 900);
  std::string path = File("abort.qrf");
  ASSERT_EQ(SaveAs(doc, path), 0);
  host_.faults.abortAfterPolls = 1;
  // The save may have polled for an abort already, so the count starts again for the open.
  host_.abortPolls = 0;
  Document back;
  EXPECT_EQ(OpenAs(path, &back), 128);
  EXPECT_TRUE(host_.calls.back().messages.empty());
}


}  // namespace
