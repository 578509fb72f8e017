// The frame's pieces linked directly: error texts, memory blocks, fixed
// point, the image-resource patch, the data fork and file references.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "CException.h"
#include "EntryPoint.h"
#include "MemBlock.h"
#include "PIUtil.h"
#include "ReportError.h"
#include "WinGlue.h"
#include "platform/hostapi/host_util.h"
#include "platform/hostapi/win_handle.h"
#include "test_host.h"

namespace {

// A parameter block of the test host's for the calls made directly.
class FrameTest : public ::testing::Test {
 protected:
  // The functions under test read the global HostParams. No entry call sets it here, so the
  // fixture points it at its own host's record.
  void SetUp() override { HostParams = &host_.Record(); }
  void TearDown() override {
    HostParams = nullptr;
    // The allocator table is dropped as well, since one test installs a table that is local to its
    // body.
    SetMemBlockAllocatorsForTest(nullptr);
  }
  TestHost host_;
};

// A plain function pointer accepts only lambdas without captures, so the tests pass their state
// through globals. The result 0 means nothing was thrown; an exception of another type passes
// through to the test.
int16_t CodeOf(void (*f)()) {
  try {
    f();
  } catch (const CException& e) {
    return e.Code();
  }
  return 0;
}

// The process id keeps test runs at the same time apart. The unnamed stream closes at the end of
// its statement, so the content is on disk before the path is returned.
std::string TempFile(const std::string& name, const std::string& content) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string path = std::string(dir) + name + "_" + std::to_string(GetCurrentProcessId());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(ReportErrorTest, EachCodeHasItsReason) {
  const std::string prefix = "An error occurred because ";
  struct {
    int16_t code;
    const char* reason;
  } cases[] = {
      {-108, "there is not enough RAM available."},
      {-18004, "there is not enough RAM available."},
      {-18006, "an output color mode was specified which was invalid for the color mode of the file."},
      {-18053, "this image was created with an unsupported future version of the image encoder."},
      {-8504, "this image was created with an unsupported future version of the image encoder."},
      {-8503, "this image was created with an unsupported version of the image encoder."},
      {-8502, "of an internal error."},
      {-8501, "of an internal error."},
      {-8505, "of a problem with the image file."},
      {-8507, "the plug-in filename was incorrect. Please ensure that the name of the file is VX Pravell.8bi"},
      {-8508, "of a problem reading or writing the file."},
      {-18001, "of a problem with the image encoder/decoder."},
      {-18200, "of a problem with the image encoder/decoder."},
      {-18000, "of a problem with the image encoder/decoder."},
      {-18201, "of a problem with the program."},
      {-8069, "of a problem with the program."},
      {-8500, "of a problem with the program."},
      {-30500, "of a problem with the program."},
  };
  // Codes with one reason must give identical text: -108 and -18004 both report missing RAM. The
  // neighbours -8503 and -8504 differ, one for an unsupported version and one for a future one.
  for (const auto& c : cases) EXPECT_EQ(ErrorMessage(c.code), prefix + c.reason) << c.code;
}

TEST(ExceptionTest, CarriesCodeUnitAndLine) {
  try {
    ThrowSilently(-128, unit::kInterface, 59);
  } catch (const std::exception& e) {
    // Catching the base class shows that CException can be handled as a std::exception; the cast
    // then recovers the code, unit and line.
    EXPECT_STREQ(e.what(), "CException");
    const auto& c = dynamic_cast<const CException&>(e);
    EXPECT_EQ(c.Code(), -128);
    EXPECT_STREQ(c.File(), "Interface");
    EXPECT_EQ(c.Line(), 59);
  }
}

TEST(WinGlueTest, FixedPoint) {
  // Fixed point here has 16 fraction bits, so 72.0 becomes 72 * 65536 = 4718592.
  EXPECT_EQ(DoubleToFixed(72.0), 4718592);
  EXPECT_EQ(DoubleToFixed(-0.5), -32768);
  EXPECT_EQ(DoubleToFixed(300.0), 300 << 16);
  // This is 0.5 in units of the last bit. Together with the negative case it rules out rounding
  // down, which would turn -0.5 into -1.
  EXPECT_EQ(DoubleToFixed(1.0 / 131072.0), 0);  // truncated toward zero
  EXPECT_EQ(DoubleToFixed(-1.0 / 131072.0), 0);
  // Values beyond 32 bits must be limited before the conversion, because converting an
  // out-of-range double or a NaN to an integer is undefined in C++.
  EXPECT_EQ(DoubleToFixed(1e12), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(DoubleToFixed(-1e12), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(DoubleToFixed(std::nan("")), 0);
  EXPECT_DOUBLE_EQ(FixedToDouble(4718592), 72.0);
}

TEST(WinGlueTest, PathToFileSpecRefusesNamesItWouldCut) {
  FileSpec file_ref{};
  std::string p255(255, 'a'), p256(256, 'a');
  // The name starts with a length byte, so 255 characters is the longest path that fits; a length
  // of 256 would wrap to 0 in that byte.
  ASSERT_TRUE(PathToFileSpec(3, p255.c_str(), &file_ref));
  EXPECT_EQ(file_ref.volume, 3);
  EXPECT_EQ(file_ref.directory, 0);
  EXPECT_EQ(file_ref.name[0], 255);
  // Room for 255 characters and the terminating zero.
  char back[256];
  FileSpecToPath(file_ref, back);
  EXPECT_EQ(back, p255);
  FileSpec untouched{};
  EXPECT_FALSE(PathToFileSpec(0, p256.c_str(), &untouched));
  // A refused path leaves the file reference as it was.
  EXPECT_EQ(untouched.name[0], 0);
}

TEST(WinGlueTest, IntersectRect16) {
  RECT out;
  // The two rectangles order their fields differently: HostRect16 is top, left, bottom, right and
  // RECT is left, top, right, bottom. The left edge is thus max(20, 50) = 50 and the bottom
  // min(100, 80) = 80. The result is false although the overlap is not empty, so it must not be
  // read as "they overlap".
  EXPECT_FALSE(IntersectRect16(HostRect16{10, 20, 100, 200}, RECT{50, 0, 150, 80}, &out));
  EXPECT_EQ(out.left, 50);
  EXPECT_EQ(out.top, 10);
  EXPECT_EQ(out.right, 150);
  EXPECT_EQ(out.bottom, 80);
}

TEST(WinGlueTest, SetFilePositionMovesOnlyFromTheStart) {
  std::string path = TempFile("vx_pos", "0123456789");
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFilePosition(f, 0, 4));
  // A move with a method other than 0 reports success yet leaves the position at 4, which the byte
  // read next proves.
  EXPECT_TRUE(SetFilePosition(f, 1, 8));  // ignored
  char c[2] = {};
  int32_t n = 1;
  ASSERT_TRUE(ReadFileBytes(f, &n, c));
  EXPECT_EQ(c[0], '4');
  CloseHandle(f);
  DeleteFileA(path.c_str());
}

// Allocators that fail on demand, to reach each kind of block: the Windows
// tries succeed as g_winOk says, one entry per try; the host as g_hostOk.
std::vector<bool> g_winOk;
// Counts the tries, failed ones too, and serves as the index into g_winOk; each case must reset it
// to 0.
size_t g_winTries = 0;
bool g_hostOk = true;
HostHandle FlakyWinHandle(int32_t size) {
  // A try past the end of the list fails, so {true} means one success and then only failures.
  bool ok = g_winTries < g_winOk.size() && g_winOk[g_winTries];
  ++g_winTries;
  return ok ? WinHandleNew(size) : nullptr;
}
int16_t MemoryFull() { return kHostMemoryFull; }
int16_t FlakyHostBuffer(int32_t size, HostBufferID* id) {
  if (!g_hostOk) {
    *id = nullptr;
    return kHostMemoryFull;
  }
  // The success path takes a real buffer from the test host, so its count of live buffers can show
  // a leak.
  return HostAllocateBuffer(HostParams, size, id);
}
const MemBlockAllocators kFlaky{FlakyWinHandle, MemoryFull, FlakyHostBuffer};

TEST_F(FrameTest, MemBlocksFallBackInOrder) {
  SetMemBlockAllocatorsForTest(&kFlaky);
  // The order is Windows, then host, then Windows again. In the third case the first try and the
  // host both fail and the second Windows try succeeds, which gives a kind of its own although the
  // memory comes from the same allocator as in the first case.
  struct {
    std::vector<bool> winOk;
    bool hostOk;
    int32_t kind;
  } cases[] = {
      {{true}, true, kBlockWinHandle},
      {{false}, true, kBlockHostBuffer},
      {{false, true}, false, kBlockWinHandleAfterHost},
  };
  for (const auto& c : cases) {
    g_winOk = c.winOk, g_hostOk = c.hostOk, g_winTries = 0;
    MemBlock* b = AllocateBlock(1000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, c.kind);
    uint8_t* p = LockBlock(b, true);
    ASSERT_NE(p, nullptr);
    // Filling all 1000 bytes checks that the locked pointer covers the requested size, whichever
    // allocator supplied it.
    std::memset(p, 0xAB, 1000);
    UnlockBlock(b);
    FreeBlock(b);
  }
  // The second case took a host buffer, so a zero here shows that FreeBlock returned it to the
  // host.
  EXPECT_EQ(host_.liveBuffers, 0);
}

TEST_F(FrameTest, MemBlockWithoutAnyMemoryIsOutOfMemory) {
  g_winOk = {false, false}, g_hostOk = false, g_winTries = 0;
  SetMemBlockAllocatorsForTest(&kFlaky);
  EXPECT_EQ(CodeOf([] { AllocateBlock(100); }), -108);
  // Two tries prove that Windows was asked once more after the host refused, before -108 was
  // thrown.
  EXPECT_EQ(g_winTries, 2u);
  // The host's own refusal through the real buffer suite, then no Windows memory.
  g_winOk = {false, false}, g_winTries = 0;
  // This table skips g_hostOk and calls HostAllocateBuffer directly, so the refusal comes from the
  // host's own suite. The lambda captures nothing because the table holds plain function pointers.
  const MemBlockAllocators hostRefuses{FlakyWinHandle, MemoryFull, [](int32_t size, HostBufferID* id) {
                                         return HostAllocateBuffer(HostParams, size, id);
                                       }};
  SetMemBlockAllocatorsForTest(&hostRefuses);
  host_.faults.refuseBuffersFrom = 1;
  // A non-null start value makes the check below meaningful: NewMemBlock must set the pointer to
  // null when it fails.
  MemBlock* b = reinterpret_cast<MemBlock*>(1);
  EXPECT_EQ(NewMemBlock(100, &b), -108);
  EXPECT_EQ(b, nullptr);
  // One counted allocation shows that the request did reach the host and was refused there.
  EXPECT_EQ(host_.bufferAllocations, 1);
  // A negative size returns the out-of-memory code instead of throwing.
  EXPECT_EQ(NewMemBlock(-1, &b), -108);
  DisposeMemBlock(nullptr);  // ignored
}

TEST_F(FrameTest, ScopedBlockFreesOnce) {
  {
    ScopedBlock a(100, true);
    ASSERT_NE(a.data(), nullptr);
    // The move leaves a empty, so that just one of the two destructors frees the block.
    ScopedBlock b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_NE(b.data(), nullptr);
  }
  MemBlock* kept = nullptr;
  {
    ScopedBlock c(10, false);
    // After release the block outlives the scope and the caller must free it, as done below.
    kept = c.release();
  }
  ASSERT_NE(kept, nullptr);
  FreeBlock(kept);
}

TEST_F(FrameTest, HostSuitesAreRequired) {
  EXPECT_EQ(CodeOf([] { CheckHostProcs(); }), 0);
  BufferProcs* buffers = host_.Record().bufferProcs;
  host_.Record().bufferProcs = nullptr;
  EXPECT_EQ(CodeOf([] { CheckHostProcs(); }), -8500);
  // The buffer suite is put back before the next pointer is removed, so each failure has a single
  // cause.
  host_.Record().bufferProcs = buffers;
  host_.Record().advanceState = nullptr;
  EXPECT_EQ(CodeOf([] { CheckHostProcs(); }), -8500);
  EXPECT_EQ(CodeOf([] { AdvanceState(); }), -8500);
}

// Image resources: "8BIM", id, padded name, size, padded data.
std::vector<uint8_t> Resource(const char* sig, unsigned id, const std::string& name,
                              const std::vector<uint8_t>& data, bool padData = true) {
  std::vector<uint8_t> r(sig, sig + 4);
  r.push_back(static_cast<uint8_t>(id >> 8));
  r.push_back(static_cast<uint8_t>(id));
  r.push_back(static_cast<uint8_t>(name.size()));
  r.insert(r.end(), name.begin(), name.end());
  // The length byte and the name together take an even number of bytes; an empty name is therefore
  // two zero bytes.
  if ((name.size() + 1) & 1) r.push_back(0);
  uint32_t n = static_cast<uint32_t>(data.size());
  // The size is written high byte first: 16 becomes 00 00 00 10. It counts the data alone, without
  // the pad byte added below.
  for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<uint8_t>(n >> s));
  r.insert(r.end(), data.begin(), data.end());
  if (padData && (data.size() & 1)) r.push_back(0);
  return r;
}

const std::vector<uint8_t> kResolution(16, 0xEE);
// Both resolutions are big-endian 16.16 values: 300 is 0x012C and 150 is 0x0096, each followed by
// a zero fraction. The 0xEE bytes are the fields the patch must leave alone.
const std::vector<uint8_t> kPatched = {0x01, 0x2C, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE,
                                       0x00, 0x96, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};

TEST_F(FrameTest, SetResolutionResourceOnAHandle) {
  auto bytes = Resource("8BIM", 1005, "", kResolution);
  HostHandle h = NewPIHandle(static_cast<int32_t>(bytes.size()));
  std::memcpy(LockPIHandle(h, false), bytes.data(), bytes.size());
  UnlockPIHandle(h);
  SetResolutionResource(h, static_cast<int32_t>(bytes.size()) + 100, 300.0, 150.0);  // size bounded by the handle
  EXPECT_EQ(std::vector<uint8_t>(*h, *h + bytes.size()), Resource("8BIM", 1005, "", kPatched));
  DisposePIHandle(h);
}

TEST_F(FrameTest, DataForkAboveSixteenBitsReadsTheRightFile) {
  std::string right = TempFile("vx_right", "the right file's bytes");
  std::string decoy = TempFile("vx_decoy", "DECOY DECOY DECOY DECOY");
  std::string error;
  HANDLE fork = TestHost::OpenFork(right, GENERIC_READ, OPEN_EXISTING, decoy, &error);
  ASSERT_NE(fork, INVALID_HANDLE_VALUE) << error;
  // A handle that fits in sixteen bits would let the test pass even if the code cut handles to
  // that width, so a larger one is required.
  ASSERT_GT(reinterpret_cast<uintptr_t>(fork), 0xFFFFu);
  host_.Record().dataFork = reinterpret_cast<intptr_t>(fork);
  WholeFile f = ReadWholeDataFork();
  // The comparison uses the size, as the data need not end in a zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.data), f.size), "the right file's bytes");
  // The caller owns the block behind the data pointer, so the text must be compared before this.
  FreeBlock(f.block);
  CloseHandle(fork);
  DeleteFileA(right.c_str());
  DeleteFileA(decoy.c_str());
}

TEST_F(FrameTest, DataForkFailuresFailTheCall) {
  std::string path = TempFile("vx_readonly", "abc");
  // Opened for reading only, so Windows itself refuses the write below.
  HANDLE fork = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(fork, INVALID_HANDLE_VALUE);
  host_.Record().dataFork = reinterpret_cast<intptr_t>(fork);
  EXPECT_EQ(CodeOf([] { WriteDataFork(3, "xyz"); }), -8508);
  // A read past the end is short: an error where the whole count is needed...
  EXPECT_EQ(CodeOf([] {
              char buf[8];
              // The file position belongs to the handle and stays where earlier calls left it, so
              // each read starts with a rewind.
              RewindDataFork();
              ReadDataFork(8, buf);
            }),
            -8508);
  // ...and not where a short last read is expected.
  char buf[8];
  int32_t n = 8;
  RewindDataFork();
  // The count goes in as the room available, 8, and comes back as the bytes read, 3.
  ReadDataForkUpTo(&n, buf);
  EXPECT_EQ(n, 3);
  CloseHandle(fork);
  // An invalid handle: the size cannot be told.
  host_.Record().dataFork = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  EXPECT_EQ(CodeOf([] { GetDataForkSize(); }), -8508);
  // An empty file is not ours.
  std::string empty = TempFile("vx_empty", "");
  fork = CreateFileA(empty.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  host_.Record().dataFork = reinterpret_cast<intptr_t>(fork);
  // An empty file gets its own code, distinct from the -8508 of failed reads and writes.
  EXPECT_EQ(CodeOf([] { ReadWholeDataFork(); }), -30501);
  CloseHandle(fork);
  DeleteFileA(path.c_str());
  DeleteFileA(empty.c_str());
}

TEST_F(FrameTest, ConvertToRGBOfAPlanarSourceInterleaves) {
  const int rows = 2, cols = 3;
  // Three planes of 2 * 3 = 6 bytes each. The starting values 10, 100 and 200 keep the planes
  // apart, so a mixed-up channel shows at once.
  std::vector<uint8_t> planar(rows * cols * 3);
  for (int i = 0; i < rows * cols; ++i) {
    planar[i] = static_cast<uint8_t>(10 + i);                    // red plane
    planar[rows * cols + i] = static_cast<uint8_t>(100 + i);     // green plane
    planar[2 * rows * cols + i] = static_cast<uint8_t>(200 + i); // blue plane
  }
  PSPixelMap src{};
  src.version = 1;
  src.bounds = {0, 0, rows, cols};
  src.imageMode = kModeRGBColor;
  // The three strides locate a sample: column times colBytes, row times rowBytes, plane times
  // planeBytes. Green of the first pixel is thus at offset 6 here, and at offset 1 in the
  // interleaved result, whose strides are 9, 3 and 1.
  src.rowBytes = cols;
  src.colBytes = 1;
  src.planeBytes = rows * cols;
  src.baseAddr = planar.data();
  OwnedPixelMap out = ConvertToRGB(src);
  EXPECT_EQ(out.map.imageMode, kModeRGBColor);
  EXPECT_EQ(out.map.rowBytes, cols * 3);
  EXPECT_EQ(out.map.colBytes, 3);
  EXPECT_EQ(out.map.planeBytes, 1);
  // The map points into the pixel storage of the same object, and must still do so after the
  // object was returned by value.
  ASSERT_EQ(out.map.baseAddr, out.pixels.data());
  for (int i = 0; i < rows * cols; ++i) {
    EXPECT_EQ(out.pixels.data()[3 * i], 10 + i);
    EXPECT_EQ(out.pixels.data()[3 * i + 1], 100 + i);
    EXPECT_EQ(out.pixels.data()[3 * i + 2], 200 + i);
  }
  // Grey: one component.
  std::vector<uint8_t> grey = {7, 8};
  src = PSPixelMap{};
  src.bounds = {0, 0, 1, 2};
  src.imageMode = kModeGrayScale;
  src.rowBytes = 2, src.colBytes = 1, src.planeBytes = 1;
  src.baseAddr = grey.data();
  OwnedPixelMap g = ConvertToRGB(src);
  // Each grey sample is repeated for red, green and blue: 7, 8 becomes 7, 7, 7, 8, 8, 8.
  EXPECT_EQ(std::vector<uint8_t>(g.pixels.data(), g.pixels.data() + 6), (std::vector<uint8_t>{7, 7, 7, 8, 8, 8}));
}

}  // namespace
