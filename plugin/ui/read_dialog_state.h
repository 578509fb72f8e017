// The state of one run of the open-options dialog, read and changed by its
// handlers and its thumbnail views.
#pragma once

#include <windows.h>

#include <cstdint>

#include "PluginGlobals.h"
#include "SizingModel.h"

namespace vx::ui {

// The quantities (crop, scales, resolution, file size, colour mode) are the
// sizing model's.
struct ReadDlgState : SizingState {
  ReadOptions* options = nullptr;
  OpenImageInfo* info = nullptr;
  const PluginGlobals* globals = nullptr;  // the file's bytes in memory and its kind
  uint8_t showOffsets = 0;
  uint8_t cropView = 1;
  // Shows the crop and output fields again after the crop view moved the
  // crop (the dialog's; none: nothing to show).
  void (*cropDragged)(HWND dialog) = nullptr;
};

}  // namespace vx::ui
