// The open-options dialog's stored unit choices and check boxes: thirteen
// popup selections and two box states as DWORD values under the plug-in's
// registry key. Written under the current user; read from the user's key
// when it holds version 1, else from the machine-wide key under the same
// rule, else the defaults apply.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vx::ui {

inline constexpr char kReadPrefsKey[] = "Software\\Corvala Group\\Verdalux Pravell";

// The popups and boxes the values belong to, in the order they are stored.
struct ReadPrefEntry {
  const char* name;
  int control;
  uint32_t defaultItem;  // 0 for the check boxes
};
inline constexpr ReadPrefEntry kReadPrefUnits[] = {
    {"ReadOIWidthUnits", 412, 8193},     {"ReadOIHeightUnits", 413, 8193},
    {"ReadOIResUnits", 414, 8705},       {"ReadCTWidthUnits", 506, 8193},
    {"ReadCTHeightUnits", 507, 8193},    {"ReadCTLeftUnits", 517, 8193},
    {"ReadCTRightUnits", 518, 8193},     {"ReadCTTopUnits", 519, 8193},
    {"ReadCTBottomUnits", 520, 8193},    {"ReadSTWidthUnits", 606, 8449},
    {"ReadSTHeightUnits", 607, 8449},    {"ReadSTFileSizeUnits", 622, 9473},
    {"ReadSTResUnits", 624, 8705},
};
inline constexpr int kConstrainPropBox = 608;
inline constexpr int kSaveScriptParamsBox = 303;

// Selects every popup's stored unit (or its default) and sets boxes 608 and
// 303; each selection and check reaches the dialog as a command.
void LoadReadPrefs(HWND dialog);
// Stores every popup's selection and the two boxes' states. Registry
// failures are silent.
void SaveReadPrefs(HWND dialog);

}  // namespace vx::ui
