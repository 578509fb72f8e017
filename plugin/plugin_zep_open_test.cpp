// The ZEP branches of the read selectors, driven on a format object with the
// test host's parameter block: description, palettes, decode and hand-over.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CException.h"
#include "EntryPoint.h"
#include "PIUtil.h"
#include "ReportError.h"
#include "VXFormat.h"
#include "WinGlue.h"
#include "ZEPUtil.h"
#include "platform/zepdec/zep_test_image.h"
#include "platform/zepdec/zep_writer.h"
#include "test_host.h"

namespace {

constexpr uint32_t kRGB = FourCC("vx2r"), kOptimal = FourCC("vx2o"), kCustom = FourCC("vx2c");

// The system call returns a path that already ends in a backslash, so the name is appended
// directly. The process id goes last, which keeps parallel test processes apart but also means
// that an extension inside the name is no longer at the end.
std::string TempPath(const std::string& name) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + name + "_" + std::to_string(GetCurrentProcessId());
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement, before
// a caller opens it again.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Turns a thrown CException into its code so that a test can compare it; 0 means that f returned
// normally. Exceptions of other types pass through and fail the test.
int16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CException& e) {
    return e.Code();
  }
  return 0;
}

// What the host received through advance-state.
struct Received {
  HostRect16 rect;
  // hiPlane is inclusive: three interleaved planes arrive as 0 and 2. colBytes is the step between
  // pixels and rowBytes the step between rows.
  int16_t loPlane, hiPlane, colBytes;
  int32_t rowBytes;
  std::vector<uint8_t> pixels;  // interleaved rows of the rectangle
};
std::vector<Received> g_received;

// Stands in for the host's advance-state callback. It copies the pixels out during the call,
// because the record's data pointer is expected to be null once ReadContinueZEP returns.
int16_t VX_HOSTCALL TakeBand() {
  const FormatRecord& r = *HostParams;
  Received got{r.theRect, r.loPlane, r.hiPlane, r.colBytes, r.rowBytes, {}};
  const int w = r.theRect.right - r.theRect.left, h = r.theRect.bottom - r.theRect.top;
  const auto* src = static_cast<const uint8_t*>(r.data);
  // Rows are stepped by rowBytes but only w * colBytes bytes are kept, so surplus bytes at a row's
  // end are dropped: a 100-pixel RGB row with a step of 303 gives 300 bytes.
  for (int y = 0; y < h; ++y)
    got.pixels.insert(got.pixels.end(), src + y * r.rowBytes, src + y * r.rowBytes + w * r.colBytes);
  g_received.push_back(std::move(got));
  return 0;
}

// Calls the format object directly, without loading the module. A test runs Start, then changes
// readOptions, then calls ReadStartZEP and ReadContinueZEP; changes made before Start could be
// overwritten by the probe's defaults.
class ZepOpen : public ::testing::Test {
 protected:
  static constexpr uint32_t kW = 120, kH = 90;

  void SetUp() override {
    HostParams = &host_.Record();
    host_.Record().advanceState = TakeBand;
    g_received.clear();
    log_ = TempPath("zep_open.log");
    // Tests in one process share this log path, and Calls counts lines, so a leftover log would
    // spoil the counts.
    DeleteFileA(log_.c_str());
    SetEnvironmentVariableA("ZEPDEC_LOG", log_.c_str());
  }
  void TearDown() override {
    // Blocks are freed while HostParams still points to the record, which is why that pointer is
    // cleared last.
    format_.FreeOpenBlocks();
    SetEnvironmentVariableA("ZEPDEC_LOG", nullptr);
    // The handle was opened without delete sharing, so it must be closed before DeleteFileA can
    // remove the file.
    if (fork_ != INVALID_HANDLE_VALUE) CloseHandle(fork_);
    DeleteFileA(log_.c_str());
    DeleteFileA(forkPath_.c_str());
    HostParams = nullptr;
  }

  // Read start's shared steps for a ZEP file: the whole file in memory, its
  // kind, the probe and the defaults.
  void Start(const std::vector<uint8_t>& file) { Fork(file); Defaults(); }
  // May be called again within a test. The old handle shares reading only and the path stays the
  // same, so it has to be closed before the file is rewritten. The ASSERT macros return from the
  // enclosing function, so this helper and Defaults must be void.
  void Fork(const std::vector<uint8_t>& file) {
    if (fork_ != INVALID_HANDLE_VALUE) CloseHandle(fork_);
    forkPath_ = TempPath("zep_open_fork");
    WriteFile(forkPath_, file);
    fork_ = CreateFileA(forkPath_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    ASSERT_NE(fork_, INVALID_HANDLE_VALUE);
    host_.Record().dataFork = reinterpret_cast<intptr_t>(fork_);
  }
  // Kept apart from Fork so that a test can put a file in place and call the probe itself when a
  // failure is expected. The globals take over the block of the file, and fileData and fileSize
  // are set before the check that reads them.
  void Defaults() {
    PluginGlobals& g = format_.Globals();
    WholeFile whole = ReadWholeDataFork();
    g.fileBlock = whole.block;
    g.fileData = whole.data;
    g.fileSize = whole.size;
    ASSERT_TRUE(IsZEPData(g.fileData, g.fileSize));
    g.fileKind = kFileZEP;
    format_.ProbeZEPDefaults();
  }

  // Returns the log lines of one library ordinal, in order. The space that ends the prefix keeps
  // "14" from matching a longer number such as 140. A log that does not exist gives an empty list.
  std::vector<std::string> Calls(const char* ordinal) const {
    std::ifstream in(log_);
    std::vector<std::string> out;
    const std::string prefix = std::string("ord=") + ordinal + " ";
    for (std::string l; std::getline(in, l);) {
      // A carriage return left on the line would break the exact comparisons with expected lines.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  // The library's own output for the same request, as a reference.
  static std::vector<uint8_t> Reference(const std::vector<uint8_t>& file, int32_t w, int32_t h) {
    // Fields not set here stay zero, so no crop is asked for and the whole image is scaled to w by
    // h.
    ZEPDecodeRequest r{};
    r.data = file.data();
    r.byteCount = static_cast<uint32_t>(file.size());
    r.colorMode = kRGB;
    r.outputWidth = w;
    r.outputHeight = h;
    DecodeZEP(r);
    // Rows are taken as tightly packed, 3 bytes a pixel: 240 by 180 gives 129,600 bytes. The copy
    // comes before the block of the same decode is freed.
    std::vector<uint8_t> out(r.output, r.output + size_t(w) * h * 3);
    FreeBlock(r.outputBlock);
    return out;
  }

  void ExpectMessages(const std::vector<std::string>& expected) {
    const std::vector<std::string> shown = host_.Watcher().TakeMessages();
    // Without a main window, only an expectation of no messages is checked.
    if (host_.MainWindow() || expected.empty()) {
      EXPECT_EQ(shown, expected);
    }
  }

  TestHost host_;
  // Declared after host_, so it is destroyed first, while the host's record still exists.
  VXFormat format_;
  std::string log_, forkPath_;
  HANDLE fork_ = INVALID_HANDLE_VALUE;
  const std::vector<uint8_t> file_ = [] {
    std::vector<uint8_t> f;
    const std::vector<uint8_t> rgb = vx::zep::TestImage(kW, kH);
    vx::zep::WriteZep(rgb.data(), kW, kH, {}, &f);
    return f;
  }();
};

TEST_F(ZepOpen, DefaultsFromTheProbe) {
  Start(file_);
  const PluginGlobals& g = format_.Globals();
  EXPECT_EQ(g.openImageInfo.width, int16_t(kW));
  EXPECT_EQ(g.openImageInfo.height, int16_t(kH));
  EXPECT_EQ(g.readOptions.outputWidth, int16_t(kW));
  EXPECT_EQ(g.readOptions.cropRight, int16_t(kW));
  EXPECT_EQ(g.readOptions.cropBottom, int16_t(kH));
  EXPECT_EQ(g.readOptions.colorMode, kRGB);
  EXPECT_EQ(g.readOptions.hRes, 72.0);
  EXPECT_EQ(g.openImageInfo.vRes, 72.0);
  EXPECT_EQ(g.readOptions.scaleMethod, FourCC("vx2%"));
}

TEST_F(ZepOpen, RgbIsHandedOverInOnePieceOfThreeInterleavedPlanes) {
  Start(file_);
  format_.Globals().readOptions.outputWidth = 240;
  // Twice the stored 120 by 90, so the hand-over is checked on a scaled decode.
  format_.Globals().readOptions.outputHeight = 180;
  format_.ReadStartZEP();
  const FormatRecord& p = host_.Record();
  EXPECT_EQ(p.imageMode, kModeRGBColor);
  EXPECT_EQ(p.planes, 3);
  EXPECT_EQ(p.depth, 8);
  EXPECT_EQ(p.imageSize.width, 240);
  // The host takes the resolution as 16.16 fixed point, so 72 pixels per inch is 72 shifted left
  // by 16 bits.
  EXPECT_EQ(p.imageHRes, 72 << 16);
  format_.ReadContinueZEP();
  ASSERT_EQ(g_received.size(), 1u);
  const Received& r = g_received[0];
  EXPECT_EQ(r.rect.top, 0);
  EXPECT_EQ(r.rect.left, 0);
  EXPECT_EQ(r.rect.bottom, 180);
  EXPECT_EQ(r.rect.right, 240);
  EXPECT_EQ(r.loPlane, 0);
  EXPECT_EQ(r.hiPlane, 2);
  EXPECT_EQ(r.colBytes, 3);
  EXPECT_EQ(r.rowBytes, 720);
  EXPECT_EQ(r.pixels, Reference(file_, 240, 180));
  EXPECT_EQ(p.data, nullptr);
}

TEST_F(ZepOpen, OddCropEqualsTheReferenceCrop) {
  Start(file_);
  ReadOptions& o = format_.Globals().readOptions;
  o.cropLeft = 5;
  o.cropTop = 7;
  o.cropRight = 105;
  o.cropBottom = 57;
  o.outputWidth = 100;
  o.outputHeight = 50;
  format_.ReadStartZEP();
  format_.ReadContinueZEP();
  ASSERT_EQ(g_received.size(), 1u);
  // The decode starts on even coordinates: left 5 and top 7 become 4 and 6, so the width is 105 -
  // 4 = 101, the height 57 - 6 = 51 and a row 101 * 3 = 303 bytes. The log is read before
  // Reference makes a decode of its own.
  EXPECT_EQ(Calls("14"), std::vector<std::string>{"ord=14 x=4 y=6 width=101 height=51 rowbytes=303 status=0"});
  const std::vector<uint8_t> whole = Reference(file_, kW, kH);
  std::vector<uint8_t> crop;
  // The output size equals the crop size, so nothing is scaled and the crop can be cut from a full
  // decode. Row 7 starts at byte (7 * 120 + 5) * 3 = 2535.
  for (int y = 7; y < 57; ++y)
    crop.insert(crop.end(), whole.begin() + (y * kW + 5) * 3, whole.begin() + (y * kW + 105) * 3);
  EXPECT_EQ(g_received[0].pixels, crop);
  // The hand-over keeps the row step of the wider decoded area, although only 300 bytes of each
  // row belong to the crop.
  EXPECT_EQ(g_received[0].rowBytes, 303);
}

TEST_F(ZepOpen, OptimalPaletteIsDecodedAtReadStart) {
  Start(file_);
  format_.Globals().readOptions.colorMode = kOptimal;
  format_.ReadStartZEP();
  // The host's colour tables are filled at read start and this palette comes out of the decode, so
  // the decode has to happen here and not in ReadContinueZEP.
  EXPECT_EQ(Calls("14").size(), 1u);
  const FormatRecord& p = host_.Record();
  EXPECT_EQ(p.imageMode, kModeIndexedColor);
  EXPECT_EQ(p.planes, 1);
  const uint8_t* palette = format_.Globals().paletteData;
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(p.redLUT[i], palette[3 * i]);
    ASSERT_EQ(p.blueLUT[i], palette[3 * i + 2]);
  }
  format_.ReadContinueZEP();
  EXPECT_EQ(Calls("14").size(), 1u);  // no second decode
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].colBytes, 1);
  EXPECT_EQ(g_received[0].hiPlane, 0);
  EXPECT_EQ(g_received[0].pixels.size(), size_t(kW) * kH);
}

TEST_F(ZepOpen, CustomPaletteFromItsFile) {
  Start(file_);
  std::vector<uint8_t> act(768);
  // Three successive bytes form one entry, and entry n is the grey 255 - n: bytes 3 to 5 are all
  // 254. Every channel can then be checked by the same formula.
  for (int i = 0; i < 768; ++i) act[i] = static_cast<uint8_t>(255 - i / 3);
  const std::string path = TempPath("zep_open.act");
  WriteFile(path, act);
  ReadOptions& o = format_.Globals().readOptions;
  o.colorMode = kCustom;
  ASSERT_TRUE(PathToFileSpec(0, path.c_str(), &o.paletteFile));
  format_.ReadStartZEP();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(host_.Record().greenLUT[i], 255 - i);
  format_.ReadContinueZEP();
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(Calls("24"), std::vector<std::string>{"ord=24 flag=1 count=256 status=0"});
  DeleteFileA(path.c_str());
  // A missing palette file fails the open, as for native files, and the
  // palette block is freed.
  format_.FreeOpenBlocks();
  // Defaults stores the new file block over the old pointer, so the blocks of the first open had
  // to be freed before this call.
  Start(file_);
  format_.Globals().readOptions.colorMode = kCustom;
  ASSERT_TRUE(PathToFileSpec(0, (path + ".missing").c_str(), &format_.Globals().readOptions.paletteFile));
  EXPECT_EQ(CodeOf([&] { format_.ReadStartZEP(); }), -8508);
  ExpectMessages({ErrorMessage(-8508)});
  EXPECT_EQ(format_.Globals().paletteBlock, nullptr);
}

TEST_F(ZepOpen, CancelHandsNothingOver) {
  Start(file_);
  host_.faults.abortAfterPolls = 0;
  // Called outside CodeOf, so it must not throw: for RGB the cancel is expected to surface in
  // ReadContinueZEP.
  format_.ReadStartZEP();
  EXPECT_EQ(CodeOf([&] { format_.ReadContinueZEP(); }), -128);
  EXPECT_TRUE(g_received.empty());
  EXPECT_EQ(format_.Globals().imageBlock, nullptr);
  ExpectMessages({});
}

TEST_F(ZepOpen, ScriptedModeWithoutALayoutIsRefused) {
  Start(file_);
  format_.Globals().readOptions.colorMode = FourCC("vx2g");
  EXPECT_EQ(CodeOf([&] { format_.ReadStartZEP(); }), -18006);
  ExpectMessages({ErrorMessage(-18006)});
  EXPECT_EQ(format_.Globals().paletteBlock, nullptr);
  // The refusal has to come before any decode, so the log holds no line for ordinal 14.
  EXPECT_TRUE(Calls("14").empty());
}

TEST_F(ZepOpen, UnreadableHeadersAreNotOpened) {
  // A file whose header never completes (cut inside its long header).
  std::vector<uint8_t> cut;
  const std::vector<uint8_t> rgb = vx::zep::TestImage(8, 8);
  vx::zep::WriteZep(rgb.data(), 8, 8, {.header_length = 3000}, &cut);
  cut.resize(2500);
  Fork(cut);
  // The probe is called directly instead of through Defaults, so that its exception reaches CodeOf
  // as a code.
  EXPECT_EQ(CodeOf([&] { format_.ProbeZEPDefaults(); }), -30501);
  ExpectMessages({ErrorMessage(-30501)});
}

// Whole opens through the module, as the host runs them.
class ZepModuleOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Load(VX_PLUGIN_PATH, &error)) << error;
    // The extension is added after TempPath has appended the process id, so the file name really
    // ends in it.
    path_ = TempPath("zep_module_open") + ".zep";
    std::vector<uint8_t> file;
    const std::vector<uint8_t> rgb = vx::zep::TestImage(96, 64);
    vx::zep::WriteZep(rgb.data(), 96, 64, {}, &file);
    WriteFile(path_, file);
    file_ = file;
  }
  void TearDown() override { DeleteFileA(path_.c_str()); }

  // The descriptor is a member because the host is given its address and the open runs after this
  // helper has returned.
  void Script(const std::string& text) {
    std::string error;
    ASSERT_TRUE(Descriptor::FromText(text, &descriptor_, &error)) << error;
    host_.SetDescriptor(&descriptor_);
  }

  // The system palette of the module's resource.
  std::vector<uint8_t> SystemPaletteOfModule() const {
    HRSRC r = FindResourceA(host_.Module(), "WINDOWS_SYSTEM", MAKEINTRESOURCEA(10));
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(host_.Module(), r)));
    std::vector<uint8_t> rgb;
    // An entry takes 6 bytes, two for each component, of which the first is kept: the green of
    // entry 1 is at byte 6 + 2 = 8.
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) rgb.push_back(bytes[6 * i + 2 * c]);
    return rgb;
  }

  TestHost host_;
  Descriptor descriptor_;
  std::string path_;
  std::vector<uint8_t> file_;
};

TEST_F(ZepModuleOpen, RgbOpen) {
  Document doc;
  ASSERT_EQ(host_.Open(path_, &doc), 0) << host_.log.size();
  EXPECT_EQ(doc.mode, kModeRGBColor);
  EXPECT_EQ(doc.width, 96);
  EXPECT_EQ(doc.height, 64);
  EXPECT_EQ(doc.hRes, 72 << 16);
  ASSERT_EQ(host_.handovers.size(), 1u);
  EXPECT_EQ(host_.handovers[0].loPlane, 0);
  EXPECT_EQ(host_.handovers[0].hiPlane, 2);
  EXPECT_EQ(host_.handovers[0].colBytes, 3);
  // This fixture's SetUp leaves HostParams unset, so it is set just for the test's own DecodeZEP
  // and FreeBlock calls. The request names no output size, and the result is read at the stored 96
  // by 64.
  HostParams = &host_.Record();
  ZEPDecodeRequest r{};
  r.data = file_.data();
  r.byteCount = static_cast<uint32_t>(file_.size());
  r.colorMode = kRGB;
  DecodeZEP(r);
  EXPECT_EQ(doc.pixels, std::vector<uint8_t>(r.output, r.output + 96 * 64 * 3));
  FreeBlock(r.outputBlock);
  HostParams = nullptr;
  EXPECT_TRUE(host_.AllMessages().empty());
}

TEST_F(ZepModuleOpen, ScriptedSystemPaletteGivesTheSystemTables) {
  Script("vx2M=enum:vx2m:vx2y");
  Document doc;
  ASSERT_EQ(host_.Open(path_, &doc), 0);
  EXPECT_EQ(doc.mode, kModeIndexedColor);
  EXPECT_EQ(doc.planes, 1);
  const std::vector<uint8_t> system = SystemPaletteOfModule();
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(doc.red[i], system[3 * i]) << i;
    ASSERT_EQ(doc.green[i], system[3 * i + 1]) << i;
    ASSERT_EQ(doc.blue[i], system[3 * i + 2]) << i;
  }
}

TEST_F(ZepModuleOpen, CancelGivesTheHostOneTwentyEightAndNothing) {
  host_.faults.abortAfterPolls = 0;
  Document doc;
  // The host sees the positive form of the code that the format object throws as -128; the other
  // failures below change sign in the same way.
  EXPECT_EQ(host_.Open(path_, &doc), 128);
  EXPECT_TRUE(host_.handovers.empty());
  EXPECT_TRUE(host_.AllMessages().empty());
}

TEST_F(ZepModuleOpen, LibraryFailureReachesTheHostAsItsCode) {
  SetEnvironmentVariableA("ZEPDEC_FAIL", "14:-1");
  Document doc;
  const int16_t result = host_.Open(path_, &doc);
  // Cleared right after the open, so that the forced failure cannot reach later calls or tests.
  SetEnvironmentVariableA("ZEPDEC_FAIL", nullptr);
  EXPECT_EQ(result, 8001);
  EXPECT_EQ(host_.AllMessages(), std::vector<std::string>{ErrorMessage(-8001)});
  EXPECT_TRUE(host_.handovers.empty());
}

TEST_F(ZepModuleOpen, RefusedFiles) {
  Script("vx2M=enum:vx2m:vx2g");
  Document doc;
  EXPECT_EQ(host_.Open(path_, &doc), 18006);
  EXPECT_TRUE(host_.handovers.empty());
  // With the script still set, the next two opens could be refused for their colour mode rather
  // than for the contents of the file.
  host_.SetDescriptor(nullptr);
  WriteFile(path_, {'Z', 'E', 'P'});
  EXPECT_EQ(host_.Open(path_, &doc), 30501);
  std::vector<uint8_t> newer;
  const std::vector<uint8_t> rgb = vx::zep::TestImage(8, 8);
  vx::zep::WriteZep(rgb.data(), 8, 8, {.version = 3}, &newer);
  WriteFile(path_, newer);
  EXPECT_EQ(host_.Open(path_, &doc), 8504);
}

}  // namespace
