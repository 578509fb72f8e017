// Small helpers shared by the control classes.
#pragma once

#include <windows.h>

#include <string>

namespace vx::ui {

// Registers a window class of the plug-in's module once per process: the
// flag is set after the first attempt whatever its result.
void RegisterControlClass(bool& registered, const char* name, WNDPROC proc, HBRUSH background);

// A child control of the plug-in's module, WS_CHILD | WS_VISIBLE.
HWND CreateControl(DWORD exStyle, const char* className, const char* text, DWORD extraStyle,
                   int x, int y, int width, int height, HWND parent, int id);

// The press-tracking inside test: 1 <= x < width and 1 <= y < height, the
// position read as two unsigned 16-bit values.
bool InsideClient(HWND window, LPARAM position);

// WM_COMMAND (the window's id, lParam) to its parent.
void NotifyParent(HWND window, LPARAM lParam = 0);

// The window's text, at most `limit` characters.
std::string WindowText(HWND window, int limit);

// Invalidates with erase the parent's area under `window`, has the parent
// erase it at once and invalidates the window itself.
void InvalidateUnder(HWND window);

template <typename T>
T* UserData(HWND window) {
  return reinterpret_cast<T*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

}  // namespace vx::ui
