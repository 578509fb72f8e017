#include "picture_button.h"

#include "control_util.h"
#include "gdi_holders.h"
#include "ui_env.h"

namespace vx::ui {

namespace {
constexpr char kClass[] = "BV Picture Button";
bool gRegistered = false;
}  // namespace

CPictureButton::CPictureButton() {
  RegisterControlClass(gRegistered, kClass, WndProc, nullptr);
}

bool CPictureButton::CreatePictureButton(HWND parent, int x, int y, int width, int height,
                                         int normalId, int hotId, int pressedId, int id) {
  HWND w = CreateControl(0, kClass, "", 0, x, y, width, height, parent, id);
  if (!w) return false;
  window_ = w;
  parent_ = parent;
  id_ = id;
  width_ = width;
  height_ = height;
  // A new window starts neither hot nor pressed, whatever the last run left.
  hot_ = 0;
  pressed_ = 0;
  SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Loading frees what the previous run of the dialog loaded.
  LoadBitmapPalette(w, normalId, normal_);
  LoadBitmapPalette(w, hotId, hotLook_);
  LoadBitmapPalette(w, pressedId, pressedLook_);
  return true;
}

void CPictureButton::DestroyPictureButton() {
  FreeBitmapPalette(normal_);
  FreeBitmapPalette(hotLook_);
  FreeBitmapPalette(pressedLook_);
  // Only a window still alive: one that went with its dialog cleared the field.
  if (window_ != kNoWindow && IsWindow(window_)) DestroyWindow(window_);
  window_ = kNoWindow;
}

LRESULT CALLBACK CPictureButton::WndProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(window, 0, [&]() -> LRESULT {
    auto* self = UserData<CPictureButton>(window);
    if (!self) return DefWindowProcA(window, msg, wp, lp);
    return self->Message(window, msg, wp, lp);
  });
}

void CPictureButton::RedrawNow() {
  RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void CPictureButton::Paint() {
  PaintScope paint(window_);
  int look = Look();
  DrawDIB(window_, paint.Get(), 0, 0,
          look == 0 ? normal_ : look == 1 ? hotLook_ : pressedLook_);
}

LRESULT CPictureButton::Message(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  if (window != window_) return DefWindowProcA(window, msg, wp, lp);
  switch (msg) {
    case WM_MOUSEMOVE:
      if (Inside(LOWORD(lp), HIWORD(lp))) {
        SetCapture(window_);
        hot_ = 1;
      } else {
        if (!pressed_ && GetCapture() == window_) ReleaseCapture();
        hot_ = 0;
      }
      RedrawNow();
      break;
    case WM_LBUTTONDOWN:
      if (hot_) pressed_ = 1;
      RedrawNow();
      break;
    case WM_LBUTTONUP: {
      bool fire = pressed_ && hot_;
      pressed_ = 0;
      RedrawNow();
      if (fire) {
        ReleaseCapture();
        PostMessageA(parent_, WM_COMMAND, static_cast<WPARAM>(id_), 0);
      }
      break;
    }
    case WM_PAINT: Paint(); break;
    case WM_NCDESTROY:
      // The window goes with its dialog: forget it, so that nothing later
      // destroys a handle that may name another window by then.
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      window_ = kNoWindow;
      hot_ = 0;
      pressed_ = 0;
      return DefWindowProcA(window, msg, wp, lp);
    default: {
      POINT p{};
      GetCursorPos(&p);
      ScreenToClient(window_, &p);
      if (!Inside(p.x, p.y)) hot_ = 0;
      break;
    }
  }
  return DefWindowProcA(window, msg, wp, lp);
}

}  // namespace vx::ui
