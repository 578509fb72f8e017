// What the dialogs and controls take from the plug-in's frame: the module
// whose resources and window classes they use, the host's main window, and
// the guard that keeps exceptions out of Windows (CallbackGuard.h).
#pragma once

#include <windows.h>

#include "CallbackGuard.h"

namespace vx::ui {

// The plug-in's own module: dialog templates, bitmaps, menus and strings are
// loaded from it and the window classes are registered with it.
HINSTANCE ModuleInstance();
// Tests that carry the resources in their own program use it as the module.
void UseModuleForTests(HINSTANCE module);
// The host's main window for owning and centring dialogs, or null.
HWND HostPlatformWindow();

// Runs one message handler of a window procedure through the frame's guard:
// an exception is kept for the code that runs the modal loop, which ends, and
// `failed` is returned to Windows.
template <typename Handler>
LRESULT CallGuarded(HWND, LRESULT failed, Handler&& handler) noexcept {
  return Guarded<LRESULT>(failed, std::forward<Handler>(handler));
}

}  // namespace vx::ui
