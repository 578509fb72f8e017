// The dialogs through the real module, driven by the test host.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_host.h"

namespace {

// A real click at a client position of `window`.
void ClickAt(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  SetCursorPos(p.x, p.y);
  Sleep(50);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(1, &in[0], sizeof(INPUT));
  Sleep(50);
  SendInput(1, &in[1], sizeof(INPUT));
}

bool NoDisplay() { return std::getenv("VX_NO_DISPLAY") != nullptr; }

TEST(UiHostTest, AboutSelector) {
  TestHost host;
  std::string error;
  ASSERT_TRUE(host.Load(VX_PLUGIN_PATH, &error)) << error;
  bool seen = false;
  host.Watcher().SetHandler([&](HWND dialog, const std::string& title) {
    if (!title.empty()) return false;
    seen = true;
    ClickAt(dialog, 8, 8);  // anywhere on the box closes it
    return true;
  });
  int16_t result = host.Call(0);
  if (NoDisplay()) {
    // The box cannot be shown: an error result, never success.
    EXPECT_EQ(result, 8509);
    EXPECT_FALSE(seen);
  } else {
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(seen);
  }
}

}  // namespace
