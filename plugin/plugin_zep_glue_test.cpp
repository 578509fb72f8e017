// The ZEP glue against the stand-in library: wrappers, decoder instance,
// probes and decodes, with the library's call log.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "CException.h"
#include "EntryPoint.h"
#include "PIUtil.h"
#include "QR6Glue.h"
#include "ReportError.h"
#include "ZEPUtil.h"
#include "platform/hostapi/host_api.h"
#include "platform/zepdec/zep_test_image.h"
#include "platform/zepdec/zep_writer.h"
#include "test_host.h"

namespace {

constexpr uint32_t kRGB = FourCC("vx2r"), kOptimal = FourCC("vx2o"), kSystem = FourCC("vx2y");

std::string TempPath(const std::string& name) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + name + "_" + std::to_string(GetCurrentProcessId());
}

std::vector<uint8_t> ZepFile(uint32_t w, uint32_t h, vx::zep::WriteOptions options = {}) {
  const std::vector<uint8_t> rgb = vx::zep::TestImage(w, h);
  std::vector<uint8_t> file;
  EXPECT_TRUE(vx::zep::WriteZep(rgb.data(), w, h, options, &file));
  return file;
}

// Turns a thrown CException into its code, with 0 for a normal return. An exception of another
// type passes through and fails the test.
int16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CException& e) {
    return e.Code();
  }
  return 0;
}

class ZepGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    // The glue reaches the host through this global. No module entry point runs here to set it, so
    // the fixture does.
    HostParams = &host_.Record();
    log_ = TempPath("zep_glue.log");
    // The name depends only on the process, so a log left by an earlier test would otherwise be
    // counted in this one.
    DeleteFileA(log_.c_str());
    SetEnvironmentVariableA("ZEPDEC_LOG", log_.c_str());
    // A null value removes the variable, so no forced failure carries over from another test.
    SetEnvironmentVariableA("ZEPDEC_FAIL", nullptr);
  }
  void TearDown() override {
    SetEnvironmentVariableA("ZEPDEC_LOG", nullptr);
    SetEnvironmentVariableA("ZEPDEC_FAIL", nullptr);
    // The fork was opened without delete sharing, so its handle must be closed before the file can
    // be deleted.
    if (fork_ != INVALID_HANDLE_VALUE) CloseHandle(fork_);
    DeleteFileA(log_.c_str());
    if (!forkPath_.empty()) DeleteFileA(forkPath_.c_str());
    // The record belongs to host_, which goes away with the fixture.
    HostParams = nullptr;
  }

  // The host's data fork holds these bytes.
  void OpenFork(const std::vector<uint8_t>& bytes) {
    // Every fork uses this one path, so a test that opens a second fork must close the first.
    forkPath_ = TempPath("zep_glue_fork");
    // The unnamed stream closes at the end of the statement. Still open for writing, it would make
    // the CreateFileA below fail, which shares the file for reading only.
    std::ofstream(forkPath_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    fork_ = CreateFileA(forkPath_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    // A failure leaves only this helper, not the test that called it.
    ASSERT_NE(fork_, INVALID_HANDLE_VALUE);
    host_.Record().dataFork = reinterpret_cast<intptr_t>(fork_);
  }

  // Reads the log from its start on each call. A log that was never written gives no lines, which
  // is how a test can tell that the library was not called.
  std::vector<std::string> Log() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::string> Calls(const char* ordinal) const {
    std::vector<std::string> out;
    // The space after the ordinal matters: without it, a search for 1 would also find 14, 17 and
    // 18.
    const std::string prefix = std::string("ord=") + ordinal + " ";
    for (const std::string& l : Log())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  std::vector<std::string> Messages() { return host_.Watcher().TakeMessages(); }
  // The messages shown since the last look. Message boxes need a display;
  // without one (no main window) only their absence can be told.
  void ExpectMessages(const std::vector<std::string>& expected) {
    // Taken even when they cannot be compared, so that they do not turn up in a later check.
    const std::vector<std::string> shown = Messages();
    if (host_.MainWindow() || expected.empty()) {
      EXPECT_EQ(shown, expected);
    }
  }

  // The request points into the caller's vector, which must outlive it. Output size and crop stay
  // zero, which decodes the whole image at its own size. After a successful decode the caller
  // frees outputBlock.
  static ZEPDecodeRequest Request(const std::vector<uint8_t>& file, uint32_t key) {
    ZEPDecodeRequest r{};
    r.data = file.data();
    r.byteCount = static_cast<uint32_t>(file.size());
    r.colorMode = key;
    return r;
  }

  TestHost host_;
  std::string log_, forkPath_;
  // INVALID_HANDLE_VALUE stands for no open fork, and TearDown relies on it.
  HANDLE fork_ = INVALID_HANDLE_VALUE;
};

TEST_F(ZepGlue, ProbeOfBytesAnswersWithoutMessages) {
  const std::vector<uint8_t> current = ZepFile(8, 8), newer = ZepFile(8, 8, {.version = 3}),
                             older = ZepFile(8, 8, {.version = 1});
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  struct Case {
    const uint8_t* data;
    uint32_t n;
    uint8_t isZEP, newer;
  } cases[] = {{current.data(), uint32_t(current.size()), 1, 0},
               {newer.data(), uint32_t(newer.size()), 1, 1},
               {older.data(), uint32_t(older.size()), 1, 0},
               {current.data(), 3, 0, 0},
               {png, sizeof png, 0, 0},
               {nullptr, 0, 0, 0}};
  for (const Case& c : cases) {
    // Neither 0 nor 1, so an output that the probe leaves unwritten is noticed.
    uint8_t isZEP = 9, isNewer = 9;
    EXPECT_EQ(ProbeZEPData(c.data, c.n, &isZEP, &isNewer), c.isZEP != 0);
    EXPECT_EQ(isZEP, c.isZEP);
    EXPECT_EQ(isNewer, c.newer);
    EXPECT_EQ(IsZEPData(c.data, c.n), c.isZEP != 0);
  }
  ExpectMessages({});
}

TEST_F(ZepGlue, LibraryStatusBecomesCodeAndTheInstanceIsDestroyed) {
  const std::vector<uint8_t> file = ZepFile(16, 16);
  // Ordinal 3 is made to return -1. The glue takes the status from -8000, so -1 becomes -8001, and
  // -4 further down becomes -8004.
  SetEnvironmentVariableA("ZEPDEC_FAIL", "3:-1");
  ZEPDecodeRequest r = Request(file, kRGB);
  EXPECT_EQ(CodeOf([&] { DecodeZEP(r); }), -8001);
  ExpectMessages({ErrorMessage(-8001)});
  // Ordinal 4 ends the instance and ordinal 2 destroys it; each must run once although the decode
  // failed.
  EXPECT_EQ(Calls("4").size(), 1u);
  EXPECT_EQ(Calls("2").size(), 1u);
  // A failing constructor leaves nothing to end or destroy.
  DeleteFileA(log_.c_str());
  SetEnvironmentVariableA("ZEPDEC_FAIL", "1:-4");
  EXPECT_EQ(CodeOf([&] { CQR6Decoder d; }), -8004);
  EXPECT_EQ(Log(), std::vector<std::string>{"ord=1 status=-4 forced"});
  Messages();
}

TEST_F(ZepGlue, CloseDuringUnwindingDoesNotThrow) {
  const std::vector<uint8_t> file = ZepFile(16, 16);
  // The decode fails, then ending the instance fails as well: the decode's
  // failure is the one that leaves, with its one message.
  SetEnvironmentVariableA("ZEPDEC_FAIL", "14:-1,4:-5");
  ZEPDecodeRequest r = Request(file, kRGB);
  // An exception that left a destructor during unwinding would end the program. So the -5 from
  // ordinal 4 is dropped here and -8001 arrives.
  EXPECT_EQ(CodeOf([&] { DecodeZEP(r); }), -8001);
  ExpectMessages({ErrorMessage(-8001)});
  EXPECT_EQ(Calls("4"), std::vector<std::string>{"ord=4 status=-5 forced"});
  // The instance is destroyed even though ending it failed.
  EXPECT_EQ(Calls("2"), std::vector<std::string>{"ord=2 status=0"});
  EXPECT_EQ(r.output, nullptr);  // the block made for it is gone
  EXPECT_EQ(r.outputBlock, nullptr);
  // Without another failure a failing end is reported and thrown.
  DeleteFileA(log_.c_str());
  SetEnvironmentVariableA("ZEPDEC_FAIL", "4:-5");
  // Called outside unwinding, Close may throw. The destructor of d still runs afterwards, and the
  // count below shows that the instance is destroyed just once.
  EXPECT_EQ(CodeOf([] {
              CQR6Decoder d;
              d.Close();
            }),
            -8005);
  ExpectMessages({ErrorMessage(-8005)});
  EXPECT_EQ(Calls("2").size(), 1u);
  // Checked at compile time: the library calls this function, and no exception may pass back
  // through it.
  static_assert(noexcept(ZEPProgressCallback(0, 0)));
}

TEST_F(ZepGlue, LongHeaderIsReadInGrowingPieces) {
  // The pieces grow by 2048 bytes after the first four: 2052, 4100, 6148. A header of 5000 bytes
  // fits only in the third, so the first two parses end in state 1 and ask for more.
  OpenFork(ZepFile(64, 48, {.header_length = 5000}));
  ZEPFileInfo info{};
  ProbeZEP(0, &info);
  EXPECT_EQ(info.isZEP, 1);
  EXPECT_EQ(info.ready, 1);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_EQ(info.byteCount, 64u * 48 * 3);
  ASSERT_EQ(Calls("28").size(), 1u);
  EXPECT_EQ(Calls("28")[0].rfind("ord=28 bytes=4 ", 0), 0u);
  const std::vector<std::string> parses = Calls("29");
  ASSERT_EQ(parses.size(), 3u);
  EXPECT_EQ(parses[0].rfind("ord=29 bytes=2052 state=1", 0), 0u);
  EXPECT_EQ(parses[1].rfind("ord=29 bytes=4100 state=1", 0), 0u);
  // The state of the last parse is left open; info.ready above shows that it was enough.
  EXPECT_EQ(parses[2].rfind("ord=29 bytes=6148 state=", 0), 0u);
  ExpectMessages({});
}

// ProbeZEP only fills in the verdict and shows nothing. CheckZEP turns the same verdict into a
// code with its message: -30501 for other data, -8503 for an older version, -8504 for a newer one.
TEST_F(ZepGlue, ProbeVerdicts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint8_t isZEP, older, newer, ready;
    int16_t check;
  } cases[] = {
      {"three bytes", {'Z', 'E', 'P'}, 0, 0, 0, 0, -30501},
      {"not ZEP", std::vector<uint8_t>(3000, 'x'), 0, 0, 0, 0, -30501},
      {"older", ZepFile(40, 40, {.header_length = 2000, .version = 1}), 1, 1, 0, 0, -8503},
      {"newer", ZepFile(40, 40, {.version = 3}), 1, 0, 1, 0, -8504},
      // Smaller than the 1,025 bytes a header is first parsed at: parsed whole.
      {"small", ZepFile(4, 4), 1, 0, 0, 1, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenFork(c.bytes);
    ZEPFileInfo info{};
    ProbeZEP(0, &info);
    // The size is filled in even for a file that is not ZEP.
    EXPECT_EQ(info.fileSize, c.bytes.size());
    EXPECT_EQ(info.isZEP, c.isZEP);
    EXPECT_EQ(info.olderVersion, c.older);
    EXPECT_EQ(info.newerVersion, c.newer);
    EXPECT_EQ(info.ready, c.ready);
    ExpectMessages({});
    EXPECT_EQ(CodeOf([] { CheckZEP(0); }), c.check);
    if (c.check) ExpectMessages({ErrorMessage(c.check)});
    // Closed and reset here because the next case writes to the same path, and TearDown must not
    // close the handle twice.
    CloseHandle(fork_);
    fork_ = INVALID_HANDLE_VALUE;
  }
}

TEST_F(ZepGlue, DecodeReadsTheDataForkWhenGivenNoBytes) {
  const std::vector<uint8_t> file = ZepFile(24, 16);
  OpenFork(file);
  ZEPDecodeRequest fromFork = Request(file, kRGB);
  fromFork.data = nullptr;
  fromFork.byteCount = 0;
  DecodeZEP(fromFork);
  EXPECT_EQ(fromFork.data, nullptr);  // the block read here is gone again
  ZEPDecodeRequest fromMemory = Request(file, kRGB);
  DecodeZEP(fromMemory);
  // Both outputs are 24 * 16 * 3 = 1152 bytes. They are compared before their blocks are freed.
  EXPECT_EQ(0, std::memcmp(fromFork.output, fromMemory.output, 24 * 16 * 3));
  FreeBlock(fromFork.outputBlock);
  FreeBlock(fromMemory.outputBlock);
  // A fork that is not ZEP is checked first.
  CloseHandle(fork_);
  OpenFork(std::vector<uint8_t>(100, 'x'));
  ZEPDecodeRequest bad = Request(file, kRGB);
  // The byte count stays set: null data alone sends the decode to the fork.
  bad.data = nullptr;
  EXPECT_EQ(CodeOf([&] { DecodeZEP(bad); }), -30501);
  ExpectMessages({ErrorMessage(-30501)});
}

TEST_F(ZepGlue, FailedLengthQueryIsAnError) {
  // A length Windows cannot tell is never taken as a size of all ones.
  host_.Record().dataFork = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  ZEPFileInfo info{};
  EXPECT_EQ(CodeOf([&] { ProbeZEP(0, &info); }), -8508);
  EXPECT_EQ(info.fileSize, 0u);
  EXPECT_TRUE(Log().empty());  // the library was not reached
  ExpectMessages({ErrorMessage(-8508)});
}

TEST_F(ZepGlue, UnstatedSizeSettlesAtThreeHundredSquare) {
  OpenFork(ZepFile(64, 48, {.state_size = false}));
  ZEPFileInfo info{};
  ProbeZEP(0, &info);
  EXPECT_EQ(info.ready, 1);
  EXPECT_EQ(info.width, 300);
  EXPECT_EQ(info.height, 300);
  // Ordinal 11 is also called with 64 by 48, but the size reported and the one passed to ordinal
  // 18 remain 300 by 300.
  EXPECT_EQ(Calls("11"), (std::vector<std::string>{"ord=11 width=300 height=300 status=0",
                                                   "ord=11 width=64 height=48 status=0"}));
  EXPECT_EQ(Calls("18"), std::vector<std::string>{"ord=18 width=300 height=300 status=0"});
}

TEST_F(ZepGlue, OddCropIsHandedOverFromItsOwnFirstPixel) {
  const std::vector<uint8_t> file = ZepFile(120, 90);
  ZEPDecodeRequest whole = Request(file, kRGB);
  whole.outputWidth = 240;
  whole.outputHeight = 180;
  DecodeZEP(whole);
  ZEPDecodeRequest crop = Request(file, kRGB);
  crop.outputWidth = 240;
  crop.outputHeight = 180;
  // The library is asked for a region that starts at even coordinates: 5 and 7 become 4 and 6. To
  // keep the right and bottom edges, 100 by 50 grows to 101 by 51, and a row takes 101 * 3 = 303
  // bytes.
  crop.cropLeft = 5;
  crop.cropTop = 7;
  crop.cropWidth = 100;
  crop.cropHeight = 50;
  DecodeZEP(crop);
  EXPECT_EQ(crop.rowBytes, 303u);
  const std::vector<std::string> regions = Calls("14");
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[1], "ord=14 x=4 y=6 width=101 height=51 rowbytes=303 status=0");
  // The crop's own first pixel lies one row (303 bytes) and one pixel (3 bytes) into the output.
  ASSERT_EQ(crop.cropData, crop.output + 303 + 3);
  for (int y = 0; y < 50; ++y)
    ASSERT_EQ(0, std::memcmp(crop.cropData + y * 303, whole.output + ((7 + y) * 240 + 5) * 3, 300))
        << y;
  FreeBlock(whole.outputBlock);
  FreeBlock(crop.outputBlock);
}

TEST_F(ZepGlue, IndexedOutputsFillThePalette) {
  const std::vector<uint8_t> file = ZepFile(32, 32);
  for (uint32_t key : {kSystem, kOptimal}) {
    uint8_t palette[768];
    // For the system key the palette is input, a grey ramp with i / 3 in all three bytes of an
    // entry. For the optimal key it starts as zeros, so whatever is not zero afterwards was
    // written by the decode.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(key == kSystem ? i / 3 : 0);
    ZEPDecodeRequest r = Request(file, key);
    r.palette = palette;
    DecodeZEP(r);
    EXPECT_EQ(r.rowBytes, 32u);
    // The log holds the calls of both rounds, so the last line is the one for this key.
    EXPECT_EQ(Calls("24").back(), std::string("ord=24 flag=") + (key == kSystem ? "1" : "2") +
                                      " count=256 status=0");
    if (key == kSystem) {
      for (int i = 0; i < 768; ++i) ASSERT_EQ(palette[i], i / 3);  // the fixed palette in use
    } else {
      int used = 0;
      for (uint8_t b : palette) used += b != 0;
      EXPECT_GT(used, 100);  // the colours the library chose
    }
    FreeBlock(r.outputBlock);
  }
}

TEST_F(ZepGlue, ModesWithoutALayoutAreRefused) {
  const std::vector<uint8_t> file = ZepFile(16, 16);
  uint8_t palette[768] = {};
  for (uint32_t key : {FourCC("vx2g"), FourCC("vx2k"), 0u}) {
    ZEPDecodeRequest r = Request(file, key);
    r.palette = palette;
    EXPECT_EQ(CodeOf([&] { DecodeZEP(r); }), -18006);
    ExpectMessages({ErrorMessage(-18006)});
  }
  // The refusal comes before the library is asked to decode a region.
  EXPECT_TRUE(Calls("14").empty());
  // Being equal does not make two modes compatible: optimal with optimal is refused. Grey has a
  // channel count of 1 although DecodeZEP does not accept it.
  EXPECT_TRUE(IsZEPModeCompatible(kRGB, kOptimal));
  EXPECT_FALSE(IsZEPModeCompatible(kRGB, FourCC("vx2g")));
  EXPECT_FALSE(IsZEPModeCompatible(kOptimal, kOptimal));
  EXPECT_EQ(ZEPChannelsForMode(FourCC("vx2g")), 1);
  EXPECT_EQ(ZEPChannelsForMode(kRGB), 3);
  EXPECT_EQ(ZEPChannelsForMode(FourCC("vx2k")), 0);
}

TEST_F(ZepGlue, CancelEndsTheDecodeSilently) {
  const std::vector<uint8_t> file = ZepFile(64, 64);
  host_.faults.abortAfterPolls = 3;
  ZEPDecodeRequest r = Request(file, kRGB);
  r.progress = ZEPProgressCallback;
  // A cancel arrives as an exception like an error, but shows no message and leaves no output
  // block.
  EXPECT_EQ(CodeOf([&] { DecodeZEP(r); }), -128);
  ExpectMessages({});
  EXPECT_EQ(r.output, nullptr);
  EXPECT_EQ(r.outputBlock, nullptr);
  // Three polls are let through and the fourth cancels. A higher count would mean that the decode
  // went on polling after the cancel.
  EXPECT_EQ(host_.abortPolls, 4);
  ASSERT_FALSE(host_.progress.empty());
  EXPECT_EQ(host_.progress[0].second, 100);
  EXPECT_EQ(Calls("17"), std::vector<std::string>{"ord=17 callback=1 value=2 status=0"});
}

TEST(ZepSizing, FitToByteBudget) {
  // Starting at -1 shows that both results are written.
  int32_t a = -1, b = -1;
  // The budget is exactly what 400 by 300 pixels take at three bytes each, so the size must come
  // back unchanged and not one pixel smaller.
  FitToByteBudget(3.0 * 400 * 300, 400, 300, 0, &a, &b);
  EXPECT_EQ(a, 400);
  EXPECT_EQ(b, 300);
  FitToByteBudget(1e30, 1, 1e-30, 1, &a, &b);  // out of range: 0, never undefined
  EXPECT_EQ(a, 0);
  // 3,221,028,867 bytes is too much for a signed 32-bit integer but still fits an unsigned one.
  EXPECT_EQ(ZEPByteCount(32767, 32767, 0), 32767u * 32767u * 3u);
}

}  // namespace

namespace {

// Runs a program in a folder, with Windows' own folders as its path, and
// returns its exit code.
int RunProgram(const std::string& commandLine, const std::string& dir) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes a command line that is not const, so it gets a copy.
  std::string cmd = commandLine;
  char system[MAX_PATH], windows[MAX_PATH];
  GetSystemDirectoryA(system, sizeof system);
  GetWindowsDirectoryA(windows, sizeof windows);
  // An environment block is a row of name=value strings, each ended by a zero, with one more zero
  // after the last. The short PATH keeps a copy of the library elsewhere on the machine from being
  // found.
  std::string env = std::string("PATH=") + system + ";" + windows;
  env.push_back('\0');
  env += std::string("SystemRoot=") + windows;
  env.push_back('\0');
  env.push_back('\0');
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, env.data(), dir.c_str(), &si, &pi))
    return -1;
  // The exit code is final only once the process has ended.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

// The library is bound when the module loads: without it beside the host
// the module does not load, and the host says so.
TEST(ZepLibrary, MissingLibraryFailsTheModuleLoad) {
  const std::string dir = TempPath("zep_missing");
  CreateDirectoryA(dir.c_str(), nullptr);
  // The module must keep its own file name, since it fails every call under another one.
  const std::string host = dir + "\\vx_testhost.exe", module = dir + "\\VX Pravell.8bi";
  ASSERT_TRUE(CopyFileA(VX_TESTHOST_PATH, host.c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(VX_PLUGIN_PATH, module.c_str(), FALSE));
  EXPECT_EQ(RunProgram("\"" + host + "\" check", dir), 1);  // "load failed: cannot load ..."
  // With the library beside it, the same module loads.
  std::string zepdec = VX_PLUGIN_PATH;
  // Keeps the folder with its last separator. A path without one gives npos + 1 = 0, so only the
  // library's name remains.
  zepdec = zepdec.substr(0, zepdec.find_last_of("\\/") + 1) + "ZEPDEC_32.dll";
  ASSERT_TRUE(CopyFileA(zepdec.c_str(), (dir + "\\ZEPDEC_32.dll").c_str(), FALSE));
  EXPECT_EQ(RunProgram("\"" + host + "\" check", dir), 0);
  // RemoveDirectoryA takes only an empty folder, so the files go first.
  for (const char* f : {"\\vx_testhost.exe", "\\VX Pravell.8bi", "\\ZEPDEC_32.dll"})
    DeleteFileA((dir + f).c_str());
  RemoveDirectoryA(dir.c_str());
}

}  // namespace
