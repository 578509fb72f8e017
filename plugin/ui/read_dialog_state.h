// The state of one run of the open-options dialog, read and changed by its
// handlers and its thumbnail views.
#pragma once

#include <windows.h>

#include <cstdint>

#include "PluginGlobals.h"

namespace vx::ui {

struct ReadDlgState {
  ReadOptions* options = nullptr;
  OpenImageInfo* info = nullptr;
  PluginGlobals* globals = nullptr;  // the file's bytes in memory and its kind
  double cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;  // stored image pixels
  double scaleX = 0, scaleY = 0;  // output pixels per stored pixel
  double resolution = 0;          // output pixels per inch
  int32_t fileSize = -1;          // uncompressed output bytes, -1 unknown
  uint32_t colorMode = 0;         // output colour-mode key
  uint8_t showOffsets = 0;
  uint8_t cropView = 1;
  // Shows the crop and output fields again after the crop view moved the
  // crop (the dialog's; none: nothing to show).
  void (*cropDragged)(HWND dialog) = nullptr;
};

}  // namespace vx::ui
