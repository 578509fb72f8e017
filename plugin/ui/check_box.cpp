// "Corvala Check Box": states 500 to 505 in the user-data word.
#include "control_util.h"
#include "controls.h"
#include "gdi_holders.h"
#include "ui_env.h"

namespace vx::ui::CCheckBox {

namespace {

bool gRegistered = false;
// Shared by every check box: only one control can hold the mouse capture.
bool gTracking = false;

LONG_PTR GetState(HWND w) { return GetWindowLongPtrA(w, GWLP_USERDATA); }
void SetState(HWND w, LONG_PTR s) { SetWindowLongPtrA(w, GWLP_USERDATA, s); }
void Repaint(HWND w) { InvalidateRect(w, nullptr, FALSE); }

// The default covers kUnchecked and also the zero the user-data word holds before WM_CREATE has
// run.
UINT FrameFlags(LONG_PTR s) {
  switch (s) {
    case kChecked: return DFCS_CHECKED;
    case kCheckedPressed: return DFCS_CHECKED | DFCS_PUSHED;
    case kUncheckedPressed: return DFCS_PUSHED;
    case kCheckedDisabled: return DFCS_CHECKED | DFCS_INACTIVE;
    case kUncheckedDisabled: return DFCS_INACTIVE;
    default: return 0;
  }
}

void OnPaint(HWND w) {
  PaintScope paint(w);
  LONG_PTR s = GetState(w);
  RECT box{1, 1, 14, 14};
  DrawFrameControl(paint.Dc(), &box, DFC_BUTTON, DFCS_BUTTONCHECK | FrameFlags(s));
  std::string text = WindowText(w, 255);
  RECT r{17, 0, 255, 16};
  if (s == kCheckedDisabled || s == kUncheckedDisabled) {
    DrawDisabledText(w, paint.Get(), r, 10, text.c_str());
  } else {
    DrawShadowText(w, paint.Get(), r, 10, text.c_str());
  }
}

// While a press is under way the outcome is still open, so the answer is neither checked nor
// unchecked.
LRESULT OnGetCheck(HWND w) {
  switch (GetState(w)) {
    case kChecked:
    case kCheckedDisabled: return BST_CHECKED;
    case kCheckedPressed:
    case kUncheckedPressed: return BST_INDETERMINATE;
    default: return BST_UNCHECKED;
  }
}

// Any nonzero `check` gives kChecked, BST_INDETERMINATE included. A disabled or pressed state is
// replaced as well, so this also enables the box.
void OnSetCheck(HWND w, WPARAM check) {
  SetState(w, check ? kChecked : kUnchecked);
  Repaint(w);
  NotifyParent(w);
}

void OnButtonDown(HWND w) {
  LONG_PTR s = GetState(w);
  // Disabled boxes stop here, before tracking starts or the capture is taken.
  if (s != kChecked && s != kUnchecked) return;
  SetState(w, s == kChecked ? kCheckedPressed : kUncheckedPressed);
  gTracking = true;
  Repaint(w);
  // With the capture, moves and the release arrive here even when the pointer has left the box.
  SetCapture(w);
}

void OnMouseMove(HWND w, WPARAM keys, LPARAM pos) {
  if (!(keys & MK_LBUTTON)) gTracking = false;
  if (!gTracking) return;
  LONG_PTR s = GetState(w), n = s;
  // An unchecked box goes 501 to 503 on the press, back to 501 when dragged out and to 503 again
  // when dragged in.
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

void OnButtonUp(HWND w, LPARAM pos) {
  // `s` keeps the state from before the release, so the two tests below cannot both act, and the
  // last line still knows whether a press was showing.
  LONG_PTR s = GetState(w);
  bool toggle = gTracking && InsideClient(w, pos);
  // A press that ends anywhere else goes back to the look it started from.
  if (s == kCheckedPressed) SetState(w, toggle ? kUnchecked : kChecked);
  if (s == kUncheckedPressed) SetState(w, toggle ? kChecked : kUnchecked);
  gTracking = false;
  Repaint(w);
  if (GetCapture() == w) ReleaseCapture();
  // The notice comes last: the parent's handler runs inside this call and already finds the new
  // state set and the capture given up.
  if (toggle && (s == kCheckedPressed || s == kUncheckedPressed)) NotifyParent(w);
}

LRESULT Message(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: SetState(w, kUnchecked); break;
    case WM_PAINT: OnPaint(w); break;
    case WM_ERASEBKGND: return 1;
    case BM_GETCHECK: return OnGetCheck(w);
    case BM_SETCHECK: OnSetCheck(w, wp); break;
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

void Register() { RegisterControlClass(gRegistered, "Corvala Check Box", Proc, nullptr); }

HWND Create(HWND parent, const char* text, int x, int y, int width, int height, int id) {
  return CreateControl(WS_EX_TRANSPARENT, "Corvala Check Box", text, 0, x, y, width, height,
                       parent, id);
}

void Enable(HWND window) {
  LONG_PTR s = GetState(window);
  if (s == kCheckedDisabled) SetState(window, kChecked);
  if (s == kUncheckedDisabled) SetState(window, kUnchecked);
}

// A pressed box falls back to the value it had before the press, 503 to 505 for example. The
// release that follows then finds no pressed state and neither toggles nor notifies.
void Disable(HWND window) {
  LONG_PTR s = GetState(window);
  if (s == kChecked || s == kCheckedPressed) SetState(window, kCheckedDisabled);
  if (s == kUnchecked || s == kUncheckedPressed) SetState(window, kUncheckedDisabled);
}

}  // namespace vx::ui::CCheckBox
