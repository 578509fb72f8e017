// "Corvala Radio Button": states 400 to 403 in the user-data word.
#include "control_util.h"
#include "controls.h"
#include "gdi_holders.h"
#include "ui_env.h"

namespace vx::ui::CRadioButton {

namespace {

bool gRegistered = false;
bool gTracking = false;  // shared by every radio button, as the capture is

LONG_PTR GetState(HWND w) { return GetWindowLongPtrA(w, GWLP_USERDATA); }
void SetState(HWND w, LONG_PTR s) { SetWindowLongPtrA(w, GWLP_USERDATA, s); }
void Repaint(HWND w) { InvalidateRect(w, nullptr, FALSE); }

void OnPaint(HWND w) {
  PaintScope paint(w);
  LONG_PTR s = GetState(w);
  UINT flags = (s == kChecked || s == kCheckedPressed) ? DFCS_CHECKED : 0;
  if (s == kCheckedPressed || s == kUncheckedPressed) flags |= DFCS_PUSHED;
  RECT box{2, 2, 15, 15};
  DrawFrameControl(paint.Dc(), &box, DFC_BUTTON, DFCS_BUTTONRADIO | flags);
  std::string text = WindowText(w, 255);
  RECT r{18, 1, 255, 17};
  DrawShadowText(w, paint.Get(), r, 10, text.c_str());
}

// While held down the button is neither checked nor unchecked, so a caller comparing with
// BST_CHECKED gets false until the release.
LRESULT OnGetCheck(HWND w) {
  switch (GetState(w)) {
    case kChecked: return BST_CHECKED;
    case kUnchecked: return BST_UNCHECKED;
    default: return BST_INDETERMINATE;
  }
}

void OnButtonDown(HWND w) {
  // The two pressed states remember what the button was, so that dragging off or releasing outside
  // can restore it.
  SetState(w, GetState(w) == kChecked ? kCheckedPressed : kUncheckedPressed);
  gTracking = true;
  Repaint(w);
  SetCapture(w);
}

void OnMouseMove(HWND w, WPARAM keys, LPARAM pos) {
  // A move without the left button means that the release went unseen, so tracking ends here.
  if (!(keys & MK_LBUTTON)) gTracking = false;
  if (!gTracking) return;
  LONG_PTR s = GetState(w), n = s;
  if (InsideClient(w, pos)) {
    if (s == kChecked) n = kCheckedPressed;
    if (s == kUnchecked) n = kUncheckedPressed;
  } else {
    if (s == kUncheckedPressed) n = kUnchecked;
    if (s == kCheckedPressed) n = kChecked;
  }
  if (n != s) {
    SetState(w, n);
    Repaint(w);
  }
}

// A release inside checks the button whatever it was before; one outside restores the state from
// before the press. A click does not uncheck a button, and the others of its group are left to the
// parent.
void OnButtonUp(HWND w, LPARAM pos) {
  LONG_PTR s = GetState(w);
  bool click = gTracking && InsideClient(w, pos);
  if (click) {
    SetState(w, kChecked);
  } else if (s == kCheckedPressed) {
    SetState(w, kChecked);
  } else if (s == kUncheckedPressed) {
    SetState(w, kUnchecked);
  }
  gTracking = false;
  Repaint(w);
  if (GetCapture() == w) ReleaseCapture();
  // Comes last, so that the parent finds the button checked, tracking over and the capture
  // released.
  if (click) NotifyParent(w);
}

LRESULT Message(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: SetState(w, kUnchecked); break;
    case WM_PAINT: OnPaint(w); break;
    // Claims the erase without painting, so the parent's background stays visible around the
    // circle and text.
    case WM_ERASEBKGND: return 1;
    case BM_GETCHECK: return OnGetCheck(w);
    case BM_SETCHECK:
      // Setting the check from code does not notify the parent, so a handler can clear sibling
      // buttons without being called again.
      SetState(w, wp ? kChecked : kUnchecked);
      Repaint(w);
      break;
    case WM_LBUTTONDOWN: OnButtonDown(w); break;
    case WM_MOUSEMOVE: OnMouseMove(w, wp, lp); break;
    case WM_LBUTTONUP: OnButtonUp(w, lp); break;
    default: break;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(w, 0, [&] { return Message(w, msg, wp, lp); });
}

}  // namespace

void Register() { RegisterControlClass(gRegistered, "Corvala Radio Button", Proc, nullptr); }

HWND Create(HWND parent, const char* text, int x, int y, int width, int height, int id) {
  return CreateControl(WS_EX_TRANSPARENT, "Corvala Radio Button", text, 0, x, y, width, height,
                       parent, id);
}

}  // namespace vx::ui::CRadioButton
