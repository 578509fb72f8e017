// "Corvala Static Text": bold shadowed text, its style in the user-data word.
#include <memory>

#include "control_util.h"
#include "controls.h"
#include "gdi_holders.h"
#include "ui_env.h"

namespace vx::ui::CStaticText {

namespace {

constexpr char kClass[] = "Corvala Static Text";
bool gRegistered = false;

// The text is read again from the window at each paint, so nothing but the look is kept in the
// style. Without a style there is nothing to draw with, and the paint ends early.
void OnPaint(HWND w) {
  PaintScope paint(w);
  StaticTextStyle* style = Style(w);
  if (!style) return;
  std::string text = WindowText(w, 2047);
  RECT r{};
  GetClientRect(w, &r);
  OffsetRect(&r, 1, 0);
  DrawBoldText(w, paint.Get(), r, *style, text.c_str());
}

LRESULT Message(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: OnPaint(w); break;
    // Returning 1 tells Windows the background is done, so nothing is erased behind the text.
    case WM_ERASEBKGND: return 1;
    // WM_NCDESTROY is the last message a window gets, so no later one can need the style. Zeroing
    // the word keeps it from pointing at freed memory.
    case WM_NCDESTROY:
      delete Style(w);
      SetWindowLongPtrA(w, GWLP_USERDATA, 0);
      break;
    default: break;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(w, 0, [&] { return Message(w, msg, wp, lp); });
}

}  // namespace

void Register() { RegisterControlClass(gRegistered, kClass, Proc, nullptr); }

HWND CreateWithText(HWND parent, const char* text, int x, int y, int width, int height,
                    uint32_t fontSize, int id, uint32_t formatFlags) {
  auto style = std::make_unique<StaticTextStyle>();
  style->fontSize = fontSize;
  style->formatFlags = formatFlags;
  // While the window is being created its word is still empty, so messages sent then find no
  // style. The pointer owns the style until the window exists, so a failed creation frees it.
  HWND w = CreateControl(WS_EX_TRANSPARENT, kClass, text ? text : "", 0, x, y, width, height,
                         parent, id);
  if (w) SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(style.release()));
  return w;
}

HWND Create(HWND parent, int x, int y, int width, int height, uint32_t fontSize, int id,
            uint32_t formatFlags) {
  return CreateWithText(parent, "", x, y, width, height, fontSize, id, formatFlags);
}

void SetText(HWND window, const char* text) {
  SetWindowTextA(window, text ? text : "");
  InvalidateUnder(window);
}

// The style is changed before SetText, because the repaint SetText asks for must find the new
// values.
void SetTextAndStyle(HWND window, const char* text, uint32_t fontSize, uint32_t formatFlags) {
  if (StaticTextStyle* style = Style(window)) {
    // A new look without the caller's font; the unit index is the dialog's.
    style->fontSize = fontSize;
    style->formatFlags = formatFlags;
    style->font = nullptr;
  }
  SetText(window, text);
}

void SetFont(HWND window, HFONT font) {
  if (StaticTextStyle* style = Style(window)) style->font = font;
}

StaticTextStyle* Style(HWND window) { return UserData<StaticTextStyle>(window); }

}  // namespace vx::ui::CStaticText
