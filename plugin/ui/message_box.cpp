// The plug-in's message box: the text on the background tile and one OK.
#include "controls.h"
#include "dialogs.h"
#include "gdi_holders.h"
#include "ui_env.h"
#include "ui_strings.h"

namespace vx::ui {

namespace {

constexpr int kWidth = 316, kHeight = 200;

struct MessageState {
  BitmapResource tile;
  FontHolder buttonFont;
  const std::string* text = nullptr;
};
// One run's state lives in RunMessageDialog and is reached through the
// dialog's user word, so a box opened from inside another has its own.
MessageState* StateOf(HWND dialog) {
  return reinterpret_cast<MessageState*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

void OnInit(HWND dialog, MessageState& state) {
  SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&state));
  const std::string* text = state.text;
  HWND host = HostPlatformWindow();
  RECT area{};
  if (host) {
    GetClientRect(host, &area);
  } else {
    WindowDC dc(dialog);
    area = {0, 0, GetDeviceCaps(dc.Get(), HORZRES), GetDeviceCaps(dc.Get(), VERTRES)};
  }
  CenterOverWindow(dialog, host, area, kWidth, kHeight);
  LoadBitmapPalette(dialog, VX_BMP_TILE, state.tile);
  HWND ok = CreateWindowExA(0, "button", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                            227, 155, 67, 25, dialog,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMessageOk)),
                            ModuleInstance(), nullptr);
  state.buttonFont.Reset(MakeFont("MS Sans Serif", 10, 0));
  SendMessageA(ok, WM_SETFONT, reinterpret_cast<WPARAM>(state.buttonFont.Get()), TRUE);
  CStaticText::Register();
  CStaticText::CreateWithText(dialog, text ? text->c_str() : "", 23, 25, 267, 143, 10,
                              kMessageText, 0);
}

void OnPaint(HWND dialog) {
  PaintScope paint(dialog);
  if (MessageState* state = StateOf(dialog)) TileBitmap(dialog, paint.Get(), kWidth, kHeight, state->tile);
}

void OnDestroy(HWND dialog) {
  MessageState* state = StateOf(dialog);
  if (!state) return;
  FreeBitmapPalette(state->tile);
  state->buttonFont.Reset();
  SetWindowLongPtrA(dialog, DWLP_USER, 0);
}

INT_PTR Message(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      OnInit(dialog, *reinterpret_cast<MessageState*>(lp));
      return TRUE;
    case WM_PAINT:
    case WM_ERASEBKGND: OnPaint(dialog); return TRUE;
    case WM_COMMAND:
      // Only OK ends the box; a cancel (Escape) leaves it open.
      if (wp == kMessageOk) EndDialog(dialog, 1);
      return TRUE;
    case WM_DESTROY: OnDestroy(dialog); return TRUE;
    default: return FALSE;
  }
}

INT_PTR CALLBACK MessageDlgProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(dialog, FALSE, [&] { return Message(dialog, msg, wp, lp); });
}

// The options dialog while one is up, so that the message stays above it;
// else the host's window.
HWND MessageOwner() {
  HWND options = CurrentOptionsDialog();
  if (options && IsWindow(options)) return options;
  return HostPlatformWindow();
}

}  // namespace

INT_PTR RunMessageDialog(const std::string& text) {
  HINSTANCE module = ModuleInstance();
  if (!module) {
    MessageBoxA(nullptr, "Please ensure the file name is VX Pravell.8bi", "", MB_OK);
    return IDOK;
  }
  MessageState state;
  state.text = &text;
  return RunModalDialog(module, "MESSAGEDLG", MessageOwner(), MessageDlgProc,
                        reinterpret_cast<LPARAM>(&state));
}

}  // namespace vx::ui
