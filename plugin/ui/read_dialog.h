// The open-options dialog: the user chooses a crop of the stored image and
// the output's size, resolution, colour mode, palette and scale method.
#pragma once

#include <windows.h>

#include "PluginGlobals.h"

namespace vx::ui {

// Runs the dialog on options and info (edited in place by OK; the scale
// method, the palette path and the save-scripting flag at once), with the
// persistent block's copy that holds the file's bytes. 2 after OK, 1 after
// Cancel, -1 when it cannot be shown; an exception raised by its procedures
// is rethrown once it has ended.
INT_PTR ShowReadDialog(ReadOptions* options, OpenImageInfo* info, const PluginGlobals* globals);

// Control ids, for tests and scripted runs.
namespace readdlg {
enum : int {
  kOk = 300,
  kCancel = 301,
  kSaveScriptParams = 303,
  kHelp = 304,
  kFileNameText = 305,
  kVersionText = 306,
  kCropTab = 307,
  kPreviewTab = 308,
  kFileWidthText = 407,
  kFileHeightText = 408,
  kFileResText = 409,
  kFileModeText = 410,
  kFileSizeText = 411,
  kFileWidthUnits = 412,
  kFileHeightUnits = 413,
  kFileResUnits = 414,
  kCropWidthUnits = 506,
  kCropHeightUnits = 507,
  kResetCrop = 508,
  kCropLeftUnits = 517,
  kCropRightUnits = 518,
  kCropTopUnits = 519,
  kCropBottomUnits = 520,
  kToggleOffsets = 521,
  kOutputWidthUnits = 606,
  kOutputHeightUnits = 607,
  kConstrainProp = 608,
  kScaleHigh = 611,
  kScaleGood = 612,
  kScaleLow = 613,
  kPropChain = 614,
  kColorModePopup = 619,
  kPalettePopup = 620,
  kFileSizeUnits = 622,
  kResolutionUnits = 624,
  kConstrainDims = 625,
  kDimsChain = 626,
  kResetOutput = 627,
};
}  // namespace readdlg

}  // namespace vx::ui
