// The plug-in's number field: a standard edit control, subclassed.
#include <cmath>
#include <memory>

#include "control_util.h"
#include "controls.h"
#include "ui_env.h"

namespace vx::ui::CEditField {

namespace {

// Codes below 33 have to pass because Backspace, Tab and Enter also arrive as WM_CHAR. A minus
// sign, a comma and letters are refused. Only WM_CHAR is filtered, so text set through SetText is
// not checked.
bool Accepted(WPARAM ch) {
  if (ch < 33) return true;  // controls and space
  if (ch >= '0' && ch <= '9') return true;
  switch (ch) {
    case '#': case '$': case '%': case '&': case '\'': case '(': case '.': return true;
    default: return false;
  }
}

LRESULT Message(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  EditFieldState* s = State(w);
  WNDPROC previous = s ? s->previous : nullptr;
  // Without state there is no original procedure to call, so the default one handles the message.
  if (!previous) return DefWindowProcA(w, msg, wp, lp);
  switch (msg) {
    case WM_CHAR:
      if (!Accepted(wp)) return 0;
      break;
    case WM_KEYUP:
      // The parent hears of Return first, and then the edit control still gets the key itself.
      if (wp == VK_RETURN) SendMessageA(GetParent(w), WM_KEYUP, wp, lp);
      break;
    case WM_KILLFOCUS: {
      // The edit control finishes losing the focus before the parent is told to commit, so the
      // parent's handler sees it in its final state.
      LRESULT r = CallWindowProcA(previous, w, msg, wp, lp);
      SendMessageA(GetParent(w), WM_COMMAND,
                   MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(w)), kCommit),
                   reinterpret_cast<LPARAM>(w));
      return r;
    }
    case WM_DESTROY:
      // WM_SETFONT does not hand the font over to the control, so the field has to delete it.
      if (s->font) DeleteObject(s->font);
      s->font = nullptr;
      break;
    // This is the window's last message, so the state can go. The original procedure runs first,
    // and the pointer is cleared before the delete so that State cannot return freed memory.
    case WM_NCDESTROY: {
      LRESULT r = CallWindowProcA(previous, w, msg, wp, lp);
      SetWindowLongPtrA(w, GWLP_USERDATA, 0);
      delete s;
      return r;
    }
    default: break;
  }
  return CallWindowProcA(previous, w, msg, wp, lp);
}

LRESULT CALLBACK SubclassProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(w, 0, [&] { return Message(w, msg, wp, lp); });
}

}  // namespace

// Nothing to register: the system supplies the "edit" class, and Create subclasses each window
// separately.
void Register() {}

HWND Create(HWND parent, const char* text, int x, int y, int width, int height, int fontSize,
            int id) {
  // The unique_ptr frees the state if the window cannot be created. After release() the window
  // owns it until WM_NCDESTROY.
  auto state = std::make_unique<EditFieldState>();
  HWND w = CreateControl(WS_EX_CLIENTEDGE, "edit", text ? text : "",
                         WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, x, y, width, height, parent, id);
  if (!w) return nullptr;
  state->font = MakeFont("MS Sans Serif", fontSize, 0);
  // The order matters: the original procedure is saved before it is replaced, and the state is
  // attached before SubclassProc is installed, so its first message already finds both.
  state->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(w, GWLP_WNDPROC));
  HFONT font = state->font;
  SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.release()));
  SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc));
  SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // The limit of 10 characters applies to what the user enters, not to text set by SetWindowText.
  SendMessageA(w, EM_LIMITTEXT, 10, 0);
  return w;
}

void SetText(HWND window, const char* text) { SetWindowTextA(window, text ? text : ""); }

std::string GetText(HWND window) { return WindowText(window, 19); }

void Clear(HWND window, double& value) {
  SetText(window, "");
  // NaN stands for an empty field and compares unequal even to itself, so it has to be tested with
  // isnan.
  value = std::nan("");
}

void ClearInt(HWND window, int32_t& value) {
  // Text and value differ here: the field shows 0 while the variable becomes -1.
  SetText(window, "0");
  value = -1;
}

EditFieldState* State(HWND window) { return UserData<EditFieldState>(window); }

}  // namespace vx::ui::CEditField
