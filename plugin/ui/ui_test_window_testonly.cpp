/*
 * Each window carries a pointer to its TestParent, so the shared window procedure can append
 * command and key-up messages to that object's list, which CommandsFrom later counts.
 */
#include "ui_test_window_testonly.h"

namespace vx::ui::testing {

TestParent::TestParent(int width, int height) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "VX Test Parent";
    RegisterClassA(&wc);
    registered = true;
  }
  window_ = CreateWindowExA(0, "VX Test Parent", "test parent", WS_POPUP, 10, 10, width,
                            height, nullptr, nullptr, GetModuleHandleA(nullptr), this);
  // Not activated: under a display without a window manager, destroying an
  // active window waits for focus events that never come.
  ShowWindow(window_, SW_SHOWNOACTIVATE);
}

TestParent::~TestParent() {
  if (window_) DestroyWindow(window_);
}

int TestParent::CommandsFrom(int id) const {
  int n = 0;
  for (const Notice& m : notices_)
    if (m.message == WM_COMMAND && LOWORD(m.wParam) == id) ++n;
  return n;
}

LRESULT CALLBACK TestParent::Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    // WM_NCCREATE arrives while CreateWindowExA is still running, before window_ is set. Storing
    // the pointer here lets later messages find the object; until then they get default handling.
    SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<TestParent*>(GetWindowLongPtrA(w, GWLP_USERDATA));
  if (self && (msg == WM_COMMAND || msg == WM_KEYUP)) {
    self->notices_.push_back({msg, wp, lp});
    return 0;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

LPARAM At(int x, int y) {
  // The casts keep a negative coordinate within its own half: At(-1, 2) gives low word 0xFFFF and
  // high word 2.
  return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(x)), static_cast<WORD>(static_cast<SHORT>(y)));
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

}  // namespace vx::ui::testing
