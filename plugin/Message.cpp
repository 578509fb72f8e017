/*
 * Tracks the one open-options dialog and finds a window to own the plug-in's dialogs.
 * SetOpenOptionsDialog must be kept in step with the dialog's life, since EndOpenOptionsDialog
 * acts on the stored handle.
 */
#include "Message.h"

#include "EntryPoint.h"
#include "dialogs.h"

namespace {

HWND g_openOptionsDialog = nullptr;

struct FindClassInProcess {
  const char* className;
  HWND found;
};

// Returning FALSE stops the enumeration at the first match; TRUE moves to the next window.
BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<FindClassInProcess*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char name[64];
  if (pid == GetCurrentProcessId() && GetClassNameA(hwnd, name, sizeof name) &&
      lstrcmpA(name, f->className) == 0) {
    f->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void SetOpenOptionsDialog(HWND dialog) { g_openOptionsDialog = dialog; }

HWND OpenOptionsDialog() { return g_openOptionsDialog; }

void EndOpenOptionsDialog() {
  // IsWindow guards against a stored handle whose window is already gone.
  if (g_openOptionsDialog && IsWindow(g_openOptionsDialog)) EndDialog(g_openOptionsDialog, 0);
}

HWND HostMainWindow() {
  if (HostParams && HostParams->platformData) {
    HWND hwnd = reinterpret_cast<HWND>(HostParams->platformData->hwnd);
    if (hwnd && IsWindow(hwnd)) return hwnd;
  }
  // Only a window of this process: another program's window must not own ours.
  FindClassInProcess f{"Photoshop", nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

void ShowMessage(const std::string& text) { vx::ui::RunMessageDialog(text); }
