// What the dialogs and controls take from the plug-in's frame: the module
// whose resources and window classes they use, and the host's main window.
#pragma once

#include <windows.h>

namespace vx::ui {

// The plug-in's own module: dialog templates, bitmaps, menus and strings are
// loaded from it and the window classes are registered with it.
HINSTANCE ModuleInstance();
// The host's main window named by the parameter block's platform data, or
// null when there is no call in progress or the host gives none.
HWND HostPlatformWindow();

}  // namespace vx::ui

#include <exception>
#include <utility>

namespace vx::ui {

// Runs one message handler of a window procedure; an exception is caught
// here, so that none passes into Windows.
template <typename Handler>
LRESULT CallGuarded(HWND, LRESULT failed, Handler&& handler) noexcept {
  try {
    return std::forward<Handler>(handler)();
  } catch (...) {
    return failed;
  }
}

}  // namespace vx::ui
