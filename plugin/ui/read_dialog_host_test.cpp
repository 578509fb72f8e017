// The open-options dialog run in this program on a native file that the real
// module saved through the test host, driven from a second thread as a user
// would.
#include <gtest/gtest.h>


#include <windows.h>

#include <atomic>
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
#include "platform/zepdec/zep_writer.h"
#include "test_host.h"

namespace vx::ui {
namespace {

using vx::testing::DialogDriver;
using namespace readdlg;

// Both the DialogDriver tests and the watcher's handler in the last test find the dialog by this
// exact title, so a changed title makes every test here miss its window.
constexpr char kTitle[] = "Verdalux Pravell Options";
// Goes in the high word of the WM_COMMAND that tells the dialog a field was left; the low word
// carries the field's id.
constexpr WORD kCommitCode = 0x401;

// An empty result means that VX_SCREENSHOT_DIR is not set, and callers then skip the capture.
std::string ShotPath(const char* name) {
  const char* dir = std::getenv("VX_SCREENSHOT_DIR");
  return dir ? std::string(dir) + "\\" + name : std::string();
}

// Draws interleaved RGB as a host would, so that screenshots show the views.
int16_t VX_HOSTCALL Display(const PSPixelMap* source, const HostRect32* rect, int32_t row, int32_t col,
                            void* dc) {
  // The rectangle's right and bottom edges are exclusive. An empty rectangle, or pixels that are
  // not three bytes wide, draw nothing and still return 0.
  const int w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0 || source->colBytes != 3) return 0;
  // GDI expects each bitmap row to fill a multiple of four bytes: 5 pixels take 15 bytes, and (15
  // + 3) & ~3 gives a stride of 16.
  const int stride = (w * 3 + 3) & ~3;
  std::vector<uint8_t> bgr(static_cast<size_t>(stride) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The source rows are stepped by rowBytes, which may include padding, while the copy uses
      // its own stride; mixing the two would skew the picture.
      const auto* p = static_cast<const uint8_t*>(source->baseAddr) + (rect->top + y) * source->rowBytes +
                      (rect->left + x) * 3;
      uint8_t* q = &bgr[static_cast<size_t>(y) * stride + x * 3];
      // A 24-bit DIB stores blue first, so red and blue change places.
      q[0] = p[2], q[1] = p[1], q[2] = p[0];
    }
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height marks the rows as running from top to bottom, the order in which they were
  // copied; a positive one would show the view upside down.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  SetDIBitsToDevice(static_cast<HDC>(dc), col, row, w, h, 0, 0, 0, h, bgr.data(), &bi, DIB_RGB_COLORS);
  return 0;
}
int16_t VX_HOSTCALL Colors(ColorServicesInfo*) { return 0; }

// Builds a test picture, has the loaded module save it to a temporary file and returns that file's
// bytes. Failures are recorded with EXPECT, so the function runs on and may return an empty
// vector; the fixture's SetUp checks for that.
std::vector<uint8_t> SavedFile(int32_t width, int32_t height) {
  TestHost host;
  std::string error;
  EXPECT_TRUE(host.Load(VX_PLUGIN_PATH, &error)) << error;
  Document d;
  d.mode = kModeRGBColor;
  d.planes = 3;
  d.width = width;
  d.height = height;
  // The cast comes first so that the product is computed in size_t and not in 32 bits.
  d.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &d.pixels[(static_cast<size_t>(y) * width + x) * 3];
      // Red rises with x, green with y, and blue marks 50-pixel squares, so content depends on
      // position and a shifted crop shows. In a 1000 x 500 picture, the pixel at (60, 10) gets red
      // 60 * 255 / 1000 = 15, green 5 and, as 1 + 0 is odd, blue 180.
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = static_cast<uint8_t>(((x / 50 + y / 50) & 1) * 180);
    }
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  // The process id keeps test programs that run at the same time from sharing a file.
  std::string path = std::string(dir) + "vx_readdlg_" + std::to_string(GetCurrentProcessId()) + ".qrf";
  EXPECT_EQ(host.Save(path, d), 0);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
  // Closed before the deletion, because Windows may refuse to delete a file that is still open.
  f.close();
  DeleteFileA(path.c_str());
  return bytes;
}

// Types a value into a field and has it lose the focus, as a user leaving it.
void Enter(DialogDriver& d, HWND dlg, int id, const char* text) {
  HWND field = GetDlgItem(dlg, id);
  d.SetText(field, text);
  // The notification goes to the dialog and not to the field, with the field's handle in lParam,
  // as a control reports to its parent.
  d.Send(dlg, WM_COMMAND, MAKEWPARAM(id, kCommitCode), reinterpret_cast<LPARAM>(field));
}

// A message box of the dialog's thread (no title), dismissed; its text.
std::string DismissMessage(DialogDriver& d) {
  // The box appears some time after the click that causes it, so it is polled for up to 100 times
  // 30 ms, about three seconds. On a timeout the result is empty, which fails the callers'
  // comparison with the expected message.
  HWND box = nullptr;
  for (int i = 0; i < 100 && !box; ++i) {
    box = d.FindWindowNow("");
    if (!box) Sleep(30);
  }
  if (!box) return {};
  // Read before the click, since the box and its controls are gone afterwards.
  std::string text = d.Text(GetDlgItem(box, kMessageText));
  d.Click(GetDlgItem(box, kMessageOk));
  // Waiting here keeps the caller from going on to the dialog while the box is still up.
  d.WaitGone(box);
  return text;
}

// Sets up a whole 1000 x 500 RGB file opened at its own size, which single tests then alter. The
// file's bytes are made once for the suite; the records are members, so each test starts with
// fresh ones. HostParams points into the fixture while a test runs.
class ReadDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { file_ = new std::vector<uint8_t>(SavedFile(1000, 500)); }
  static void TearDownTestSuite() { delete file_; }
  void SetUp() override {
    ASSERT_FALSE(file_->empty());
    // Preferences left by an earlier run would change the dialog's starting state. The
    // machine-wide key goes too, because the first test checks that the dialog does not create it.
    RegDeleteTreeA(HKEY_CURRENT_USER, kReadPrefsKey);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kReadPrefsKey);
    record_.displayPixels = Display;
    record_.colorServices = Colors;
    saved_ = HostParams;
    HostParams = &record_;
    globals_.fileData = file_->data();
    globals_.fileSize = static_cast<uint32_t>(file_->size());
    globals_.fileKind = kFileNative;
    // These sizes must match the picture that SetUpTestSuite saved, as the dialog gets both the
    // numbers and the bytes.
    info_.width = 1000, info_.height = 500;
    info_.colorMode = kModeKeyRGB;
    info_.hRes = info_.vRes = 300;
    info_.fileData = globals_.fileData;
    info_.fileSize = globals_.fileSize;
    const char path[] = "C:\\pictures\\a rather long file name.qrf";
    // The name is stored with its length in the first byte and no terminating null: here 39,
    // followed by the 39 characters of the path.
    info_.fileSpec.name[0] = sizeof path - 1;
    std::memcpy(info_.fileSpec.name + 1, path, sizeof path - 1);
    // The crop covers the whole picture and the output has the same size, so the output fields
    // start at 100 percent.
    options_.cropRight = 1000, options_.cropBottom = 500;
    options_.outputWidth = 1000, options_.outputHeight = 500;
    options_.colorMode = kModeKeyRGB;
    options_.scaleMethod = FourCC("vx2%");
    options_.hRes = options_.vRes = 300;
  }
  void TearDown() override {
    // record_ goes away with the fixture, so the global must not keep pointing at it.
    HostParams = saved_;
    RegDeleteTreeA(HKEY_CURRENT_USER, kReadPrefsKey);
  }
  // Blocks the test's thread until the dialog has ended. The DialogDriver therefore has to be
  // created before this call, or nobody would be there to close the dialog.
  INT_PTR Run() { return ShowReadDialog(&options_, &info_, &globals_); }

  // Owned by the suite; globals_ and info_ only point into its bytes.
  static std::vector<uint8_t>* file_;
  FormatRecord record_{};
  FormatRecord* saved_ = nullptr;
  PluginGlobals globals_{};
  OpenImageInfo info_{};
  ReadOptions options_{};
};
std::vector<uint8_t>* ReadDialogTest::file_ = nullptr;

// Waits for the driver's thread and turns each problem it noted into a test failure. Call it after
// Run and before reading the variables that the driver's lambda writes, since the join is what
// makes reading them sound.
void ExpectNoProblems(DialogDriver& d) {
  for (const std::string& p : d.Join()) ADD_FAILURE() << p;
}

TEST_F(ReadDialogTest, StartsFromTheOptionsAndCancelStillStoresThePreferences) {
  std::string width, outputWidth, fileName, mode, resolution;
  // Starts as the opposite of the expected value, so the check fails if the driver never gets to
  // read the popup.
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
    // The popup keeps a pointer to its state in the window's user data. It can be followed here
    // because the dialog runs in this same process.
    auto* popup = reinterpret_cast<PopupMenuState*>(GetWindowLongPtrA(GetDlgItem(dlg, kPalettePopup), GWLP_USERDATA));
    paletteEnabled = popup && popup->enabled;
    std::string shot = ShotPath("open-dialog-crop.png");
    if (!shot.empty()) d.Capture(dlg, shot);
    d.Click(GetDlgItem(dlg, kPreviewTab));
    // Leaves the dialog time to draw the other tab before the screenshot.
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
  // The folder is dropped, and the 27-character name is cut to its first 21 characters plus three
  // dots.
  EXPECT_EQ(fileName, "a rather long file na...");
  EXPECT_EQ(mode, "RGB Color");
  EXPECT_EQ(resolution, "300");
  EXPECT_FALSE(paletteEnabled);  // not an indexed file
  DWORD v = 0, size = sizeof v;
  // SetUp deleted the key, so a value found here was written during this run, although the dialog
  // was cancelled.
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
    // The refusal leaves the dialog open, so it takes a Cancel to end Run, which then returns 1.
    d.Click(GetDlgItem(dlg, kCancel));
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(right, "60");
  // The output fields hold percentages here, so the coupled height shows the same 200 and not a
  // pixel count.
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
    // No commit notification is sent, unlike in Enter: the Return key alone has to bring the typed
    // text into the options.
    d.Key(width, VK_RETURN);
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 2);
  // 150 percent of the 1000-pixel crop width; the coupled height becomes 150 percent of 500, which
  // is 750.
  EXPECT_EQ(options_.outputWidth, 1500);
  EXPECT_EQ(options_.outputHeight, 750);  // Constrain Proportions
  // The options receive pixels, while info_ keeps the percentage as it was typed.
  EXPECT_EQ(info_.widthInPercent, 1);
  EXPECT_DOUBLE_EQ(info_.widthPercent, 150.0);
  EXPECT_EQ(options_.cropRight, 1000);
  EXPECT_EQ(info_.saveScriptParams, 1);
}

TEST_F(ReadDialogTest, ScriptedSystemPaletteStaysWhatItWas) {
  // Only the records say that the file is indexed; the bytes are still those of the RGB picture.
  // This colour mode is what enables the palette popup, which the first test finds disabled for
  // RGB.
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

TEST_F(ReadDialogTest, CancelledCustomPaletteFallsBackToOptimal) {
  info_.colorMode = kModeKeyOptimal;
  options_.colorMode = kModeKeyOptimal;
  uint32_t after = 0;
  bool fileDialog = false;
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kTitle);
    if (!dlg) return;
    HWND popup = GetDlgItem(dlg, kPalettePopup);
    // The choice as the popup's menu reports it; the file dialog runs inside.
    PostMessageA(GetDlgItem(popup, CPopupMenu::kArrowId), WM_COMMAND, 9219, 0);
    // The command above is posted because the file dialog runs inside its handling: a sent message
    // would not return until that dialog closed, and this thread is the one that has to close it.
    HWND open = d.WaitForWindow("Open");
    fileDialog = open != nullptr;
    if (open) {
      d.Send(open, WM_COMMAND, IDCANCEL, 0);
      d.WaitGone(open);
    }
    // Gives the popup's handler time to finish after the file dialog has gone and to put its
    // selection back.
    d.Settle(100);
    after = CPopupMenu::GetSelectedId(popup);
    d.Click(GetDlgItem(dlg, kOk));
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 2);
  EXPECT_TRUE(fileDialog);
  // The menu command asked for 9219; after the cancelled file dialog the selection stands at 9217,
  // and OK then stores the optimal mode.
  EXPECT_EQ(after, 9217u);
  EXPECT_EQ(options_.colorMode, kModeKeyOptimal);
}

TEST_F(ReadDialogTest, EmptiedResolutionShowsZeroFileSizeAndOkRefuses) {
  std::string size, refusal;
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kTitle);
    if (!dlg) return;
    Enter(d, dlg, 623, "");
    size = d.Text(GetDlgItem(dlg, 621));
    d.Click(GetDlgItem(dlg, kOk));
    refusal = DismissMessage(d);
    d.Click(GetDlgItem(dlg, kCancel));
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 1);
  // An emptied resolution shows the file size as 0 and not as an empty field. OK still refuses,
  // because the resolution itself has no value.
  EXPECT_EQ(size, "0");
  EXPECT_EQ(refusal, "All fields must have values in them before you can proceed.");
}

// A ZEP file: no scale-method buttons, "Grayscale" greyed, and its views
// decoded through the ZEP glue.
TEST_F(ReadDialogTest, ZepFileHasNoScaleButtonsAndNoGrayscale) {
  std::vector<uint8_t> rgb(96 * 64 * 3);
  // A grey ramp across the columns: i / 3 is the pixel, % 96 its column. For i = 300 that is pixel
  // 100, column 4, value 8; the last column gives 190, so a byte suffices.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i / 3 % 96 * 2);
  std::vector<uint8_t> zep;
  ASSERT_TRUE(vx::zep::WriteZep(rgb.data(), 96, 64, {}, &zep));
  // Both records point into the local vector, which has to stay alive and unchanged until Run
  // returns. Kind, bytes and size are set in both so that they agree.
  globals_.fileData = zep.data();
  globals_.fileSize = static_cast<uint32_t>(zep.size());
  globals_.fileKind = kFileZEP;
  info_.fileKind = kFileZEP;
  info_.width = 96, info_.height = 64;
  info_.fileData = globals_.fileData;
  info_.fileSize = globals_.fileSize;
  options_.cropRight = 96, options_.cropBottom = 64;
  options_.outputWidth = 96, options_.outputHeight = 64;
  bool radios = true;
  // Both states start as the opposite of what is expected, like radios above, so a dialog that
  // never appears cannot pass the test.
  UINT grayState = 0, rgbState = MF_GRAYED;
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kTitle);
    if (!dlg) return;
    // GetDlgItem returns null for a control that does not exist, so one button present is enough
    // to make this true.
    radios = GetDlgItem(dlg, kScaleHigh) || GetDlgItem(dlg, kScaleGood) || GetDlgItem(dlg, kScaleLow);
    auto* mode = reinterpret_cast<PopupMenuState*>(GetWindowLongPtrA(GetDlgItem(dlg, kColorModePopup), GWLP_USERDATA));
    if (mode && mode->submenu) {
      grayState = GetMenuState(mode->submenu, 8961, MF_BYCOMMAND);
      rgbState = GetMenuState(mode->submenu, 8964, MF_BYCOMMAND);
    }
    d.Click(GetDlgItem(dlg, kOk));
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 2);
  EXPECT_FALSE(radios);
  EXPECT_TRUE(grayState & MF_GRAYED);
  EXPECT_FALSE(rgbState & MF_GRAYED);
}

// Outputs beyond 32,767 pixels are refused with a message of their own, and
// nothing reaches the options.
TEST_F(ReadDialogTest, OutputBeyondTheLargestSizeIsRefused) {
  std::string refusal;
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kTitle);
    if (!dlg) return;
    // Uncoupled, the height stays at 500 pixels and only the width, 4000 percent of 1000, passes
    // the limit.
    d.Send(GetDlgItem(dlg, kConstrainProp), BM_SETCHECK, 0);
    Enter(d, dlg, 604, "4000");  // percent: 40,000 x 500 pixels
    d.Click(GetDlgItem(dlg, kOk));
    refusal = DismissMessage(d);
    d.Click(GetDlgItem(dlg, kCancel));
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the rest of the message is free to differ.
  EXPECT_EQ(refusal.rfind("The output width and height must be between 1 and 32,767 pixels", 0), 0u)
      << refusal;
  EXPECT_EQ(options_.outputWidth, 1000);
}

// Help opens the page beside the host's program; here only the second of
// its two places holds one, and a test open command for .html files
// records what it was given.
TEST_F(ReadDialogTest, HelpOpensThePageOfTheSecondPlaceWhenTheFirstIsMissing) {
  char exe[MAX_PATH];
  // A null module gives the path of this test program, which stands in for the host's program.
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string folder(exe);
  // Cuts the path at its last backslash, leaving the folder without a trailing one.
  folder.resize(folder.rfind('\\'));
  std::string base = folder + "\\Plug-ins";
  // Listed from the outermost folder inwards, because CreateDirectoryA makes one level at a time.
  // A folder that already exists makes the call fail, which does no harm here.
  std::string dirs[] = {base, base + "\\Adobe Photoshop Only", base + "\\Adobe Photoshop Only\\File Formats",
                        base + "\\Adobe Photoshop Only\\File Formats\\vx_help"};
  for (const std::string& d : dirs) CreateDirectoryA(d.c_str(), nullptr);
  std::string page = dirs[3] + "\\index.html";
  // The unnamed stream closes at the end of the statement, so the page is complete on disk before
  // the dialog looks for it.
  std::ofstream(page) << "<html></html>";
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string marker = std::string(temp) + "vx_help_opened_" + std::to_string(GetCurrentProcessId()) + ".txt";
  // A marker left behind by an earlier run would be taken for this one's result.
  DeleteFileA(marker.c_str());
  // The prefix's own association of .html is put back afterwards.
  char previous[256] = {};
  DWORD previousSize = sizeof previous;
  // The null value name reads the key's default value, which names the file type that .html
  // belongs to.
  bool hadPrevious = RegGetValueA(HKEY_CLASSES_ROOT, ".html", nullptr, RRF_RT_REG_SZ, nullptr, previous,
                                  &previousSize) == ERROR_SUCCESS;
  // The shell puts the opened file's path in place of %1, and the command writes it to the marker
  // file.
  std::string line = "cmd.exe /c echo %1> \"" + marker + "\"";
  // 11 bytes are the ten characters of the type's name and its terminating null.
  RegSetKeyValueA(HKEY_CLASSES_ROOT, ".html", nullptr, REG_SZ, "vxtesthtml", 11);
  RegSetKeyValueA(HKEY_CLASSES_ROOT, "vxtesthtml\\shell\\open\\command", nullptr, REG_SZ, line.c_str(),
                  static_cast<DWORD>(line.size() + 1));

  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kTitle);
    if (!dlg) return;
    d.Click(GetDlgItem(dlg, kHelp));
    d.Settle(500);
    d.Send(dlg, WM_COMMAND, kCancel, 0);  // the command's window may lie over the dialog
  });
  INT_PTR r = Run();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 1);
  std::string opened;
  // The command runs in a process of its own and may finish after the dialog has closed, so the
  // marker is opened afresh up to 100 times, 50 ms apart.
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    std::ifstream f(marker);
    std::getline(f, opened);
    if (opened.empty()) Sleep(50);
  }
  EXPECT_NE(opened.find("Adobe Photoshop Only\\File Formats\\vx_help\\index.html"), std::string::npos) << opened;

  RegDeleteTreeA(HKEY_CLASSES_ROOT, "vxtesthtml");
  if (hadPrevious)
    RegSetKeyValueA(HKEY_CLASSES_ROOT, ".html", nullptr, REG_SZ, previous, static_cast<DWORD>(std::strlen(previous) + 1));
  else
    RegDeleteTreeA(HKEY_CLASSES_ROOT, ".html");
  DeleteFileA(marker.c_str());
  DeleteFileA(page.c_str());
  // Innermost first, as RemoveDirectoryA removes only empty folders; one that holds other files
  // therefore stays.
  for (int i = 3; i >= 0; --i) RemoveDirectoryA(dirs[i].c_str());
}

// A whole open through the module with the dialog, driven to a crop, a size
// and a mode, gives the document of the scripted open with those options.
TEST(ReadDialogHostTest, OpenThroughTheDialogEqualsTheScriptedOpen) {
  std::vector<uint8_t> bytes = SavedFile(1000, 500);
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string path = std::string(dir) + "vx_readdlg_open_" + std::to_string(GetCurrentProcessId()) + ".qrf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  TestHost host;
  std::string error;
  ASSERT_TRUE(host.Load(VX_PLUGIN_PATH, &error)) << error;
  std::atomic<bool> shown{false};
  // Returns false for windows with other titles and true once the dialog has been driven to its
  // end. It does the work of Enter with plain messages, as no DialogDriver is used here.
  host.Watcher().SetHandler([&](HWND dlg, const std::string& title) {
    if (title != kTitle) return false;
    shown = true;
    auto enter = [&](int id, const char* text) {
      HWND field = GetDlgItem(dlg, id);
      SetWindowTextA(field, text);
      SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, kCommitCode), reinterpret_cast<LPARAM>(field));
    };
    SendMessageA(dlg, WM_COMMAND, kToggleOffsets, 0);
    // Left 100 and top 50 with a width of 400 and a height of 200 make the crop end at 500 and
    // 250, the same area as the descriptor below.
    enter(513, "100");
    enter(515, "50");
    enter(504, "400");
    enter(505, "200");
    enter(604, "50");  // percent, Constrain Proportions: 200 x 100
    // The popup takes its choice as a menu command sent to its arrow child; 8961 is the Grayscale
    // item.
    SendMessageA(GetDlgItem(GetDlgItem(dlg, kColorModePopup), CPopupMenu::kArrowId), WM_COMMAND, 8961, 0);
    SendMessageA(dlg, WM_COMMAND, kOk, 0);
    return true;
  });
  // Asks for the dialog and passes no descriptor, so the options can come only from what the
  // handler enters.
  host.playInfo = kPlayDialogDisplay;
  host.SetDescriptor(nullptr);
  Document viaDialog;
  ASSERT_EQ(host.Open(path, &viaDialog), 0);
  // Shows that the document really came by way of the dialog; otherwise the comparison below would
  // prove little.
  EXPECT_TRUE(shown);
  // The handler refers to this function's locals, so it is taken out once the open is done.
  host.Watcher().SetHandler(nullptr);

  TestHost scripted;
  ASSERT_TRUE(scripted.Load(VX_PLUGIN_PATH, &error)) << error;
  Descriptor d;
  // The output size is given in pixels here: 200 x 100 is the 50 percent of 400 x 200 that the
  // dialog was given.
  ASSERT_TRUE(Descriptor::FromText("vx2L=100px;vx2T=50px;vx2W=400px;vx2H=200px;vx2!=200px;vx2@=100px;"
                                   "vx2M=enum:vx2m:vx2g",
                                   &d, &error))
      << error;
  scripted.SetDescriptor(&d);
  Document viaScript;
  ASSERT_EQ(scripted.Open(path, &viaScript), 0);
  // Deleted only now, because both opens read the same file.
  DeleteFileA(path.c_str());

  // Fixed values come first, so that two documents that are wrong in the same way do not pass as
  // equal.
  EXPECT_EQ(viaDialog.mode, kModeGrayScale);
  EXPECT_EQ(viaDialog.width, 200);
  EXPECT_EQ(viaDialog.height, 100);
  EXPECT_EQ(viaDialog.mode, viaScript.mode);
  EXPECT_EQ(viaDialog.width, viaScript.width);
  EXPECT_EQ(viaDialog.height, viaScript.height);
  // EXPECT_TRUE on the comparison keeps a failure from printing the pixel data, as EXPECT_EQ
  // would.
  EXPECT_TRUE(viaDialog.pixels == viaScript.pixels);
}

}  // namespace
}  // namespace vx::ui

