/*
 * Answers from the plug-in frame's global functions, except that a module set by tests takes the
 * place of the frame's.
 */
#include "ui_env.h"

#include "EntryPoint.h"
#include "Message.h"

namespace vx::ui {

namespace {
HINSTANCE gTestModule = nullptr;
}  // namespace

HINSTANCE ModuleInstance() {
  if (gTestModule) return gTestModule;
  return static_cast<HINSTANCE>(::ModuleInstance());
}

void UseModuleForTests(HINSTANCE module) { gTestModule = module; }

HWND HostPlatformWindow() { return ::HostMainWindow(); }

}  // namespace vx::ui
