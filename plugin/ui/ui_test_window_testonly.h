// A top-level test window that records what its child controls tell it.
#pragma once

#include <windows.h>

#include <vector>

namespace vx::ui::testing {

struct Notice {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class TestParent {
 public:
  TestParent(int width = 400, int height = 300);
  ~TestParent();
  HWND Window() const { return window_; }
  std::vector<Notice>& Notices() { return notices_; }
  // WM_COMMAND notices with this low word of wParam.
  int CommandsFrom(int id) const;

 private:
  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
  HWND window_ = nullptr;
  std::vector<Notice> notices_;
};

// Messages for a client position, as a window receives them.
LPARAM At(int x, int y);
// Handles what is queued for this thread's windows.
void Pump();

}  // namespace vx::ui::testing
