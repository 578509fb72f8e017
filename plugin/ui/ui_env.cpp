#include "ui_env.h"

namespace vx::ui {

HINSTANCE ModuleInstance() { return GetModuleHandleA(nullptr); }

HWND HostPlatformWindow() { return nullptr; }

}  // namespace vx::ui
