// ZEPDEC_32.dll called as its users call it: loaded, each function found by
// its ordinal alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zep_test_image.h"
#include "zep_writer.h"
#include "zepdec.h"

namespace {

// One library load serves the whole suite, while each test starts with a deleted log and no forced
// failures, so log checks can count lines from index 0.
class ZepDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module_ = LoadLibraryA("ZEPDEC_32.dll"); }

  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test looks up ordinals in a
    // null module.
    ASSERT_NE(module_, nullptr);
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    log_ = std::string(dir) + "zepdec_dll_test.log";
    DeleteFileA(log_.c_str());
    SetEnvironmentVariableA("ZEPDEC_LOG", log_.c_str());
    SetEnvironmentVariableA("ZEPDEC_FAIL", nullptr);
  }
  void TearDown() override {
    SetEnvironmentVariableA("ZEPDEC_LOG", nullptr);
    SetEnvironmentVariableA("ZEPDEC_FAIL", nullptr);
    DeleteFileA(log_.c_str());
  }

  // F comes from decltype(&ZEPDEC_n), so the signature and calling convention follow zepdec.h; the
  // number passed as n must match that name, which nothing here checks. A missing ordinal gives a
  // null pointer.
  template <typename F>
  static F Ord(int n) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(n))));
  }

  // Returns an empty list when the log doesn't exist, as the first getline already fails.
  std::vector<std::string> LogLines() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // Drops a carriage return left at the end, so comparisons hold for either line ending.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions need a function that
  // returns void.
  static std::vector<uint8_t> Sample(vx::zep::WriteOptions options = {}) {
    const std::vector<uint8_t> rgb = vx::zep::TestImage(40, 30);
    std::vector<uint8_t> file;
    EXPECT_TRUE(vx::zep::WriteZep(rgb.data(), 40, 30, options, &file));
    return file;
  }

  static HMODULE module_;
  std::string log_;
};

HMODULE ZepDll::module_ = nullptr;

TEST_F(ZepDll, ExportsOrdinalsOneToThirtyFourWithoutNames) {
  for (int n = 1; n <= 34; ++n)
    EXPECT_NE(GetProcAddress(module_, MAKEINTRESOURCEA(n)), nullptr) << n;
  // Ordinal 35 must be absent, which pins the end of the table as well as its contents.
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(35)), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "ZEPDEC_1"), nullptr);
}

TEST_F(ZepDll, OrdinalsOffThePathsAnswerNotSupported) {
  uint32_t h = 0;
  ASSERT_EQ(Ord<decltype(&ZEPDEC_1)>(1)(&h), 0);
  // Calls that take a handle get a live one here, so their -7 cannot be mistaken for the -6 that a
  // closed handle gives below.
  EXPECT_EQ(Ord<decltype(&ZEPDEC_5)>(5)(h, 0, 0), -7);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_6)>(6)(h), -7);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_27)>(27)(nullptr, nullptr), -7);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_33)>(33)(h), -7);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_34)>(34)(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr),
            -7);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_4)>(4)(h), 0);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_2)>(2)(h), 0);
  // The handle is gone now.
  EXPECT_EQ(Ord<decltype(&ZEPDEC_4)>(4)(h), -6);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_2)>(2)(12345), -6);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_1)>(1)(nullptr), -3);
}

TEST_F(ZepDll, ProbeTellsZepOlderAndNewer) {
  auto probe = Ord<decltype(&ZEPDEC_28)>(28);
  const std::vector<uint8_t> file = Sample(), newer = Sample({.version = 3});
  // Starts at 9, neither of the expected answers, so the check for 0 proves that the probe wrote
  // the flag.
  uint8_t flag = 9;
  // Three bytes are too few to recognise the format, yet that is status 0 with flag 0, not an
  // error; the fourth byte settles it.
  EXPECT_EQ(probe(file.data(), 3, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(probe(file.data(), 4, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(probe(newer.data(), static_cast<uint32_t>(newer.size()), &flag), -69);
  EXPECT_EQ(flag, 1);

  uint32_t h = 0;
  ASSERT_EQ(Ord<decltype(&ZEPDEC_1)>(1)(&h), 0);
  auto parse = Ord<decltype(&ZEPDEC_29)>(29);
  int32_t state = 0;
  uint32_t needed = 0;
  const std::vector<uint8_t> older = Sample({.version = 1});
  // Both refusals come before the good file on the same handle, which shows that a failed parse
  // leaves the handle usable.
  EXPECT_EQ(parse(h, older.data(), static_cast<uint32_t>(older.size()), &state, &needed), -62);
  EXPECT_EQ(parse(h, newer.data(), static_cast<uint32_t>(newer.size()), &state, &needed), -69);
  EXPECT_EQ(parse(h, file.data(), static_cast<uint32_t>(file.size()), &state, &needed), 0);
  EXPECT_EQ(state, 3);
  int32_t w = 0, ht = 0, third = 0;
  EXPECT_EQ(Ord<decltype(&ZEPDEC_9)>(9)(h, &w, &ht, &third), 0);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(ht, 30);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_2)>(2)(h), 0);
}

TEST_F(ZepDll, LongHeaderIsParsedOnceItIsAllThere) {
  const std::vector<uint8_t> file = Sample({.header_length = 5000});
  uint32_t h = 0;
  ASSERT_EQ(Ord<decltype(&ZEPDEC_1)>(1)(&h), 0);
  auto parse = Ord<decltype(&ZEPDEC_29)>(29);
  int32_t state = 0;
  uint32_t needed = 0;
  // The first two sizes stop short of the 5000-byte header and the third passes it, so one handle
  // sees the header grow across calls.
  for (uint32_t n : {2052u, 4100u, 6148u}) {
    // Capped at the file's size, so parse is never told of more bytes than the vector holds.
    const uint32_t present = std::min<uint32_t>(n, static_cast<uint32_t>(file.size()));
    ASSERT_EQ(parse(h, file.data(), present, &state, &needed), 0);
    // 2052 and 4100 are below 5000 and give state 1. 6148 covers the header, so the state is 2 if
    // file bytes remain beyond it and 3 if the whole file is present.
    EXPECT_EQ(state, n < 5000 ? 1 : present < file.size() ? 2 : 3) << n;
  }
  Ord<decltype(&ZEPDEC_2)>(2)(h);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "ord=29 bytes=2052 state=1 needed=5000 status=0");
  EXPECT_EQ(lines[2], "ord=29 bytes=4100 state=1 needed=5000 status=0");
}

// A whole decode by ordinal, a crop logged with its region and row bytes.
TEST_F(ZepDll, DecodesRegionsAndLogsThem) {
  const std::vector<uint8_t> file = Sample();
  uint32_t h = 0;
  ASSERT_EQ(Ord<decltype(&ZEPDEC_1)>(1)(&h), 0);
  ASSERT_EQ(Ord<decltype(&ZEPDEC_3)>(3)(h, file.data(), static_cast<uint32_t>(file.size())), 0);
  // Asks for three times the 40 by 30 source, so the crop below is taken in output pixels, not
  // source pixels.
  ASSERT_EQ(Ord<decltype(&ZEPDEC_11)>(11)(h, 120, 90), 0);
  int32_t ow = 0, oh = 0;
  ASSERT_EQ(Ord<decltype(&ZEPDEC_18)>(18)(h, &ow, &oh), 0);
  EXPECT_EQ(ow, 120);
  EXPECT_EQ(oh, 90);
  ASSERT_EQ(Ord<decltype(&ZEPDEC_13)>(13)(h, 1, 2, 3, 4, 0), 0);
  auto decode = Ord<decltype(&ZEPDEC_14)>(14);
  std::vector<uint8_t> whole(120 * 90 * 3), crop(101 * 51 * 3);
  // A region of zero width and height yields the full output; 360 is 120 pixels of 3 bytes.
  ASSERT_EQ(decode(h, whole.data(), 0, 0, 0, 0, 360), 0);
  ASSERT_EQ(decode(h, crop.data(), 4, 6, 101, 51, 303), 0);
  // Crop row y must equal row 6 + y of the whole image from pixel 4 on. For y = 0 that starts at
  // byte (6 * 120 + 4) * 3 = 2172, and 303 bytes cover the 101 pixels.
  for (int y = 0; y < 51; ++y)
    ASSERT_EQ(0, memcmp(&crop[y * 303], &whole[((6 + y) * 120 + 4) * 3], 303)) << y;
  EXPECT_EQ(Ord<decltype(&ZEPDEC_4)>(4)(h), 0);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_2)>(2)(h), 0);
  const std::vector<std::string> expected = {
      "ord=1 status=0",
      "ord=3 bytes=" + std::to_string(file.size()) + " status=0",
      "ord=11 width=120 height=90 status=0",
      "ord=18 width=120 height=90 status=0",
      "ord=13 values=1,2,3,4,0 status=0",
      "ord=14 x=0 y=0 width=0 height=0 rowbytes=360 status=0",
      "ord=14 x=4 y=6 width=101 height=51 rowbytes=303 status=0",
      "ord=4 status=0",
      "ord=2 status=0"};
  // Compares the complete log, so a missing, extra or reordered line fails too.
  EXPECT_EQ(LogLines(), expected);
}

// Returns 1 to stop the decode. Testing value against the 2 registered through ordinal 17 also
// proves that this value reaches the callback; with another one the decode would not be cancelled.
uint32_t ZEPDEC_CALL StopAtHalf(uint32_t value, uint32_t percent) {
  return value == 2 && percent >= 50 ? 1 : 0;
}

TEST_F(ZepDll, PaletteOutputAndTheCancelByte) {
  const std::vector<uint8_t> file = Sample();
  uint32_t h = 0;
  ASSERT_EQ(Ord<decltype(&ZEPDEC_1)>(1)(&h), 0);
  ASSERT_EQ(Ord<decltype(&ZEPDEC_3)>(3)(h, file.data(), static_cast<uint32_t>(file.size())), 0);
  ASSERT_EQ(Ord<decltype(&ZEPDEC_11)>(11)(h, 40, 30), 0);
  ASSERT_EQ(Ord<decltype(&ZEPDEC_13)>(13)(h, 10, 4, 4, 4, 0), 0);
  ASSERT_EQ(Ord<decltype(&ZEPDEC_20)>(20)(h, 1, 2, 3, 4), 0);
  uint8_t palette[768] = {}, flags[256];
  memset(flags, 2, sizeof flags);
  ASSERT_EQ(Ord<decltype(&ZEPDEC_24)>(24)(h, palette, flags, 256), 0);
  // Palette output takes one byte per pixel, hence a row of 40 bytes for 40 pixels.
  std::vector<uint8_t> index(40 * 30);
  auto decode = Ord<decltype(&ZEPDEC_14)>(14);
  ASSERT_EQ(decode(h, index.data(), 0, 0, 0, 0, 40), 0);
  ASSERT_EQ(Ord<decltype(&ZEPDEC_23)>(23)(h, palette), 0);
  // The palette was passed in as zeros, so nonzero bytes now must have been written by the
  // library.
  int nonzero = 0;
  for (uint8_t b : palette) nonzero += b != 0;
  EXPECT_GT(nonzero, 100);

  // Registered only after the first decode, which therefore runs to its end; the second returns
  // -2.
  ASSERT_EQ(Ord<decltype(&ZEPDEC_17)>(17)(h, StopAtHalf, 2), 0);
  EXPECT_EQ(decode(h, index.data(), 0, 0, 0, 0, 40), -2);
  Ord<decltype(&ZEPDEC_4)>(4)(h);
  Ord<decltype(&ZEPDEC_2)>(2)(h);
}

TEST_F(ZepDll, ForcedFailuresForTests) {
  // Each entry pairs an ordinal with the status to force. The setting changes between calls with
  // the library already loaded, so it has to take effect without a reload.
  SetEnvironmentVariableA("ZEPDEC_FAIL", "14:-1,1:-4");
  uint32_t h = 7;
  EXPECT_EQ(Ord<decltype(&ZEPDEC_1)>(1)(&h), -4);
  SetEnvironmentVariableA("ZEPDEC_FAIL", "14:-1");
  ASSERT_EQ(Ord<decltype(&ZEPDEC_1)>(1)(&h), 0);
  // Three bytes are enough because the forced status replaces the decode; no file was given to
  // this handle.
  uint8_t buf[3];
  EXPECT_EQ(Ord<decltype(&ZEPDEC_14)>(14)(h, buf, 0, 0, 0, 0, 3), -1);
  EXPECT_EQ(Ord<decltype(&ZEPDEC_2)>(2)(h), 0);
  const std::vector<std::string> lines = LogLines();
  // The four calls log one line each: forced create, good create, forced decode, close. That puts
  // the forced ones at 0 and 2.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ord=1 status=-4 forced");
  EXPECT_EQ(lines[2], "ord=14 status=-1 forced");
}

}  // namespace
