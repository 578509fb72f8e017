// The plug-in's modal dialogs: the about box, the message box through which
// every message reaches the user, and the save-options dialog.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace vx::ui {

// Each runs modally through the frame's RunModalDialog and returns the
// dialog's result (-1 when it cannot be shown: no display, no template); an
// exception raised by its procedures is rethrown once it has ended.

// Shows the about box over the host's window of class "Photoshop"; a click
// anywhere closes it with 1.
INT_PTR ShowAboutBox();

// Shows `text` in the message box until its OK button is clicked (result 1).
INT_PTR RunMessageDialog(const std::string& text);

// Asks for the encode method: `key` is `vx2p` (lossless) or anything else
// (visually lossless) on entry; OK stores `vx2p` or `vx2w` and gives 2,
// Cancel gives 1 and leaves the key alone.
INT_PTR ShowSaveDialog(uint32_t* key);

// The version text the options dialogs show.
std::string GetVersionLabel();

// Opens the help page beside the host's executable with the shell.
void ShowHelp(HWND window);

// The options dialog this module shows now (open or save), or null.
HWND CurrentOptionsDialog();

// Ids of the save dialog's controls, for tests and scripted runs.
enum SaveDialogIds : int {
  kSaveOk = 200,
  kSaveCancel = 201,
  kSaveLossless = 202,
  kSaveVisuallyLossless = 203,
  kSaveEncodingLabel = 205,
  kSaveDescription = 206,
  kSaveHelp = 208,
  kSaveVersion = 209,
};
inline constexpr int kMessageOk = 200;
inline constexpr int kMessageText = 201;
inline constexpr int kAboutText = 600;

}  // namespace vx::ui
