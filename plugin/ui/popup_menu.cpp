// "Corvala Popup Menu" and its "Corvala Down Arrow Button" child.
#include <algorithm>
#include <cstring>
#include <memory>

#include "control_util.h"
#include "controls.h"
#include "gdi_holders.h"
#include "ui_env.h"

namespace vx::ui::CPopupMenu {

namespace {

constexpr char kPopupClass[] = "Corvala Popup Menu";
constexpr char kArrowClass[] = "Corvala Down Arrow Button";
bool gPopupRegistered = false;
bool gArrowRegistered = false;

PopupMenuState* StateOfPopup(HWND popup) { return UserData<PopupMenuState>(popup); }
// The arrow holds no state of its own and reads its parent's, so the popup's user data must be set
// before the arrow is created.
PopupMenuState* StateOfArrow(HWND arrow) { return StateOfPopup(GetParent(arrow)); }
HWND ArrowOf(HWND popup) { return GetDlgItem(popup, kArrowId); }

// The item id's low byte minus one is its position in the submenu.
int PositionOf(uint32_t item) { return static_cast<int>(item & 0xFF) - 1; }

// out must have room for 256 characters. It is left empty when there is no submenu or no such
// item.
void ReadItemText(const PopupMenuState& s, UINT item, UINT by, char* out) {
  out[0] = '\0';
  if (s.submenu) GetMenuStringA(s.submenu, item, out, 256, by);
}

// --- the arrow ---

void ArrowOnCreate(HWND arrow) {
  PopupMenuState* s = StateOfArrow(arrow);
  if (!s) return;
  s->menu = LoadMenuA(ModuleInstance(), MAKEINTRESOURCEA(s->menuId & 0xFFFF));
  s->submenu = s->menu ? GetSubMenu(s->menu, 0) : nullptr;
  // The id of the menu's first item. Menu ids one apart start 256 apart: 4099 gives 4099 + 255 * 3
  // + 4097 = 8961, and 4100 gives 9217. The low byte is then 1, which PositionOf turns into
  // position 0.
  s->currentItem = s->menuId + 255 * (s->menuId & 0xFF) + 4097;
  // Selecting the first item takes the same path as a user's choice, so its check mark and caption
  // are set and the parent is notified during creation.
  SendMessageA(arrow, WM_COMMAND, s->currentItem, 0);
}

// Both a pick from the tracked menu and SelectItem end here, which keeps the check mark,
// currentItem and caption in step. The old item is unchecked before currentItem is overwritten,
// since its id is needed for that.
void ArrowOnCommand(HWND arrow, WPARAM wp) {
  PopupMenuState* s = StateOfArrow(arrow);
  if (!s) return;
  if (s->submenu) CheckMenuItem(s->submenu, s->currentItem, MF_BYCOMMAND | MF_UNCHECKED);
  s->currentItem = LOWORD(wp);
  ReadItemText(*s, s->currentItem, MF_BYCOMMAND, s->currentText);
  if (s->submenu) CheckMenuItem(s->submenu, s->currentItem, MF_BYCOMMAND | MF_CHECKED);
  HWND popup = GetParent(arrow);
  SetWindowTextA(popup, s->currentText);  // the popup notifies its parent
  InvalidateRect(popup, nullptr, TRUE);
}

void ArrowOnPaint(HWND arrow) {
  PaintScope paint(arrow);
  PopupMenuState* s = StateOfArrow(arrow);
  RECT r{};
  GetClientRect(arrow, &r);
  UINT look = DFCS_SCROLLCOMBOBOX;
  if (s) look |= s->enabled ? s->arrowLook : DFCS_INACTIVE;
  DrawFrameControl(paint.Dc(), &r, DFC_SCROLL, look);
}

void ArrowOnButtonDown(HWND arrow) {
  PopupMenuState* s = StateOfArrow(arrow);
  if (!s || !s->enabled) return;
  s->arrowLook = DFCS_PUSHED;
  InvalidateRect(arrow, nullptr, TRUE);
  RECT r{};
  GetWindowRect(GetParent(arrow), &r);
  // Blocks until the menu closes, so the arrow is drawn pushed for just that long. A chosen item
  // reaches the arrow as WM_COMMAND.
  if (s->submenu) TrackPopupMenu(s->submenu, 0, r.left, r.bottom, 0, arrow, nullptr);
  s->arrowLook = 0;
  InvalidateRect(arrow, nullptr, TRUE);
}

LRESULT ArrowMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: ArrowOnCreate(w); break;
    case WM_COMMAND: ArrowOnCommand(w, wp); break;
    case WM_PAINT: ArrowOnPaint(w); break;
    case WM_LBUTTONDOWN: ArrowOnButtonDown(w); break;
    default: break;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

LRESULT CALLBACK ArrowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(w, 0, [&] { return ArrowMessage(w, msg, wp, lp); });
}

// --- the popup ---

void PopupOnPaint(HWND popup) {
  PaintScope paint(popup);
  PopupMenuState* s = StateOfPopup(popup);
  RECT client{};
  GetClientRect(popup, &client);
  DrawEdge(paint.Dc(), &client, EDGE_SUNKEN, BF_RECT);
  // A disabled popup shows NA in place of its caption; the selection itself is kept.
  std::string label = "NA";
  if (!s || s->enabled) {
    std::string text = WindowText(popup, 255);
    int fits = 0;
    SIZE extent{};
    GetTextExtentExPointA(paint.Dc(), text.c_str(), static_cast<int>(text.size()),
                          std::max<LONG>(0, client.right - 15), &fits, nullptr, &extent);
    label = FitLabel(text, fits);
  }
  RECT r = client;
  OffsetRect(&r, 5, 1);
  DrawPlainText(popup, paint.Get(), r, 10, label.c_str());
}

LRESULT PopupMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: PopupOnPaint(w); break;
    case WM_SETTEXT:
      // currentItem must already hold the new choice when the caption changes, because it is what
      // the parent is told.
      if (PopupMenuState* s = StateOfPopup(w)) NotifyParent(w, s->currentItem);
      break;
    case WM_LBUTTONDOWN:
      SendMessageA(ArrowOf(w), WM_LBUTTONDOWN, wp, lp);
      break;
    case WM_DESTROY:
      // The arrow is destroyed between WM_DESTROY and WM_NCDESTROY and can still look up this
      // state. So the menu goes now, its pointers are nulled, and the state is deleted at the
      // later message. Destroying the menu takes its submenu along.
      if (PopupMenuState* s = StateOfPopup(w)) {
        if (s->menu) DestroyMenu(s->menu);
        s->menu = nullptr;
        s->submenu = nullptr;
      }
      break;
    case WM_NCDESTROY:
      delete StateOfPopup(w);
      SetWindowLongPtrA(w, GWLP_USERDATA, 0);
      break;
    default: break;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

LRESULT CALLBACK PopupProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(w, 0, [&] { return PopupMessage(w, msg, wp, lp); });
}

void Invalidate(HWND popup) {
  RedrawWindow(popup, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

}  // namespace

std::string FitLabel(const std::string& text, int fits) {
  int length = static_cast<int>(text.size());
  if (fits < 0) fits = 0;
  if (fits >= length) return text;
  // Too few characters fit for the dots: show what fits.
  if (fits < 3) return text.substr(0, static_cast<size_t>(fits));
  // With "Grayscale" and fits = 5 the cut is "Graysc" and the result "Gra...", one character more
  // than fits. As fits is at least 3 here, the cut has four or more characters and the replacement
  // stays within it.
  std::string cut = text.substr(0, static_cast<size_t>(fits) + 1);
  cut.replace(cut.size() - 3, 3, "...");
  return cut;
}

void Register() {
  static HBRUSH background = CreateSolidBrush(RGB(228, 228, 228));
  RegisterControlClass(gPopupRegistered, kPopupClass, PopupProc, background);
  RegisterControlClass(gArrowRegistered, kArrowClass, ArrowProc, nullptr);
}

// Returns the arrow's window, not the popup's; a caller that needs the popup looks it up by id.
HWND Create(HWND parent, int x, int y, int width, int height, uint32_t menuId, int id) {
  auto state = std::make_unique<PopupMenuState>();
  state->menuId = menuId;
  HWND popup = CreateControl(WS_EX_TRANSPARENT, kPopupClass, "", 0, x, y, width, height, parent,
                             id);
  if (!popup) return nullptr;
  // The window owns the state from here and deletes it in WM_NCDESTROY.
  SetWindowLongPtrA(popup, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.release()));
  return CreateControl(0, kArrowClass, "", 0, width - 17, 2, 15, height - 4, popup, kArrowId);
}

// Looks at the low byte alone: 9217 (0x2401) means position 0, while a low byte of 0 gives -1 and
// is refused. Separators and entries that open a further submenu are not valid choices.
bool IsValidItem(HWND popup, uint32_t item) {
  PopupMenuState* s = StateOfPopup(popup);
  int pos = PositionOf(item);
  if (!s || !s->submenu || pos < 0) return false;
  MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_SUBMENU;
  if (!GetMenuItemInfoA(s->submenu, static_cast<UINT>(pos), TRUE, &info)) return false;
  return !info.hSubMenu && !(info.fType & MFT_SEPARATOR);
}

// The parent is notified as for a user's choice, so a handler that calls this is entered again. It
// works on a disabled popup too.
void SelectItem(HWND popup, uint32_t item) {
  PopupMenuState* s = StateOfPopup(popup);
  if (!s) return;
  int pos = PositionOf(item);
  if (pos >= 0) ReadItemText(*s, static_cast<UINT>(pos), MF_BYPOSITION, s->currentText);
  SendMessageA(ArrowOf(popup), WM_COMMAND, item, 0);
}

uint32_t GetSelectedId(HWND popup) {
  PopupMenuState* s = StateOfPopup(popup);
  return s ? s->currentItem : 0;
}

void Disable(HWND popup) {
  if (PopupMenuState* s = StateOfPopup(popup)) s->enabled = 0;
  Invalidate(popup);
}

void Enable(HWND popup) {
  if (PopupMenuState* s = StateOfPopup(popup)) s->enabled = 1;
  Invalidate(popup);
}

// The item keeps its id, so a selection of it still holds.
void RenameItem(HWND popup, uint32_t item, const char* text) {
  PopupMenuState* s = StateOfPopup(popup);
  if (!s || !s->submenu) return;
  ModifyMenuA(s->submenu, item, MF_BYCOMMAND | MF_STRING, item, text);
  if (item == s->currentItem) ReadItemText(*s, item, MF_BYCOMMAND, s->currentText);
  Invalidate(popup);
}

}  // namespace vx::ui::CPopupMenu
