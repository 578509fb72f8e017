// The dialogs as the format handlers call them: only OK goes on, Cancel is
// the silent cancel, and a dialog that could not run (no display, a failed
// template) is reported and fails the selector; it is never taken as OK.
#include "Dialogs.h"

#include "CException.h"
#include "dialogs.h"
#include "read_dialog.h"

namespace {
constexpr int32_t kLineNoReadDialog = 902;
constexpr int32_t kLineSaveCancel = 75;
constexpr int32_t kLineAboutFailed = 904;
constexpr int32_t kLineSaveFailed = 905;
constexpr INT_PTR kDialogOK = 2, kDialogCancel = 1;
}  // namespace

void ShowAboutBox() {
  // A click closes the box with 1.
  if (vx::ui::ShowAboutBox() != 1) RaiseError(kErrDialog, unit::kInterface, kLineAboutFailed);
}

int RunReadDialog(ReadOptions* options, OpenImageInfo* info, const PluginGlobals& globalsCopy) {
  INT_PTR r = vx::ui::ShowReadDialog(options, info, &globalsCopy);
  if (r == kDialogOK || r == kDialogCancel) return static_cast<int>(r);
  RaiseError(kErrDialog, unit::kInterface, kLineNoReadDialog);
}

int RunSaveDialog(uint32_t* encodeMethod) {
  INT_PTR r = vx::ui::ShowSaveDialog(encodeMethod);
  if (r == kDialogOK) return 2;
  if (r == kDialogCancel) ThrowSilently(kErrUserCanceled, unit::kInterface, kLineSaveCancel);
  RaiseError(kErrDialog, unit::kInterface, kLineSaveFailed);
}
