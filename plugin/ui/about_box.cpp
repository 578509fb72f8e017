// The about box: the tile, the banner and the version; a click closes it.
#include <cstdio>

#include "controls.h"
#include "dialogs.h"
#include "gdi_holders.h"
#include "ui_env.h"
#include "ui_strings.h"

namespace vx::ui {

namespace {

constexpr int kWidth = 312, kHeight = 144;
constexpr int kBuild = 291;

struct AboutState {
  BitmapResource tile;
  BitmapResource banner;
  FontHolder versionFont;
  bool clicked = false;
};
AboutState* gAbout = nullptr;  // valid while the box is open

// The host's main window, found by its class among this process's windows:
// another program's window of that class must not own or place the box.
BOOL CALLBACK MatchHost(HWND window, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char name[32];
  if (pid == GetCurrentProcessId() && GetClassNameA(window, name, sizeof name) &&
      lstrcmpA(name, "Photoshop") == 0) {
    *reinterpret_cast<HWND*>(lp) = window;
    return FALSE;
  }
  return TRUE;
}

HWND HostByClass() {
  HWND found = nullptr;
  EnumWindows(MatchHost, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The host window's client area, or the screen when there is no host window.
RECT AreaOver(HWND dialog, HWND host) {
  RECT area{};
  if (host) {
    GetClientRect(host, &area);
  } else {
    WindowDC dc(dialog);
    area = {0, 0, GetDeviceCaps(dc.Get(), HORZRES), GetDeviceCaps(dc.Get(), VERTRES)};
  }
  return area;
}

void OnInit(HWND dialog) {
  static AboutState state;
  gAbout = &state;
  HWND host = HostByClass();
  CenterOverWindow(dialog, host, AreaOver(dialog, host), kWidth, kHeight);
  LoadBitmapPalette(dialog, VX_BMP_TILE, state.tile);
  LoadBitmapPalette(dialog, VX_BMP_ABOUT_BANNER, state.banner);
  state.versionFont.Reset(MakeFont("MS Sans Serif", 14, 0));
  state.clicked = false;
  CStaticText::Register();
  char text[64];
  std::snprintf(text, sizeof text, "Version %s build %d", GetVersionLabel().c_str(), kBuild);
  HWND label = CStaticText::CreateWithText(dialog, text, 24, 52, 272, 52, 14, kAboutText, 0);
  CStaticText::SetFont(label, state.versionFont.Get());
}

void OnPaint(HWND dialog) {
  PaintScope paint(dialog);
  if (!gAbout) return;
  TileBitmap(dialog, paint.Get(), kWidth, kHeight, gAbout->tile);
  DrawDIB(dialog, paint.Get(), 56, 12, gAbout->banner);
}

void OnDestroy() {
  ReleaseCapture();
  if (!gAbout) return;
  FreeBitmapPalette(gAbout->tile);
  FreeBitmapPalette(gAbout->banner);
  gAbout->versionFont.Reset();
  gAbout = nullptr;
}

INT_PTR Message(HWND dialog, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: OnInit(dialog); return TRUE;
    case WM_PAINT:
    case WM_ERASEBKGND: OnPaint(dialog); return TRUE;
    case WM_MOUSEMOVE: SetCapture(dialog); return TRUE;
    case WM_LBUTTONDOWN:
      if (gAbout) gAbout->clicked = true;
      return TRUE;
    case WM_LBUTTONUP:
      ReleaseCapture();
      if (gAbout && gAbout->clicked) {
        gAbout->clicked = false;
        EndDialog(dialog, 1);
      }
      return TRUE;
    case WM_DESTROY: OnDestroy(); return TRUE;
    default: return FALSE;
  }
}

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(dialog, FALSE, [&] { return Message(dialog, msg, wp, lp); });
}

}  // namespace

INT_PTR ShowAboutBox() {
  return RunModalDialog(ModuleInstance(), "ABOUTDLG", HostByClass(), AboutDlgProc, 0);
}

}  // namespace vx::ui
