// "Corvala Chain Pict": bitmap 17400 while on, nothing while off.
#include "control_util.h"
#include "controls.h"
#include "gdi_holders.h"
#include "ui_env.h"

namespace vx::ui::CChainPict {

namespace {

constexpr char kClass[] = "Corvala Chain Pict";
constexpr uint32_t kChainBitmap = 17400;
bool gRegistered = false;
BitmapResource gChain;  // shared by every chain picture

LRESULT Message(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: LoadBitmapPalette(w, kChainBitmap, gChain); break;
    case WM_PAINT: {
      PaintScope paint(w);
      // The flag is read again at each paint, so a picture that is off leaves its window undrawn.
      if (GetState(w)) DrawDIB(w, paint.Get(), 0, 0, gChain);
      break;
    }
    // Claims the erase as done, so nothing is filled in behind the picture.
    case WM_ERASEBKGND: return 1;
    default: break;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(w, 0, [&] { return Message(w, msg, wp, lp); });
}

}  // namespace

void Register() { RegisterControlClass(gRegistered, kClass, Proc, nullptr); }

HWND Create(HWND parent, int x, int y, int width, int height, int id) {
  return CreateControl(WS_EX_TRANSPARENT, kClass, "", 0, x, y, width, height, parent, id);
}

// The flag is stored before the invalidation because painting reads it back. Off draws nothing, so
// the parent's area under the window is invalidated along with the window itself.
void SetState(HWND window, bool on) {
  SetWindowLongPtrA(window, GWLP_USERDATA, on ? 1 : 0);
  InvalidateUnder(window);
}

// The user-data word of a new window is zero, so a chain picture starts off.
bool GetState(HWND window) { return GetWindowLongPtrA(window, GWLP_USERDATA) != 0; }

}  // namespace vx::ui::CChainPict
