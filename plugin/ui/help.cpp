/*
 * Supplies the version label and opens the HTML help page through the shell, trying two folders
 * beneath the running executable's directory.
 */
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "dialogs.h"

namespace vx::ui {

std::string GetVersionLabel() { return "3.0"; }

void ShowHelp(HWND window) {
  char path[1001] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, 1000);
  // n is 1000 when the path was cut and 0 on failure, which leaves folder empty.
  std::string folder(path, n < 1000 ? n : 1000);
  size_t slash = folder.rfind('\\');
  if (slash != std::string::npos) folder.resize(slash);
  std::string first = folder + "\\Plug-ins\\File Formats\\vx_help\\index.html";
  auto answer = reinterpret_cast<INT_PTR>(
      ShellExecuteA(window, "open", first.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (answer < 32) {
    std::string second = folder + "\\Plug-ins\\Adobe Photoshop Only\\File Formats\\vx_help\\index.html";
    ShellExecuteA(window, "open", second.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

}  // namespace vx::ui
