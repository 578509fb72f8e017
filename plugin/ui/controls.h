// The owner-drawn controls of the plug-in's dialogs. Each class keeps its
// per-window state in the window's user-data word, paints no background of
// its own and reports to its parent with WM_COMMAND.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "draw.h"

namespace vx::ui {

// Check box: WM_COMMAND (id, 0) after a completed click and every BM_SETCHECK.
namespace CCheckBox {
enum State : LONG_PTR {
  kChecked = 500,
  kUnchecked = 501,
  kCheckedPressed = 502,
  kUncheckedPressed = 503,
  kCheckedDisabled = 504,
  kUncheckedDisabled = 505,
};
void Register();
HWND Create(HWND parent, const char* text, int x, int y, int width, int height, int id);
void Enable(HWND window);   // the caller repaints
void Disable(HWND window);  // the caller repaints
}  // namespace CCheckBox

// Radio button: WM_COMMAND (id, 0) after a completed click, which leaves it
// checked; BM_SETCHECK does not notify. Unchecking the others is the parent's.
namespace CRadioButton {
enum State : LONG_PTR {
  kChecked = 400,
  kUnchecked = 401,
  kCheckedPressed = 402,
  kUncheckedPressed = 403,
};
void Register();
HWND Create(HWND parent, const char* text, int x, int y, int width, int height, int id);
}  // namespace CRadioButton

// Popup menu over one submenu of a menu resource whose items carry the ids
// 8193 + 256 x (menu id - 4096) + position. WM_COMMAND (id, item id) each
// time its label is set, the first selection at creation included.
struct PopupMenuState {
  HMENU submenu = nullptr;
  HMENU menu = nullptr;
  UINT arrowLook = 0;
  uint32_t currentItem = 0;
  char currentText[256] = {};
  uint32_t menuId = 0;
  uint8_t enabled = 1;
};
namespace CPopupMenu {
inline constexpr int kArrowId = 101;
void Register();
// Returns the arrow child; its parent is the popup window of id `id`.
HWND Create(HWND parent, int x, int y, int width, int height, uint32_t menuId, int id);
bool IsValidItem(HWND popup, uint32_t item);
void SelectItem(HWND popup, uint32_t item);
uint32_t GetSelectedId(HWND popup);
void Disable(HWND popup);
void Enable(HWND popup);
// Renames a menu item; the label shown stays as it is.
void RenameItem(HWND popup, uint32_t item, const char* text);
// The label for `text` in a popup where `fits` characters fit.
std::string FitLabel(const std::string& text, int fits);
}  // namespace CPopupMenu

struct StaticTextStyle {
  uint32_t fontSize = 0;
  uint32_t formatFlags = 0;
  HFONT font = nullptr;  // the caller's, or none: a bold "MS Sans Serif" per paint
  int32_t unitIndex = 0;
};
namespace CStaticText {
void Register();
HWND Create(HWND parent, int x, int y, int width, int height, uint32_t fontSize, int id,
            uint32_t formatFlags);
HWND CreateWithText(HWND parent, const char* text, int x, int y, int width, int height,
                    uint32_t fontSize, int id, uint32_t formatFlags);
void SetText(HWND window, const char* text);
void SetTextAndStyle(HWND window, const char* text, uint32_t fontSize, uint32_t formatFlags);
void SetFont(HWND window, HFONT font);
StaticTextStyle* Style(HWND window);
}  // namespace CStaticText

namespace CChainPict {
void Register();
HWND Create(HWND parent, int x, int y, int width, int height, int id);
void SetState(HWND window, bool on);
bool GetState(HWND window);
}  // namespace CChainPict

// A standard edit control, subclassed: it drops characters that cannot be
// part of a number and commits (WM_COMMAND id | 0x401 << 16, window) when it
// loses the focus.
struct EditFieldState {
  WNDPROC previous = nullptr;
  int32_t unitIndex = 0;
  HFONT font = nullptr;  // made at creation, deleted with the window
};
namespace CEditField {
inline constexpr WORD kCommit = 0x401;
void Register();
HWND Create(HWND parent, const char* text, int x, int y, int width, int height, int fontSize,
            int id);
void SetText(HWND window, const char* text);
// At most 19 characters of the field's text.
std::string GetText(HWND window);
void Clear(HWND window, double& value);    // "" and NaN
void ClearInt(HWND window, int32_t& value);  // "0" and -1
EditFieldState* State(HWND window);
}  // namespace CEditField

}  // namespace vx::ui
