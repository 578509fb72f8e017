// The about box, the message box and the save dialog, run modally and driven
// from a second thread as a user would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CException.h"
#include "Dialogs.h"
#include "controls.h"
#include "dialog_driver.h"
#include "dialogs.h"
#include "ui_env.h"

namespace vx::ui {
namespace {

using vx::testing::DialogDriver;

// The tests pass one of these values in through the key pointer and read the result back from the
// same variable, so a dialog that ended without storing a choice shows up as an unchanged key.
constexpr uint32_t kLossless = 0x76783270;         // 'vx2p'
constexpr uint32_t kVisuallyLossless = 0x76783277;  // 'vx2w'
constexpr char kOptionsTitle[] = "Verdalux Pravell Options";

// Screenshots go to VX_SCREENSHOT_DIR when it is set.
std::string ShotPath(const char* name) {
  // An unset variable gives an empty path, which the callers take as the sign to skip the capture.
  const char* dir = std::getenv("VX_SCREENSHOT_DIR");
  return dir ? std::string(dir) + "\\" + name : std::string();
}

// Call this after the modal call has returned and before reading what the driver lambda wrote. The
// driver waits for a window that the test's own thread creates, so joining earlier would leave
// each thread waiting for the other. ADD_FAILURE does not stop the test, so every problem is
// reported.
void ExpectNoProblems(DialogDriver& d) {
  for (const std::string& p : d.Join()) ADD_FAILURE() << p;
}

void CALLBACK MessageFromTimer(HWND, UINT, UINT_PTR id, DWORD) {
  // The timer has to go first: RunMessageDialog runs its own message loop, which would dispatch
  // the next tick and open a second box on top of this one.
  KillTimer(nullptr, id);
  RunMessageDialog("A message over the options dialog.");
}

TEST(SaveDialogTest, ScriptedVisuallyLosslessStartsThereAndCancelKeepsTheKey) {
  uint32_t key = kVisuallyLossless;
  std::string description;
  // -1 is neither BST_UNCHECKED (0) nor BST_CHECKED (1), so the checks below fail if the driver
  // never reached the buttons.
  LRESULT losslessCheck = -1, visuallyCheck = -1;
  RECT client{};
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kOptionsTitle);
    if (!dlg) return;
    GetClientRect(dlg, &client);
    losslessCheck = d.Send(GetDlgItem(dlg, kSaveLossless), BM_GETCHECK);
    visuallyCheck = d.Send(GetDlgItem(dlg, kSaveVisuallyLossless), BM_GETCHECK);
    description = d.Text(GetDlgItem(dlg, kSaveDescription));
    std::string shot = ShotPath("save-dialog.png");
    if (!shot.empty()) d.Capture(dlg, shot);
    d.Click(GetDlgItem(dlg, kSaveCancel));
  });
  INT_PTR r = ShowSaveDialog(&key);
  ExpectNoProblems(driver);
  // The result is 1 after Cancel and 2 after OK; the tests below rely on the same pair.
  EXPECT_EQ(r, 1);
  EXPECT_EQ(key, kVisuallyLossless);
  EXPECT_EQ(losslessCheck, BST_UNCHECKED);
  EXPECT_EQ(visuallyCheck, BST_CHECKED);
  EXPECT_EQ(description,
            "Visually lossless encoding produces a smaller file size, and a visually "
            "indistinguishable reproduction of the original when decoded.");
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  EXPECT_EQ(client.right, 475);
  EXPECT_EQ(client.bottom, 353);
}

TEST(SaveDialogTest, LosslessThenOkStoresLossless) {
  // The start values cover a switch from the other choice, a key of 0 that matches neither
  // constant, and a click on the choice already stored. All three must end with the same key.
  for (uint32_t start : {kVisuallyLossless, uint32_t{0}, kLossless}) {
    uint32_t key = start;
    std::string description;
    LRESULT visuallyAfter = -1;
    DialogDriver driver([&](DialogDriver& d) {
      HWND dlg = d.WaitForWindow(kOptionsTitle);
      if (!dlg) return;
      d.Click(GetDlgItem(dlg, kSaveLossless));
      description = d.Text(GetDlgItem(dlg, kSaveDescription));
      visuallyAfter = d.Send(GetDlgItem(dlg, kSaveVisuallyLossless), BM_GETCHECK);
      d.Click(GetDlgItem(dlg, kSaveOk));
    });
    INT_PTR r = ShowSaveDialog(&key);
    ExpectNoProblems(driver);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(key, kLossless);
    EXPECT_EQ(visuallyAfter, BST_UNCHECKED);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the description open.
    EXPECT_EQ(description.rfind("Lossless encoding produces a digitally exact", 0), 0u);
  }
}

TEST(SaveDialogTest, VisuallyLosslessThenOkStoresVisuallyLossless) {
  uint32_t key = kLossless;
  LRESULT startCheck = -1;
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kOptionsTitle);
    if (!dlg) return;
    startCheck = d.Send(GetDlgItem(dlg, kSaveLossless), BM_GETCHECK);
    d.Click(GetDlgItem(dlg, kSaveVisuallyLossless));
    d.Click(GetDlgItem(dlg, kSaveOk));
  });
  INT_PTR r = ShowSaveDialog(&key);
  ExpectNoProblems(driver);
  EXPECT_EQ(startCheck, BST_CHECKED);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(key, kVisuallyLossless);
}

// ShowSaveDialog reports a cancel by its return value, while RunSaveDialog turns it into a
// CException. The code starts at 0, so a call that returned without throwing fails the comparison.
TEST(SaveDialogTest, CancelThroughTheFormatsCallIsTheSilentCancel) {
  uint32_t key = kLossless;
  bool messageShown = false;
  DialogDriver driver([&](DialogDriver& d) {
    HWND dlg = d.WaitForWindow(kOptionsTitle);
    if (!dlg) return;
    d.Click(GetDlgItem(dlg, kSaveVisuallyLossless));  // changed, then cancelled
    d.Click(GetDlgItem(dlg, kSaveCancel));
    d.Settle(200);
    // The message box has an empty title, so an empty search string finds it. The look comes after
    // the pause, which gives a box raised by the cancel time to appear.
    messageShown = d.FindWindowNow("") != nullptr;
  });
  int16_t code = 0;
  try {
    RunSaveDialog(&key);
  } catch (const CException& e) {
    code = e.Code();
  }
  ExpectNoProblems(driver);
  EXPECT_EQ(code, kErrUserCanceled);  // the host receives 128
  EXPECT_EQ(key, kLossless);
  EXPECT_FALSE(messageShown);
}

// A control whose procedure throws while its dialog is up.
LRESULT CALLBACK ThrowingControl(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  // An exception must not unwind through the system's window-procedure frames, so the body runs
  // inside CallGuarded. GuardTest expects the exception to come out of RunModalDialog instead.
  return CallGuarded(w, 0, [&]() -> LRESULT {
    if (msg == WM_APP) throw CException(-8505, "Interface", 1);
    return DefWindowProcA(w, msg, wp, lp);
  });
}

INT_PTR CALLBACK HostOfThrowingControl(HWND dialog, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  WNDCLASSA wc{};
  wc.lpfnWndProc = ThrowingControl;
  wc.hInstance = ModuleInstance();
  wc.lpszClassName = "VX Throwing Control";
  RegisterClassA(&wc);
  HWND c = CreateWindowExA(0, "VX Throwing Control", "", WS_CHILD, 0, 0, 5, 5, dialog, nullptr,
                           ModuleInstance(), nullptr);
  // Posting delays the throw until the modal loop fetches the message, after WM_INITDIALOG has
  // returned. Sending it would throw while the dialog was still being set up.
  PostMessageA(c, WM_APP, 0, 0);
  return TRUE;
}

TEST(GuardTest, AThrowInAControlEndsTheDialogAndReachesTheCaller) {
  int16_t code = 0;
  try {
    // No driver is needed here, because the posted message alone brings the dialog down.
    RunModalDialog(ModuleInstance(), "MESSAGEDLG", nullptr, HostOfThrowingControl, 0);
  } catch (const CException& e) {
    code = e.Code();
  }
  EXPECT_EQ(code, -8505);
}

TEST(MessageBoxTest, EscapeLeavesItOpenOnlyOkEndsIt) {
  std::string shown;
  bool openAfterEscape = false;
  RECT placed{};
  DialogDriver driver([&](DialogDriver& d) {
    HWND box = d.WaitForWindow("");
    if (!box) return;
    GetWindowRect(box, &placed);
    shown = d.Text(GetDlgItem(box, kMessageText));
    d.Key(box, VK_ESCAPE);
    // This is the command a dialog receives for Escape. Sending it directly tests the dialog's own
    // handling even if the key press was not translated.
    d.Send(box, WM_COMMAND, IDCANCEL, 0);
    d.Settle(100);
    openAfterEscape = IsWindow(box) && IsWindowVisible(box);
    d.Click(GetDlgItem(box, kMessageOk));
    if (!d.WaitGone(box)) d.Problem("the message box stayed open after OK");
  });
  INT_PTR r = RunMessageDialog("An error occurred because of a problem with the program.");
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(openAfterEscape);
  EXPECT_EQ(shown, "An error occurred because of a problem with the program.");
  EXPECT_EQ(placed.right - placed.left, 316);
  EXPECT_EQ(placed.bottom - placed.top, 200);
}

TEST(MessageBoxTest, OwnedByTheOptionsDialogWhileThatIsUp) {
  uint32_t key = kLossless;
  HWND owner = nullptr, options = nullptr;
  DialogDriver driver([&](DialogDriver& d) {
    options = d.WaitForWindow(kOptionsTitle);
    if (!options) return;
    // A message raised while the dialog is up (posted to the dialog thread).
    d.Send(options, WM_NULL);
    HWND box = nullptr;
    // Polls for up to 500 x 10 ms, about five seconds, since the box opens only when the timer
    // fires.
    for (int i = 0; i < 500 && !box; ++i) {
      box = d.FindWindowNow("");
      if (!box) Sleep(10);
    }
    if (!box) {
      d.Problem("no message box appeared");
      return;
    }
    // The owner can be read only while the box exists, so this comes before the click on OK.
    owner = GetWindow(box, GW_OWNER);
    d.Click(GetDlgItem(box, kMessageOk));
    // The box's loop is nested in the options dialog's loop, so it has to finish before the dialog
    // can be cancelled.
    d.WaitGone(box);
    d.Click(GetDlgItem(options, kSaveCancel));
  });
  // The message runs inside the dialog's modal loop, from a timer.
  UINT_PTR timer = SetTimer(nullptr, 0, 200, MessageFromTimer);
  INT_PTR r = ShowSaveDialog(&key);
  // Matters when the dialog ended before the timer fired; otherwise the callback has already
  // removed the timer and this call does nothing.
  KillTimer(nullptr, timer);
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 1);
  // Without this stop, two null handles would compare equal below and the ownership test would
  // pass with no dialog at all.
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(owner, options);
  EXPECT_EQ(CurrentOptionsDialog(), nullptr);
}

TEST(AboutBoxTest, ClickAnywhereClosesItCentredOneThirdDown) {
  RECT placed{};
  std::string version;
  DialogDriver driver([&](DialogDriver& d) {
    HWND box = d.WaitForWindow("");
    if (!box) return;
    GetWindowRect(box, &placed);
    version = d.Text(GetDlgItem(box, kAboutText));
    std::string shot = ShotPath("about-box.png");
    if (!shot.empty()) d.Capture(box, shot);
    d.ClickAt(box, 8, 8);  // on the tile, beside the banner and the text
  });
  INT_PTR r = ShowAboutBox();
  ExpectNoProblems(driver);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(version, "Version 3.0 build 291");
  // No host window: centred on the screen, one third of the free height down.
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // 156 is half the width of 312. On a 1920 x 1080 screen the box lands at left 960 - 156 = 804
  // and top (1080 - 144) / 3 = 312.
  EXPECT_EQ(placed.left, sw / 2 - 156);
  EXPECT_EQ(placed.top, (sh - 144) / 3);
  EXPECT_EQ(placed.right - placed.left, 312);
}

}  // namespace
}  // namespace vx::ui
