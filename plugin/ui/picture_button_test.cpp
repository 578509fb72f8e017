// The picture button driven through synthesised mouse messages.
#include <gtest/gtest.h>

#include "picture_button.h"
#include "ui_strings.h"
#include "ui_test_window_testonly.h"

namespace vx::ui {
namespace {

using testing::At;
using testing::Pump;
using testing::TestParent;

// Gives each test its own parent and a 41 by 26 button with id 200. Mouse coordinates are relative
// to the button, so its hit area runs from 1 to 40 across and 1 to 25 down.
class PictureButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(button.CreatePictureButton(parent.Window(), 20, 20, 41, 26, VX_BMP_OK,
                                           VX_BMP_OK + 1, VX_BMP_OK + 2, 200));
    w = button.Window();
    Pump();
    // Drops whatever creation left behind, so that the counts and Notices()[0] cover the test's
    // own clicks.
    parent.Notices().clear();
    // The real cursor far from the button: only the messages below move it.
    SetCursorPos(1270, 1010);
  }
  // A mouse message at a client position, with the cursor moved there too.
  void Mouse(UINT msg, int x, int y) {
    // The cursor has to move too: for messages it does not handle itself the button reads the real
    // cursor and clears hot_ when that lies outside.
    POINT p{x, y};
    ClientToScreen(w, &p);
    SetCursorPos(p.x, p.y);
    SendMessageA(w, msg, msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, At(x, y));
  }
  TestParent parent;
  // Declared after parent, so it is destroyed before it.
  CPictureButton button;
  HWND w = nullptr;
};

TEST_F(PictureButtonTest, ClickPostsTheCommand) {
  EXPECT_EQ(button.Look(), 0);
  Mouse(WM_MOUSEMOVE, 10, 10);
  EXPECT_TRUE(button.Hot());
  EXPECT_EQ(button.Look(), 1);
  EXPECT_EQ(GetCapture(), w);
  Mouse(WM_LBUTTONDOWN, 10, 10);
  EXPECT_EQ(button.Look(), 2);
  Mouse(WM_LBUTTONUP, 10, 10);
  // Posted, not sent: the parent sees it only once the queue is handled.
  EXPECT_EQ(parent.CommandsFrom(200), 0);
  Pump();
  ASSERT_EQ(parent.CommandsFrom(200), 1);
  EXPECT_EQ(parent.Notices()[0].wParam, WPARAM{200});
  EXPECT_EQ(parent.Notices()[0].lParam, 0);
  EXPECT_FALSE(button.Pressed());
}

// x = 80 lies beyond the width of 41, so the move clears hot_ but leaves pressed_ set. The release
// then finds pressed_ without hot_ and posts nothing.
TEST_F(PictureButtonTest, DragOutShowsNormalReleaseOutsideSendsNothing) {
  Mouse(WM_MOUSEMOVE, 10, 10);
  Mouse(WM_LBUTTONDOWN, 10, 10);
  Mouse(WM_MOUSEMOVE, 80, 10);
  EXPECT_EQ(button.Look(), 0);
  EXPECT_TRUE(button.Pressed());
  EXPECT_EQ(GetCapture(), w);  // still captured while pressed
  Mouse(WM_LBUTTONUP, 80, 10);
  Pump();
  EXPECT_EQ(parent.CommandsFrom(200), 0);
  EXPECT_FALSE(button.Pressed());
}

TEST_F(PictureButtonTest, DragBackInBeforeReleaseFires) {
  Mouse(WM_MOUSEMOVE, 10, 10);
  Mouse(WM_LBUTTONDOWN, 10, 10);
  Mouse(WM_MOUSEMOVE, 80, 10);
  Mouse(WM_MOUSEMOVE, 12, 12);
  EXPECT_EQ(button.Look(), 2);
  Mouse(WM_LBUTTONUP, 12, 12);
  Pump();
  EXPECT_EQ(parent.CommandsFrom(200), 1);
}

// Inside accepts 1 <= x < 41 and 1 <= y < 26, so (1, 1) and (40, 25) are the extreme corners that
// still count.
TEST_F(PictureButtonTest, TopRowAndLeftColumnAreOutside) {
  struct Case {
    int x, y;
    bool hot;
  } cases[] = {{0, 10, false}, {10, 0, false}, {1, 1, true},   {40, 25, true},
               {41, 10, false}, {10, 26, false}, {-1, 10, false}};
  for (const Case& c : cases) {
    Mouse(WM_MOUSEMOVE, c.x, c.y);
    EXPECT_EQ(button.Hot(), c.hot) << c.x << "," << c.y;
  }
}

// A press counts after a move has made the button hot; here no move is delivered before the press.
TEST_F(PictureButtonTest, PressWithoutHotSendsNothing) {
  Mouse(WM_LBUTTONDOWN, 10, 10);
  EXPECT_FALSE(button.Pressed());
  Mouse(WM_LBUTTONUP, 10, 10);
  Pump();
  EXPECT_EQ(parent.CommandsFrom(200), 0);
}

TEST_F(PictureButtonTest, WindowGoneWithItsParentIsForgotten) {
  EXPECT_TRUE(button.Bitmap(0).Loaded());
  HWND old = w;
  // Destroying the parent destroys the child as well, and its WM_NCDESTROY resets window_. The
  // bitmaps stay loaded until DestroyPictureButton.
  DestroyWindow(parent.Window());
  EXPECT_FALSE(IsWindow(old));
  EXPECT_EQ(button.Window(), CPictureButton::kNoWindow);
  // Destroying the object later touches no window (the handle is not kept).
  button.DestroyPictureButton();
  EXPECT_FALSE(button.Bitmap(0).Loaded());
}

TEST(PictureButtonRunsTest, EachRunFreesThePreviousBitmapsAndStartsCold) {
  CPictureButton button;
  HPALETTE previous = nullptr;
  for (int run = 0; run < 3; ++run) {
    TestParent parent;
    ASSERT_TRUE(button.CreatePictureButton(parent.Window(), 0, 0, 46, 23, VX_BMP_HELP,
                                           VX_BMP_HELP + 1, VX_BMP_HELP + 2, 208));
    EXPECT_FALSE(button.Hot());
    EXPECT_FALSE(button.Pressed());
    HPALETTE now = button.Bitmap(0).palette;
    // The new palette may get the old handle value, and then the old one cannot be told apart.
    if (previous && previous != now) {
      // The previous run's palette is gone.
      EXPECT_EQ(GetObjectType(previous), 0u);
    }
    previous = now;
    // Leave it hot, as a click on OK would.
    POINT p{5, 5};
    ClientToScreen(button.Window(), &p);
    SetCursorPos(p.x, p.y);
    SendMessageA(button.Window(), WM_MOUSEMOVE, 0, At(5, 5));
    EXPECT_TRUE(button.Hot());
  }
}

// A failed window creation returns before any field is set or bitmap loaded.
TEST(PictureButtonRunsTest, FailedCreationLoadsNothing) {
  CPictureButton button;
  HWND notAWindow = reinterpret_cast<HWND>(0x1234);
  EXPECT_FALSE(button.CreatePictureButton(notAWindow, 0, 0, 10, 10, VX_BMP_OK, VX_BMP_OK,
                                          VX_BMP_OK, 5));
  EXPECT_EQ(button.Window(), CPictureButton::kNoWindow);
  EXPECT_FALSE(button.Bitmap(0).Loaded());
}

}  // namespace
}  // namespace vx::ui
