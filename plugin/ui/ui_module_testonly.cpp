// The tests carry the dialogs' resources in their own program: it is the
// module the controls and dialogs load them from.
#include "ui_env.h"

namespace {
const bool kModuleSet = [] {
  vx::ui::UseModuleForTests(GetModuleHandleA(nullptr));
  return true;
}();
}  // namespace
