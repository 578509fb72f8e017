// Stand-ins until the dialogs exist: a path that wants a dialog fails with a
// clear error rather than going on without one.
#include "Dialogs.h"

#include "CException.h"

namespace {
constexpr int32_t kLineNoAboutBox = 901;
constexpr int32_t kLineNoReadDialog = 902;
constexpr int32_t kLineNoSaveDialog = 903;
}  // namespace

void ShowAboutBox() { RaiseError(kErrUnsupported, unit::kInterface, kLineNoAboutBox); }

int RunReadDialog(ReadOptions*, OpenImageInfo*, const PluginGlobals&) {
  RaiseError(kErrUnsupported, unit::kInterface, kLineNoReadDialog);
}

int RunSaveDialog(uint32_t*) { RaiseError(kErrUnsupported, unit::kInterface, kLineNoSaveDialog); }
