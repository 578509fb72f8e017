/*
 * Gives the control classes their common window handling, from registration to repaint. A class
 * must be registered before CreateControl can make a window of it. Once running, a control tests
 * the pointer with InsideClient and reports through NotifyParent, which returns only after the
 * parent has handled the message.
 */
#include "control_util.h"

#include "ui_env.h"

namespace vx::ui {

void RegisterControlClass(bool& registered, const char* name, WNDPROC proc, HBRUSH background) {
  if (registered) return;
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = ModuleInstance();
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  RegisterClassA(&wc);
  registered = true;
}

HWND CreateControl(DWORD exStyle, const char* className, const char* text, DWORD extraStyle,
                   int x, int y, int width, int height, HWND parent, int id) {
  return CreateWindowExA(exStyle, className, text, WS_CHILD | WS_VISIBLE | extraStyle, x, y, width,
                         height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         ModuleInstance(), nullptr);
}

bool InsideClient(HWND window, LPARAM position) {
  RECT client{};
  GetClientRect(window, &client);
  // An x of -3, left of the window, reads as 65533 and fails the upper bound.
  unsigned x = LOWORD(position), y = HIWORD(position);
  return x >= 1 && static_cast<LONG>(x) < client.right && y >= 1 &&
         static_cast<LONG>(y) < client.bottom;
}

void NotifyParent(HWND window, LPARAM lParam) {
  SendMessageA(GetParent(window), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(window)), lParam);
}

std::string WindowText(HWND window, int limit) {
  // The extra character is for the terminator, which GetWindowTextA counts in its limit; the
  // resize drops it again.
  std::string text(static_cast<size_t>(limit) + 1, '\0');
  int n = GetWindowTextA(window, text.data(), limit + 1);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

void InvalidateUnder(HWND window) {
  HWND parent = GetParent(window);
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  InvalidateRect(parent, &r, TRUE);
  InvalidateRect(window, nullptr, TRUE);
  SendMessageA(parent, WM_ERASEBKGND, 0, 0);
}

}  // namespace vx::ui
