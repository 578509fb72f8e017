// The icon handler registered and used through COM as the shell uses it:
// icons of native files held against a direct decode, files without an RGB
// picture, names outside the code page, and a run of hostile files.
#define PSAPI_VERSION 2
#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "com_client_testonly.h"
#include "guids.h"
#include "sample_files_testonly.h"
#include "thumbnail.h"

namespace vx::icon {
namespace {

// The module registered for a group of tests, and the class made through COM.
class Registered : public testing::Test {
 protected:
  // Runs once before the first test of the group, because a Handler can be created only when COM
  // is initialised on this thread and the class is in the registry. SUCCEEDED also accepts
  // S_FALSE, COM's answer when the thread was already initialised, and that call too has to be
  // balanced by CoUninitialize.
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(Regsvr32(true), 0u);
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(Regsvr32(false), 0u);
    CoUninitialize();
  }

  // Both pointers are interfaces of one object, so the file given to Load through persist is the
  // one that extract answers for. The destructor gives back both references, also when a failed
  // ASSERT leaves the test early.
  struct Handler {
    Handler() {
      EXPECT_EQ(CoCreateInstance(kClsidVXIconShellEx, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                 reinterpret_cast<void**>(&persist)),
                S_OK);
      if (persist) persist->QueryInterface(IID_IExtractIconA, reinterpret_cast<void**>(&extract));
    }
    ~Handler() {
      if (extract) extract->Release();
      if (persist) persist->Release();
    }
    IPersistFile* persist = nullptr;
    IExtractIconA* extract = nullptr;
  };
};

// Checks an n x n icon against a cx x cy direct decode of the file.
void CheckIcon(HICON icon, int n, const std::vector<uint8_t>& file, int cx, int cy) {
  // A failed ASSERT leaves only this function, so the calling test goes on and still destroys its
  // icon.
  ASSERT_NE(icon, nullptr);
  const std::vector<uint8_t> expected = DirectDecodeBgr(file, cx, cy);
  // A failed direct decode gives an empty vector, which stops here before the loop indexes into
  // it.
  ASSERT_EQ(expected.size(), static_cast<size_t>(cx) * cy * 3);
  ICONINFO info = {};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  const std::vector<uint32_t> colour = Pixels(info.hbmColor, n);
  const std::vector<uint32_t> mask = Pixels(info.hbmMask, n);
  // GetIconInfo hands out copies of the two bitmaps that the caller must delete. They go before
  // the loop, whose ASSERTs could otherwise return and leak them.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  const IconPlacement d = PlaceInIcon(cx, cy, n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // The placement bounds are half open: x0 and y0 belong to the picture, x1 and y1 to the
      // margin.
      const bool inside = x >= d.x0 && x < d.x1 && y >= d.y0 && y < d.y1;
      // Only the low 24 bits count, so whatever the top byte of a 32-bit pixel holds cannot fail
      // the test.
      const uint32_t c = colour[y * n + x] & 0xFFFFFF;
      const uint32_t m = mask[y * n + x] & 0xFFFFFF;
      if (inside) {
        // The decoded rows are packed with no padding. For cx = 32, the pixel one right and two
        // below the picture's corner starts at (2 * 32 + 1) * 3 = 195.
        const uint8_t* p = &expected[(static_cast<size_t>(y - d.y0) * cx + (x - d.x0)) * 3];
        // Blue goes into the low byte: B 0x10, G 0x20, R 0x30 become 0x302010, the layout of the
        // icon's own pixels.
        ASSERT_EQ(c, static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16)) << x << "," << y;
        ASSERT_EQ(m, 0u) << x << "," << y;
      } else {
        // Drawing an icon ANDs the screen with the mask and XORs the colour onto it, so black
        // under a white mask leaves the background as it was.
        ASSERT_EQ(c, 0u) << x << "," << y;
        ASSERT_EQ(m, 0xFFFFFFu) << x << "," << y;
      }
    }
  }
}

TEST_F(Registered, IconsAreTheDecodedPictureWithMaskedMargins) {
  // The longer side fills the icon and the other is rounded to nearest: 100 * 32 / 300 = 10.67
  // gives 11, and 100 * 16 / 300 = 5.33 gives 5.
  const struct {
    int w, h, largeCx, largeCy, smallCx, smallCy;
  } cases[] = {{300, 100, 32, 11, 16, 5}, {100, 300, 11, 32, 5, 16}, {64, 64, 32, 32, 16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const std::vector<uint8_t> file = EncodeSample(c.w, c.h, kWordRgb, SamplePixels(c.w, c.h, 3));
    ASSERT_FALSE(file.empty());
    const std::wstring path = TempPath(L"vx-icon-picture.qrf");
    ASSERT_TRUE(WriteBytes(path, file));
    Handler handler;
    ASSERT_EQ(handler.persist->Load(path.c_str(), STGM_READ), S_OK);
    // Location and index start with arbitrary values and go on to Extract in whatever state
    // GetIconLocation leaves them; only the flags are checked.
    char location[MAX_PATH] = "x";
    int index = 5;
    UINT flags = 0;
    EXPECT_EQ(handler.extract->GetIconLocation(0, location, MAX_PATH, &index, &flags), S_OK);
    // GIL_NOTFILENAME makes the shell call Extract instead of opening the location as a file, and
    // GIL_DONTCACHE keeps one file's picture from being reused for another.
    EXPECT_EQ(flags, static_cast<UINT>(GIL_NOTFILENAME | GIL_DONTCACHE));
    HICON large = nullptr, small = nullptr;
    // The low word carries the large size and the high word the small one, so 32 and 16 are passed
    // as 0x00100020.
    ASSERT_EQ(handler.extract->Extract(location, index, &large, &small, MAKELONG(32, 16)), S_OK);
    CheckIcon(large, 32, file, c.largeCx, c.largeCy);
    CheckIcon(small, 16, file, c.smallCx, c.smallCy);
    DestroyIcon(large);
    DestroyIcon(small);
    // One size only: the other pointer may be null.
    large = nullptr;
    ASSERT_EQ(handler.extract->Extract(location, index, &large, nullptr, 32), S_OK);
    CheckIcon(large, 32, file, c.largeCx, c.largeCy);
    DestroyIcon(large);
    DeleteFileW(path.c_str());
  }
}

TEST_F(Registered, FilesWithoutAnRgbPictureGetTheDefaultIcon) {
  const std::vector<uint8_t> rgb = EncodeSample(60, 40, kWordRgb, SamplePixels(60, 40, 3));
  ASSERT_FALSE(rgb.empty());
  // The two shortened cases are cut from a valid RGB file, at 24 and at 8 bytes, so they begin
  // correctly and fail only for what is absent.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"grey", EncodeSample(60, 40, kWordGrey, SamplePixels(60, 40, 1))},
      {"indexed", EncodeSample(60, 40, kWordIndexed, SamplePixels(60, 40, 1))},
      {"truncated", std::vector<uint8_t>(rgb.begin(), rgb.begin() + 24)},
      {"signature only", std::vector<uint8_t>(rgb.begin(), rgb.begin() + 8)},
      {"foreign", std::vector<uint8_t>{'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 40, 0}},
      {"empty", {}},
  };
  const std::wstring path = TempPath(L"vx-icon-none.qrf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    Handler handler;
    // Load has to succeed even for the empty file; that there is no picture shows only in
    // Extract's S_FALSE.
    ASSERT_EQ(handler.persist->Load(path.c_str(), STGM_READ), S_OK);
    // The handles start as non-null so that the checks below prove Extract wrote null, and did not
    // merely leave them alone.
    HICON large = reinterpret_cast<HICON>(1), small = reinterpret_cast<HICON>(1);
    EXPECT_EQ(handler.extract->Extract("", 0, &large, &small, MAKELONG(32, 16)), S_FALSE);
    EXPECT_EQ(large, nullptr);
    EXPECT_EQ(small, nullptr);
  }
  DeleteFileW(path.c_str());
}

TEST_F(Registered, NamesOutsideTheCodePageGetTheirIcons) {
  const std::vector<uint8_t> file = EncodeSample(90, 60, kWordRgb, SamplePixels(90, 60, 3));
  ASSERT_FALSE(file.empty());
  // Cyrillic and Han letters in one name would be lost in a western code page. The name reaches
  // the handler as wide text through Load, and the narrow Extract call gets an empty string.
  const std::wstring path = TempPath(L"\u0424\u043e\u0442\u043e \u5199\u771f \u6c34\u58a8\u753b.qrf");
  ASSERT_TRUE(WriteBytes(path, file));
  Handler handler;
  ASSERT_EQ(handler.persist->Load(path.c_str(), STGM_READ), S_OK);
  UINT flags = 0;
  // A caller that wants only the flags may pass no buffer and no index.
  EXPECT_EQ(handler.extract->GetIconLocation(0, nullptr, 0, nullptr, &flags), S_OK);
  HICON large = nullptr, small = nullptr;
  ASSERT_EQ(handler.extract->Extract("", 0, &large, &small, MAKELONG(32, 16)), S_OK);
  // 60 * 32 / 90 = 21.33 gives 21 rows, and 60 * 16 / 90 = 10.67 gives 11.
  CheckIcon(large, 32, file, 32, 21);
  CheckIcon(small, 16, file, 16, 11);
  DestroyIcon(large);
  DestroyIcon(small);
  DeleteFileW(path.c_str());
}

// Committed memory of the process (Wine reports no private bytes).
SIZE_T CommittedBytes() {
  // Zeroed first, so a failed query returns 0, which the test below rejects as a baseline.
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PagefileUsage;
}

TEST_F(Registered, AThousandHostileFilesInOneProcess) {
  const std::vector<uint8_t> source = EncodeSample(160, 120, kWordRgb, SamplePixels(160, 120, 3));
  ASSERT_FALSE(source.empty());
  const std::wstring path = TempPath(L"vx-icon-hostile.qrf");
  // The fixed seed repeats the same damage in each run, so the index in a failure message leads
  // back to the same file as long as the encoder's output is unchanged.
  std::mt19937 random(23);
  SIZE_T warm = 0;
  int icons = 0;
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> f = source;
    switch (i % 4) {
      case 0:
        f.resize(random() % f.size());
        break;
      case 1:
        // Flips one to six single bits. The same bit can be drawn twice, which restores it.
        for (int k = 0, n = 1 + static_cast<int>(random() % 6); k < n; ++k) f[random() % f.size()] ^= 1 << (random() % 8);
        break;
      case 2:
        // Keeps the first eight bytes, as many as the "signature only" case has, and fills the
        // rest with noise at the original length.
        for (size_t k = 8; k < f.size(); ++k) f[k] = static_cast<uint8_t>(random());
        break;
      default:  // foreign
        f.resize(random() % 4096);
        for (uint8_t& b : f) b = static_cast<uint8_t>(random());
        break;
    }
    ASSERT_TRUE(WriteBytes(path, f));
    Handler handler;
    ASSERT_EQ(handler.persist->Load(path.c_str(), STGM_READ), S_OK) << i;
    HICON large = nullptr, small = nullptr;
    const HRESULT hr = handler.extract->Extract("", 0, &large, &small, MAKELONG(32, 16));
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << i << ": " << std::hex << hr;
    // The result and the handles must agree: S_OK comes with at least one icon, S_FALSE with none.
    ASSERT_EQ(hr == S_OK, large != nullptr || small != nullptr) << i;
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
    icons += hr == S_OK;
    // The baseline is taken after 100 files, when one-time allocations should be done. The other
    // 900 may add less than 8 MiB, so a steady leak of about 9.3 KB per file fails the test.
    if (i == 99) warm = CommittedBytes();
  }
  ASSERT_GT(warm, 0u);
  const SIZE_T end = CommittedBytes();
  EXPECT_LT(end, warm + 8 * 1024 * 1024) << "from " << warm << " to " << end;
  RecordProperty("icons", icons);
  DeleteFileW(path.c_str());
}

}  // namespace
}  // namespace vx::icon
