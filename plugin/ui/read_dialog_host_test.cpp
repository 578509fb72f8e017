// The open-options dialog run in this program on a native file that the real
// module saved through the test host, driven from a second thread as a user
// would.
#include <gtest/gtest.h>

#if VX_PLUGIN_HAS_CODEC

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EntryPoint.h"
#include "Interface.h"
#include "controls.h"
#include "dialog_driver.h"
#include "dialogs.h"
#include "read_dialog.h"
#include "read_prefs.h"
#include "test_host.h"

namespace vx::ui {
namespace {

using vx::testing::DialogDriver;
using namespace readdlg;

constexpr char kTitle[] = "Verdalux Pravell Options";
constexpr WORD kCommitCode = 0x401;

std::string ShotPath(const char* name) {
  const char* dir = std::getenv("VX_SCREENSHOT_DIR");
  return dir ? std::string(dir) + "\\" + name : std::string();
}

int16_t VX_HOSTCALL Display(const PSPixelMap*, const HostRect32*, int32_t, int32_t, void*) { return 0; }
int16_t VX_HOSTCALL Colors(ColorServicesInfo*) { return 0; }

std::vector<uint8_t> SavedFile(int32_t width, int32_t height) {
  TestHost host;
  std::string error;
  EXPECT_TRUE(host.Load(VX_PLUGIN_PATH, &error)) << error;
  Document d;
  d.mode = kModeRGBColor;
  d.planes = 3;
  d.width = width;
  d.height = height;
  d.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  for (size_t i = 0; i < d.pixels.size(); ++i) d.pixels[i] = static_cast<uint8_t>(i * 7 / 5);
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string path = std::string(dir) + "vx_readdlg_" + std::to_string(GetCurrentProcessId()) + ".qrf";
  EXPECT_EQ(host.Save(path, d), 0);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
  f.close();
  DeleteFileA(path.c_str());
  return bytes;
}

// Types a value into a field and has it lose the focus, as a user leaving it.
void Enter(DialogDriver& d, HWND dlg, int id, const char* text) {
  HWND field = GetDlgItem(dlg, id);
  d.SetText(field, text);
  d.Send(dlg, WM_COMMAND, MAKEWPARAM(id, kCommitCode), reinterpret_cast<LPARAM>(field));
}

// A message box of the dialog's thread (no title), dismissed; its text.
std::string DismissMessage(DialogDriver& d) {
  HWND box = nullptr;
  for (int i = 0; i < 100 && !box; ++i) {
    box = d.FindWindowNow("");
    if (!box) Sleep(30);
  }
  if (!box) return {};
  std::string text = d.Text(GetDlgItem(box, kMessageText));
  d.Click(GetDlgItem(box, kMessageOk));
  d.WaitGone(box);
  return text;
}

class ReadDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { file_ = new std::vector<uint8_t>(SavedFile(1000, 500)); }
  static void TearDownTestSuite() { delete file_; }
  void SetUp() override {
    ASSERT_FALSE(file_->empty());
    RegDeleteTreeA(HKEY_CURRENT_USER, kReadPrefsKey);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kReadPrefsKey);
    record_.displayPixels = Display;
    record_.colorServices = Colors;
    saved_ = HostParams;
    HostParams = &record_;
    globals_.fileData = file_->data();
    globals_.fileSize = static_cast<uint32_t>(file_->size());
    globals_.fileKind = kFileNative;
    info_.width = 1000, info_.height = 500;
    info_.colorMode = kModeKeyRGB;
    info_.hRes = info_.vRes = 300;
    info_.fileData = globals_.fileData;
    info_.fileSize = globals_.fileSize;
    const char path[] = "C:\\pictures\\a rather long file name.qrf";
    info_.fileSpec.name[0] = sizeof path - 1;
    std::memcpy(info_.fileSpec.name + 1, path, sizeof path - 1);
    options_.cropRight = 1000, options_.cropBottom = 500;
    options_.outputWidth = 1000, options_.outputHeight = 500;
    options_.colorMode = kModeKeyRGB;
    options_.scaleMethod = FourCC("vx2%");
    options_.hRes = options_.vRes = 300;
  }
  void TearDown() override {
    HostParams = saved_;
    RegDeleteTreeA(HKEY_CURRENT_USER, kReadPrefsKey);
  }
  INT_PTR Run() { return ShowReadDialog(&options_, &info_, &globals_); }

  static std::vector<uint8_t>* file_;
  FormatRecord record_{};
  FormatRecord* saved_ = nullptr;
  PluginGlobals globals_{};
  OpenImageInfo info_{};
  ReadOptions options_{};
};
std::vector<uint8_t>* ReadDialogTest::file_ = nullptr;

void ExpectNoProblems(DialogDriver& d) {
  for (const std::string& p : d.Join()) ADD_FAILURE() << p;
}

TEST_F(ReadDialogTest, StartsFromTheOptionsAndCancelStillStoresThePreferences) {
  std::string width, outputWidth, fileName, mode, resolution;
  bool paletteEnabled = true;
  RECT client{};
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kTitle);
    if (!dlg) return;
    GetClientRect(dlg, &client);
    width = d.Text(GetDlgItem(dlg, kFileWidthText));
    outputWidth = d.Text(GetDlgItem(dlg, 604));
    fileName = d.Text(GetDlgItem(dlg, kFileNameText));
    mode = d.Text(GetDlgItem(dlg, kFileModeText));
    resolution = d.Text(GetDlgItem(dlg, 623));
    auto* popup = reinterpret_cast<PopupMenuState*>(GetWindowLongPtrA(GetDlgItem(dlg, kPalettePopup), GWLP_USERDATA));
    paletteEnabled = popup && popup->enabled;
    std::string shot = ShotPath("open-dialog-crop.png");
    if (!shot.empty()) d.Capture(dlg, shot);
    d.Click(GetDlgItem(dlg, kPreviewTab));
    d.Settle(300);
    shot = ShotPath("open-dialog-preview.png");
    if (!shot.empty()) d.Capture(dlg, shot);
    d.Click(GetDlgItem(dlg, kCancel));
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 566);
  EXPECT_EQ(width, "1000");
  EXPECT_EQ(outputWidth, "100");  // percent
  EXPECT_EQ(fileName, "a rather long file na...");
  EXPECT_EQ(mode, "RGB Color");
  EXPECT_EQ(resolution, "300");
  EXPECT_FALSE(paletteEnabled);  // not an indexed file
  DWORD v = 0, size = sizeof v;
  EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, kReadPrefsKey, "PrefVer", RRF_RT_REG_DWORD, nullptr, &v, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
  HKEY machine = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kReadPrefsKey, 0, KEY_READ, &machine), ERROR_SUCCESS);
}

TEST_F(ReadDialogTest, FieldHandlersFollowEachOther) {
  std::string right, outputWidthAfterCrop, outputHeight, emptied604, emptied605, refusal;
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kTitle);
    if (!dlg) return;
    d.Click(GetDlgItem(dlg, kToggleOffsets));
    // 50 in the crop width with the left edge at 10 puts the right edge at 60.
    Enter(d, dlg, 513, "10");
    Enter(d, dlg, 504, "50");
    right = d.Text(GetDlgItem(dlg, 514));
    // Constrain Proportions couples the output sizes.
    Enter(d, dlg, 604, "200");
    outputHeight = d.Text(GetDlgItem(dlg, 605));
    d.Click(GetDlgItem(dlg, kResetCrop));
    // Emptying the file size empties the output size, and OK refuses.
    Enter(d, dlg, 621, "");
    emptied604 = d.Text(GetDlgItem(dlg, 604));
    emptied605 = d.Text(GetDlgItem(dlg, 605));
    d.Click(GetDlgItem(dlg, kOk));
    refusal = DismissMessage(d);
    d.Click(GetDlgItem(dlg, kCancel));
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(right, "60");
  EXPECT_EQ(outputHeight, "200");
  EXPECT_EQ(emptied604, "");
  EXPECT_EQ(emptied605, "");
  EXPECT_EQ(refusal, "All fields must have values in them before you can proceed.");
}

TEST_F(ReadDialogTest, EnterAfterTypingUsesTheTypedValue) {
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kTitle);
    if (!dlg) return;
    HWND width = GetDlgItem(dlg, 604);
    d.Click(width);
    d.SetText(width, "150");
    d.Key(width, VK_RETURN);
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(options_.outputWidth, 1500);
  EXPECT_EQ(options_.outputHeight, 750);  // Constrain Proportions
  EXPECT_EQ(info_.widthInPercent, 1);
  EXPECT_DOUBLE_EQ(info_.widthPercent, 150.0);
  EXPECT_EQ(options_.cropRight, 1000);
  EXPECT_EQ(info_.saveScriptParams, 1);
}

TEST_F(ReadDialogTest, ScriptedSystemPaletteStaysWhatItWas) {
  info_.colorMode = kModeKeyOptimal;
  options_.colorMode = kModeKeySystem;
  bool enabled = false;
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kTitle);
    if (!dlg) return;
    auto* popup = reinterpret_cast<PopupMenuState*>(GetWindowLongPtrA(GetDlgItem(dlg, kPalettePopup), GWLP_USERDATA));
    enabled = popup && popup->enabled;
    d.Click(GetDlgItem(dlg, kOk));
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 2);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(options_.colorMode, kModeKeySystem);
}

}  // namespace
}  // namespace vx::ui

#endif  // VX_PLUGIN_HAS_CODEC
