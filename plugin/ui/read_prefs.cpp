/*
 * Copies the dialog's unit popups and check boxes to and from the registry, one DWORD per control.
 * Loading settles on a single key, the user's before the machine's, by its version, then checks
 * each popup value against the popup that is to show it, so a bad value costs only that popup its
 * stored choice. Saving writes the version that loading looks for, along with the values.
 */
#include "read_prefs.h"

#include "controls.h"

namespace vx::ui {

namespace {

constexpr DWORD kPrefVersion = 1;
constexpr DWORD kNumEntries = 18;

// `value` counts only when this returns true; a failed read may already have changed it.
bool ReadDword(HKEY key, const char* name, DWORD* value) {
  DWORD type = 0, size = sizeof *value;
  return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
             ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof *value;
}

// The key under `root` when it opens and holds version 1, else null.
HKEY OpenCurrentPrefs(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kReadPrefsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  DWORD version = 0;
  // A key that opens but is refused is closed here; one that is returned is the caller's to close.
  if (!ReadDword(key, "PrefVer", &version) || version != kPrefVersion) {
    RegCloseKey(key);
    return nullptr;
  }
  return key;
}

// A stored id must name an item of the popup's own menu, not merely a position.
bool BelongsTo(HWND popup, DWORD item) {
  auto* state = reinterpret_cast<PopupMenuState*>(GetWindowLongPtrA(popup, GWLP_USERDATA));
  // Ids below 8193 would wrap in the unsigned subtraction that follows.
  if (!state || item < 8193) return false;
  // Each menu has a block of 256 ids: 9475 gives 1282 / 256 = 5, which fits menu 4101 alone. 8200
  // gives 0 and passes for menu 4096, so IsValidItem must still decide whether the item exists.
  return (item - 8193) / 256 == state->menuId - 4096 && CPopupMenu::IsValidItem(popup, item);
}

void WriteDword(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace

void LoadReadPrefs(HWND dialog) {
  HKEY key = OpenCurrentPrefs(HKEY_CURRENT_USER);
  if (!key) key = OpenCurrentPrefs(HKEY_LOCAL_MACHINE);
  for (const ReadPrefEntry& e : kReadPrefUnits) {
    HWND popup = GetDlgItem(dialog, e.control);
    if (!popup) continue;
    DWORD item = 0;
    bool accepted = key && ReadDword(key, e.name, &item) && BelongsTo(popup, item);
    CPopupMenu::SelectItem(popup, accepted ? item : e.defaultItem);
  }
  DWORD check = 0;
  HWND constrain = GetDlgItem(dialog, kConstrainPropBox);
  if (constrain) {
    bool read = key && ReadDword(key, "ReadSTConstrainProp", &check);
    SendMessageA(constrain, BM_SETCHECK, read ? (check ? BST_CHECKED : BST_UNCHECKED) : BST_CHECKED,
                 0);
  }
  HWND script = GetDlgItem(dialog, kSaveScriptParamsBox);
  // Without a stored value this box keeps its present state, whereas the constrain box is then
  // checked.
  if (script && key && ReadDword(key, "ReadSaveScriptParams", &check))
    SendMessageA(script, BM_SETCHECK, check ? BST_CHECKED : BST_UNCHECKED, 0);
  if (key) RegCloseKey(key);
}

void SaveReadPrefs(HWND dialog) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kReadPrefsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  WriteDword(key, "PrefVer", kPrefVersion);
  WriteDword(key, "NumEntries", kNumEntries);
  for (const ReadPrefEntry& e : kReadPrefUnits) {
    HWND popup = GetDlgItem(dialog, e.control);
    // A control the dialog lacks leaves its earlier stored value in place.
    if (popup) WriteDword(key, e.name, CPopupMenu::GetSelectedId(popup));
  }
  HWND constrain = GetDlgItem(dialog, kConstrainPropBox);
  HWND script = GetDlgItem(dialog, kSaveScriptParamsBox);
  if (constrain)
    WriteDword(key, "ReadSTConstrainProp",
               static_cast<DWORD>(SendMessageA(constrain, BM_GETCHECK, 0, 0)));
  if (script)
    WriteDword(key, "ReadSaveScriptParams",
               static_cast<DWORD>(SendMessageA(script, BM_GETCHECK, 0, 0)));
  RegCloseKey(key);
}

}  // namespace vx::ui
