// The save-options dialog: "Lossless" or "Visually Lossless".
#include <string>

#include "Message.h"
#include "controls.h"
#include "dialogs.h"
#include "gdi_holders.h"
#include "picture_button.h"
#include "ui_env.h"
#include "ui_strings.h"

namespace vx::ui {

namespace {

constexpr int kClientWidth = 475, kClientHeight = 353;
constexpr uint32_t kLosslessKey = 0x76783270;         // 'vx2p'
constexpr uint32_t kVisuallyLosslessKey = 0x76783277;  // 'vx2w'

// Module-wide while the dialog runs.
struct SaveDialog {
  // Borrowed from the caller for the run and written only by OK; null is allowed and means there
  // is nowhere to store the choice.
  uint32_t* key = nullptr;
  BitmapResource background;
  FontHolder sansSerif;
  FontHolder times;
};
// A single instance, so only one save dialog can run at a time.
SaveDialog gSave;

// One object per button for the module's lifetime; each run makes its window.
CPictureButton& Button(int id) {
  // Constructed on the first call and kept after the dialog closes. An id that is neither OK nor
  // Cancel yields the help button.
  static CPictureButton ok, cancel, help;
  return id == kSaveOk ? ok : id == kSaveCancel ? cancel : help;
}

std::string LoadText(UINT id) {
  char buffer[2048];
  // The count excludes the terminator. A string that cannot be loaded gives 0 and thus an empty
  // text; one longer than the buffer is cut to fit.
  int n = LoadStringA(ModuleInstance(), id, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// Sizes and centres the window, then creates the controls. gSave.key must be set beforehand,
// because it picks the starting radio button and its note.
void LayoutSaveDialog(HWND dialog) {
  // The window around a client area of exactly 475 x 353 pixels.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  // The fonts are made before the labels that borrow their handles and stay in gSave until the
  // dialog is destroyed.
  gSave.sansSerif.Reset(MakeFont("MS Sans Serif", 10, 0));
  gSave.times.Reset(MakeFont("Times New Roman", 12, 0));
  HWND host = HostPlatformWindow();
  RECT area{};
  if (host) {
    GetClientRect(host, &area);
  } else {
    WindowDC dc(dialog);
    // With no host window the dialog is centred on the screen, whose size comes from the device
    // context.
    area = {0, 0, GetDeviceCaps(dc.Get(), HORZRES), GetDeviceCaps(dc.Get(), VERTRES)};
  }
  CenterOverWindow(dialog, host, area, width, height);

  // Each button takes three consecutive bitmap ids, so the resources must stay numbered in
  // sequence.
  Button(kSaveHelp).CreatePictureButton(dialog, 101, 274, 46, 23, VX_BMP_HELP, VX_BMP_HELP + 1,
                                        VX_BMP_HELP + 2, kSaveHelp);
  Button(kSaveCancel).CreatePictureButton(dialog, 164, 274, 69, 20, VX_BMP_CANCEL,
                                          VX_BMP_CANCEL + 1, VX_BMP_CANCEL + 2, kSaveCancel);
  Button(kSaveOk).CreatePictureButton(dialog, 248, 268, 41, 26, VX_BMP_OK, VX_BMP_OK + 1,
                                      VX_BMP_OK + 2, kSaveOk);

  CRadioButton::Register();
  HWND lossless = CRadioButton::Create(dialog, "Lossless", 31, 122, 85, 16, kSaveLossless);
  HWND visually =
      CRadioButton::Create(dialog, "Visually Lossless", 31, 139, 175, 16, kSaveVisuallyLossless);
  // Any key but `vx2p`, a key never set included, starts on "Visually Lossless".
  bool startLossless = gSave.key && *gSave.key == kLosslessKey;
  SendMessageA(startLossless ? lossless : visually, BM_SETCHECK, 1, 0);

  CStaticText::Register();
  HWND label = CStaticText::CreateWithText(dialog, "Encoding:", 23, 102, 70, 16, 8,
                                           kSaveEncodingLabel, 0);
  CStaticText::SetFont(label, gSave.times.Get());
  std::string note =
      LoadText(startLossless ? VX_STR_LOSSLESS_NOTE : VX_STR_VISUALLY_LOSSLESS_NOTE);
  HWND description =
      CStaticText::CreateWithText(dialog, note.c_str(), 56, 180, 249, 80, 8, kSaveDescription, 0);
  CStaticText::SetFont(description, gSave.times.Get());
  // Right-aligned in a box ending at 380 + 85 = 465, which leaves 10 pixels to the client edge
  // however long the label is.
  HWND version = CStaticText::CreateWithText(dialog, GetVersionLabel().c_str(), 380, 276, 85, 13,
                                             10, kSaveVersion, DT_RIGHT);
  CStaticText::SetFont(version, gSave.times.Get());
}

void SaveDlgInit(HWND dialog, uint32_t* key) {
  // Comes first since the layout reads it.
  gSave.key = key;
  SetOpenOptionsDialog(dialog);  // messages are owned by it, errors end it
  LayoutSaveDialog(dialog);
  LoadBitmapPalette(dialog, VX_BMP_SAVE_BACKGROUND, gSave.background);
}

void SaveDlgPaint(HWND dialog) {
  PaintScope paint(dialog);
  DrawDIB(dialog, paint.Get(), 0, 0, gSave.background);
}

// Shows the note of the button just chosen and clears the other one, which keeps the two
// exclusive.
void Choose(HWND dialog, UINT note, int other) {
  CStaticText::SetText(GetDlgItem(dialog, kSaveDescription), LoadText(note).c_str());
  SendDlgItemMessageA(dialog, other, BM_SETCHECK, 0, 0);
}

void SaveDlgOK(HWND dialog) {
  // Only this button is asked, so anything but a checked "Lossless" stores the `vx2w` key.
  bool lossless = SendDlgItemMessageA(dialog, kSaveLossless, BM_GETCHECK, 0, 0) == BST_CHECKED;
  if (gSave.key) *gSave.key = lossless ? kLosslessKey : kVisuallyLosslessKey;
  // OK ends with 2 and Cancel with 1; the key changes only in the first case.
  EndDialog(dialog, 2);
}

// Only the control id in the low word is examined; the notification code in the high word is
// ignored.
void SaveDlgCommand(HWND dialog, WPARAM wp) {
  switch (LOWORD(wp)) {
    case kSaveOk: SaveDlgOK(dialog); break;
    case kSaveCancel: EndDialog(dialog, 1); break;
    case kSaveLossless: Choose(dialog, VX_STR_LOSSLESS_NOTE, kSaveVisuallyLossless); break;
    case kSaveVisuallyLossless: Choose(dialog, VX_STR_VISUALLY_LOSSLESS_NOTE, kSaveLossless); break;
    case kSaveHelp: ShowHelp(dialog); break;
    default: break;
  }
}

// Drops the caller's pointer and releases the pictures and fonts, so that nothing of this run
// reaches the next. The buttons from Button() remain.
void SaveDlgDestroy() {
  FreeBitmapPalette(gSave.background);
  gSave.sansSerif.Reset();
  gSave.times.Reset();
  gSave.key = nullptr;
  SetOpenOptionsDialog(nullptr);
}

INT_PTR Message(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // `lp` carries the pointer given to ShowSaveDialog. Returning 1 lets Windows set the initial
    // focus.
    case WM_INITDIALOG: SaveDlgInit(dialog, reinterpret_cast<uint32_t*>(lp)); return 1;
    case WM_COMMAND: SaveDlgCommand(dialog, wp); return 1;
    case WM_PAINT:
    // Erasing draws the background picture too, and the 1 returned keeps the default erase from
    // running.
    case WM_ERASEBKGND: SaveDlgPaint(dialog); return 1;
    case WM_DESTROY: SaveDlgDestroy(); return 1;
    default: return 0;
  }
}

INT_PTR CALLBACK SaveDlgProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  // The message is handled before CallGuarded returns, so the lambda can capture the arguments by
  // reference.
  return CallGuarded(dialog, 0, [&] { return Message(dialog, msg, wp, lp); });
}

}  // namespace

HWND CurrentOptionsDialog() { return OpenOptionsDialog(); }

// `key` is both the starting choice and the result, and must stay valid until the dialog has
// closed.
INT_PTR ShowSaveDialog(uint32_t* key) {
  return RunModalDialog(ModuleInstance(), "SAVEDLG", HostPlatformWindow(), SaveDlgProc,
                        reinterpret_cast<LPARAM>(key));
}

}  // namespace vx::ui
