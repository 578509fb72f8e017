// The owner-drawn controls driven through real messages.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "controls.h"
#include "ui_test_window_testonly.h"

namespace vx::ui {
namespace {

using testing::At;
using testing::Pump;
using testing::TestParent;

// Reads the raw user-data word: a state number for check boxes and radio buttons, a pointer to
// PopupMenuState for popups.
LONG_PTR StateOf(HWND w) { return GetWindowLongPtrA(w, GWLP_USERDATA); }

// Gives each test its own parent and one box of 120 x 16, so x from 1 to 119 and y from 1 to 15
// count as inside. Notices sent during creation are cleared, which lets the tests count from zero.
class CheckBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CCheckBox::Register();
    box = CCheckBox::Create(parent.Window(), "Constrain", 10, 10, 120, 16, 303);
    ASSERT_NE(box, nullptr);
    parent.Notices().clear();
  }
  TestParent parent;
  HWND box = nullptr;
};

TEST_F(CheckBoxTest, StartsUncheckedAndSetCheckAlwaysNotifies) {
  EXPECT_EQ(StateOf(box), CCheckBox::kUnchecked);
  EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessageA(box, BM_SETCHECK, 1, 0);
  SendMessageA(box, BM_SETCHECK, 1, 0);  // no change, still a notice
  EXPECT_EQ(parent.CommandsFrom(303), 2);
  EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  ASSERT_FALSE(parent.Notices().empty());
  // A check box notice carries 0 here, the default of NotifyParent.
  EXPECT_EQ(parent.Notices().back().lParam, 0);
  // From a disabled state too.
  CCheckBox::Disable(box);
  EXPECT_EQ(StateOf(box), CCheckBox::kCheckedDisabled);
  EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  // BM_SETCHECK overwrites 504 with the plain 501, so the box is enabled again without a call of
  // Enable, and this is the third notice.
  SendMessageA(box, BM_SETCHECK, 0, 0);
  EXPECT_EQ(StateOf(box), CCheckBox::kUnchecked);
  EXPECT_EQ(parent.CommandsFrom(303), 3);
}

// SendMessageA returns after the handler has run, so each expectation sees the finished step
// without pumping messages. The state goes 501, 503, 500.
TEST_F(CheckBoxTest, ClickTogglesAndNotifies) {
  SendMessageA(box, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  EXPECT_EQ(StateOf(box), CCheckBox::kUncheckedPressed);
  EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_INDETERMINATE);
  EXPECT_EQ(GetCapture(), box);
  SendMessageA(box, WM_LBUTTONUP, 0, At(5, 5));
  EXPECT_EQ(StateOf(box), CCheckBox::kChecked);
  EXPECT_EQ(parent.CommandsFrom(303), 1);
  EXPECT_NE(GetCapture(), box);
}

// The button-down returns before it sets the tracking flag or takes the capture, so the move and
// the release that follow have nothing to finish. Both values are tried because Disable maps them
// to different states, 505 and 504, and Enable has to bring each one back.
TEST_F(CheckBoxTest, DisabledIgnoresClicks) {
  for (bool checked : {false, true}) {
    SendMessageA(box, BM_SETCHECK, checked, 0);
    CCheckBox::Disable(box);
    // BM_SETCHECK has just sent a notice of its own, which must not count against the clicks.
    parent.Notices().clear();
    LONG_PTR before = StateOf(box);
    SendMessageA(box, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
    SendMessageA(box, WM_MOUSEMOVE, MK_LBUTTON, At(6, 6));
    SendMessageA(box, WM_LBUTTONUP, 0, At(5, 5));
    EXPECT_EQ(StateOf(box), before);
    EXPECT_EQ(parent.CommandsFrom(303), 0);
    CCheckBox::Enable(box);
    EXPECT_EQ(StateOf(box), checked ? CCheckBox::kChecked : CCheckBox::kUnchecked);
  }
}

TEST_F(CheckBoxTest, DragOutReleasesWithoutChangeDragBackToggles) {
  SendMessageA(box, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  // x = 200 lies past the width of 120, so the pressed look is dropped while tracking goes on.
  SendMessageA(box, WM_MOUSEMOVE, MK_LBUTTON, At(200, 5));
  EXPECT_EQ(StateOf(box), CCheckBox::kUnchecked);
  // The top row and the left column count as outside.
  SendMessageA(box, WM_MOUSEMOVE, MK_LBUTTON, At(0, 5));
  EXPECT_EQ(StateOf(box), CCheckBox::kUnchecked);
  // y = 0 is outside too, so the release does not toggle.
  SendMessageA(box, WM_LBUTTONUP, 0, At(5, 0));
  EXPECT_EQ(StateOf(box), CCheckBox::kUnchecked);
  EXPECT_EQ(parent.CommandsFrom(303), 0);

  SendMessageA(box, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  SendMessageA(box, WM_MOUSEMOVE, MK_LBUTTON, At(-3, 5));  // left of the window
  EXPECT_EQ(StateOf(box), CCheckBox::kUnchecked);
  // (1, 1) is the first position that counts as inside. The pressed look returns because the
  // button was reported down in every move, which kept the tracking flag set.
  SendMessageA(box, WM_MOUSEMOVE, MK_LBUTTON, At(1, 1));
  EXPECT_EQ(StateOf(box), CCheckBox::kUncheckedPressed);
  SendMessageA(box, WM_LBUTTONUP, 0, At(1, 1));
  EXPECT_EQ(StateOf(box), CCheckBox::kChecked);
  EXPECT_EQ(parent.CommandsFrom(303), 1);
}

// Both the move and the release lie inside the box, so the position alone would allow a toggle. It
// is the move with no button in its key flags that ends tracking and makes the release restore
// kChecked.
TEST_F(CheckBoxTest, MoveWithoutButtonEndsTrackingAndRestoresTheLook) {
  SendMessageA(box, BM_SETCHECK, 1, 0);
  parent.Notices().clear();
  SendMessageA(box, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  EXPECT_EQ(StateOf(box), CCheckBox::kCheckedPressed);
  SendMessageA(box, WM_MOUSEMOVE, 0, At(5, 5));  // the button went up elsewhere
  SendMessageA(box, WM_LBUTTONUP, 0, At(5, 5));
  EXPECT_EQ(StateOf(box), CCheckBox::kChecked);  // not left pressed
  EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(parent.CommandsFrom(303), 0);
}

TEST(RadioButtonTest, SetCheckIsSilentClickChecksAndNotifies) {
  TestParent parent;
  CRadioButton::Register();
  HWND a = CRadioButton::Create(parent.Window(), "Lossless", 10, 10, 85, 16, 202);
  ASSERT_NE(a, nullptr);
  parent.Notices().clear();
  EXPECT_EQ(StateOf(a), CRadioButton::kUnchecked);
  SendMessageA(a, BM_SETCHECK, 1, 0);
  EXPECT_EQ(SendMessageA(a, BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageA(a, BM_SETCHECK, 0, 0);
  EXPECT_EQ(parent.CommandsFrom(202), 0);

  // A click leaves it checked, also when it was checked before.
  for (int round = 0; round < 2; ++round) {
    SendMessageA(a, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
    // The second round starts from checked, and the press must still read as indeterminate.
    EXPECT_EQ(SendMessageA(a, BM_GETCHECK, 0, 0), BST_INDETERMINATE);
    SendMessageA(a, WM_LBUTTONUP, 0, At(5, 5));
    EXPECT_EQ(StateOf(a), CRadioButton::kChecked);
  }
  // One notice for each click, though the second click changed nothing.
  EXPECT_EQ(parent.CommandsFrom(202), 2);

  // Dragged out and released outside: the look it started from, no notice.
  SendMessageA(a, BM_SETCHECK, 0, 0);
  SendMessageA(a, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  // x = 300 is past the width of 85.
  SendMessageA(a, WM_MOUSEMOVE, MK_LBUTTON, At(300, 5));
  EXPECT_EQ(StateOf(a), CRadioButton::kUnchecked);
  SendMessageA(a, WM_LBUTTONUP, 0, At(300, 5));
  EXPECT_EQ(StateOf(a), CRadioButton::kUnchecked);
  EXPECT_EQ(parent.CommandsFrom(202), 2);
}

// Menu 4097 has ids from 8193 + 256 x 1 + 0 = 8449, so that is the first item and the one selected
// at creation.
TEST(PopupMenuTest, StartsOnFirstItemAndHasAlreadyNotified) {
  TestParent parent;
  CPopupMenu::Register();
  HWND arrow = CPopupMenu::Create(parent.Window(), 10, 10, 87, 18, 4097, 606);
  ASSERT_NE(arrow, nullptr);
  // Create hands back the arrow, so the popup itself is looked up by its id.
  HWND popup = GetDlgItem(parent.Window(), 606);
  ASSERT_EQ(GetParent(arrow), popup);
  EXPECT_EQ(GetDlgCtrlID(arrow), CPopupMenu::kArrowId);
  RECT r{};
  GetWindowRect(arrow, &r);
  EXPECT_EQ(r.right - r.left, 15);
  EXPECT_EQ(r.bottom - r.top, 14);

  EXPECT_EQ(CPopupMenu::GetSelectedId(popup), 8449u);
  // The notices are not cleared after Create here, because the one sent during creation is what
  // this checks.
  ASSERT_EQ(parent.CommandsFrom(606), 1);
  EXPECT_EQ(parent.Notices()[0].lParam, 8449);
  char text[64] = {};
  GetWindowTextA(popup, text, sizeof text);
  EXPECT_STREQ(text, "percent");

  // 8456 is position 7, the last of this menu's eight items; 8457 would be a ninth.
  EXPECT_TRUE(CPopupMenu::IsValidItem(popup, 8456));
  EXPECT_FALSE(CPopupMenu::IsValidItem(popup, 8457));
  EXPECT_FALSE(CPopupMenu::IsValidItem(popup, 8448));  // low byte 0: no position

  // 8452 is 8449 + 3, the fourth item.
  CPopupMenu::SelectItem(popup, 8452);
  EXPECT_EQ(CPopupMenu::GetSelectedId(popup), 8452u);
  GetWindowTextA(popup, text, sizeof text);
  EXPECT_STREQ(text, "cm");
  ASSERT_EQ(parent.CommandsFrom(606), 2);
  EXPECT_EQ(parent.Notices().back().lParam, 8452);
  auto* state = reinterpret_cast<PopupMenuState*>(StateOf(popup));
  // The check mark has to move with the selection: set on the new item and gone from the first
  // one.
  EXPECT_EQ(GetMenuState(state->submenu, 8452, MF_BYCOMMAND) & MF_CHECKED, UINT{MF_CHECKED});
  EXPECT_EQ(GetMenuState(state->submenu, 8449, MF_BYCOMMAND) & MF_CHECKED, 0u);

  // Renaming the current item keeps the label and sends nothing.
  CPopupMenu::RenameItem(popup, 8452, "centimetres");
  GetWindowTextA(popup, text, sizeof text);
  EXPECT_STREQ(text, "cm");
  // The stored text follows the rename although the window text does not.
  EXPECT_STREQ(state->currentText, "centimetres");
  EXPECT_EQ(parent.CommandsFrom(606), 2);

  // Disabled: clicks open nothing.
  CPopupMenu::Disable(popup);
  EXPECT_EQ(state->enabled, 0);
  // An opened menu would hold this call until it closed; coming straight back with the arrow look
  // still 0 shows that none was opened.
  SendMessageA(popup, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  EXPECT_EQ(state->arrowLook, 0u);
  CPopupMenu::Enable(popup);
  EXPECT_EQ(state->enabled, 1);
}

// No menu 4200 is expected to load. The buffer starts as "x", so an empty string afterwards must
// have been written by GetWindowTextA.
TEST(PopupMenuTest, MissingMenuLeavesAnEmptyLabel) {
  TestParent parent;
  CPopupMenu::Register();
  CPopupMenu::Create(parent.Window(), 10, 10, 87, 18, 4200, 700);
  HWND popup = GetDlgItem(parent.Window(), 700);
  char text[16] = "x";
  GetWindowTextA(popup, text, sizeof text);
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(CPopupMenu::IsValidItem(popup, 8193));
  CPopupMenu::SelectItem(popup, 8193);  // nothing to select, nothing breaks
  // Paints the popup and its arrow at once, so drawing without a menu is exercised as well.
  RedrawWindow(popup, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// A text that is too long keeps fits - 2 characters and gains three dots: 8 keeps the six of
// "points", 3 keeps "p". At 2 no character would be left before the dots, so the text is simply
// cut. The function works on strings alone, so no window is needed.
TEST(PopupMenuTest, FitLabel) {
  struct Case {
    const char* text;
    int fits;
    const char* label;
  } cases[] = {
      {"points (traditional)", 8, "points..."},  // n + 1 characters, the last three dots
      {"points (traditional)", 3, "p..."},
      {"points (traditional)", 2, "po"},  // too few for the dots: what fits
      {"points (traditional)", 1, "p"},
      {"points (traditional)", 0, ""},
      {"cm", 2, "cm"},
      {"cm", 40, "cm"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CPopupMenu::FitLabel(c.text, c.fits), c.label) << c.text << " " << c.fits;
  }
}

TEST(StaticTextTest, TextStyleAndFont) {
  TestParent parent;
  CStaticText::Register();
  HWND t = CStaticText::CreateWithText(parent.Window(), "Encoding:", 10, 10, 70, 16, 8, 205, 0);
  ASSERT_NE(t, nullptr);
  StaticTextStyle* style = CStaticText::Style(t);
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->fontSize, 8u);
  EXPECT_EQ(style->font, nullptr);
  HFONT font = MakeFont("Times New Roman", 12, 0);
  CStaticText::SetFont(t, font);
  EXPECT_EQ(style->font, font);
  // Paints now, while the caller's font is set, so the drawing path with a font is run too.
  RedrawWindow(t, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  CStaticText::SetText(t, "A longer text that wraps at word boundaries");
  char text[128] = {};
  GetWindowTextA(t, text, sizeof text);
  EXPECT_STREQ(text, "A longer text that wraps at word boundaries");
  // Set by hand to a value other than the default, to show below that a change of style carries it
  // over.
  style->unitIndex = 8;
  CStaticText::SetTextAndStyle(t, "3.0", 10, DT_RIGHT);
  // The style is fetched again rather than read through the earlier pointer, so the test does not
  // depend on the same object being kept.
  style = CStaticText::Style(t);
  EXPECT_EQ(style->fontSize, 10u);
  EXPECT_EQ(style->formatFlags, UINT{DT_RIGHT});
  // The new style drops the caller's font, while the unit index stays.
  EXPECT_EQ(style->font, nullptr);
  EXPECT_EQ(style->unitIndex, 8);
  DestroyWindow(t);
  // The test made the font and deletes it itself, after the window that was given it is gone.
  DeleteObject(font);
}

TEST(ChainPictTest, StateFlag) {
  TestParent parent;
  CChainPict::Register();
  HWND c = CChainPict::Create(parent.Window(), 10, 10, 15, 24, 614);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(CChainPict::GetState(c));
  CChainPict::SetState(c, true);
  EXPECT_TRUE(CChainPict::GetState(c));
  // Painted while the flag is on, since only then does the paint handler draw the bitmap.
  RedrawWindow(c, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  CChainPict::SetState(c, false);
  EXPECT_FALSE(CChainPict::GetState(c));
}

// Each test gets an empty field of id 604 and a clean list of notices, so what creation sends does
// not disturb the counts.
class EditFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    field = CEditField::Create(parent.Window(), "", 10, 10, 52, 18, 10, 604);
    ASSERT_NE(field, nullptr);
    parent.Notices().clear();
  }
  void Type(const char* keys) {
    // Sends the characters straight to the field's window procedure, where the filter sits. The
    // cast to BYTE keeps a char above 127 from being sign-extended into a negative code.
    for (const char* k = keys; *k; ++k) SendMessageA(field, WM_CHAR, static_cast<BYTE>(*k), 1);
  }
  std::string Text() { return CEditField::GetText(field); }
  TestParent parent;
  HWND field = nullptr;
};

// The minus sign is dropped along with the letters, while '%' and '#' pass the filter.
TEST_F(EditFieldTest, DropsLettersKeepsDigitsAndPoint) {
  Type("1a2.5cm-");
  EXPECT_EQ(Text(), "12.5");
  Type("%#");
  EXPECT_EQ(Text(), "12.5%#");
}

TEST_F(EditFieldTest, TakesAtMostTenCharactersPasteIsNotFiltered) {
  Type("123456789012345");
  EXPECT_EQ(Text(), "1234567890");
  CEditField::SetText(field, "");
  // EM_REPLACESEL inserts the text without any WM_CHAR, so letters get in this way.
  SendMessageA(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("ab"));
  EXPECT_EQ(Text(), "ab");
}

// The second field exists only to take the focus. The notices are cleared after it is created, so
// those from its creation and from the first SetFocus are out of the way.
TEST_F(EditFieldTest, CommitsOnLosingFocusAndForwardsEnter) {
  SetFocus(field);
  HWND other = CEditField::Create(parent.Window(), "", 10, 40, 52, 18, 10, 605);
  parent.Notices().clear();
  SetFocus(other);
  // The edit control's own focus notices aside, one commit of the field left.
  std::vector<testing::Notice> commits;
  for (const testing::Notice& n : parent.Notices())
    if (n.message == WM_COMMAND && HIWORD(n.wParam) == CEditField::kCommit) commits.push_back(n);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(LOWORD(commits[0].wParam), 604);
  EXPECT_EQ(commits[0].lParam, reinterpret_cast<LPARAM>(field));

  parent.Notices().clear();
  // Enter reaches the parent as the same WM_KEYUP with both parameters unchanged, not as a
  // WM_COMMAND.
  SendMessageA(field, WM_KEYUP, VK_RETURN, 0xC01C0001);
  ASSERT_EQ(parent.Notices().size(), 1u);
  EXPECT_EQ(parent.Notices()[0].message, UINT{WM_KEYUP});
  EXPECT_EQ(parent.Notices()[0].wParam, WPARAM{VK_RETURN});
  EXPECT_EQ(parent.Notices()[0].lParam, static_cast<LPARAM>(0xC01C0001));
  // Other keys are not passed on, so the count stays at 1.
  SendMessageA(field, WM_KEYUP, 'A', 0);
  EXPECT_EQ(parent.Notices().size(), 1u);
}

TEST_F(EditFieldTest, ClearAndClearInt) {
  CEditField::SetText(field, "72");
  // Both variables start from ordinary values, so the NaN and the -1 must come from the calls.
  double d = 1;
  CEditField::Clear(field, d);
  EXPECT_EQ(Text(), "");
  EXPECT_TRUE(std::isnan(d));
  int32_t i = 5;
  CEditField::ClearInt(field, i);
  EXPECT_EQ(Text(), "0");
  EXPECT_EQ(i, -1);
}

TEST_F(EditFieldTest, GetTextKeepsNineteenCharacters) {
  SendMessageA(field, EM_LIMITTEXT, 0, 0);
  // 23 characters go in and 19 come back: the digits 1 to 9, a 0, then 1 to 9 again.
  CEditField::SetText(field, "12345678901234567890123");
  EXPECT_EQ(Text(), "1234567890123456789");
  ASSERT_NE(CEditField::State(field), nullptr);
  EXPECT_EQ(CEditField::State(field)->unitIndex, 0);
}

}  // namespace
}  // namespace vx::ui

namespace vx::ui {
namespace {

// The arrow opens the real menu; a choice made in it comes back as the
// selection, with the popup's notice.
TEST(PopupMenuTest, ArrowOpensTheMenuAndAChoiceSelects) {
  TestParent parent;
  CPopupMenu::Register();
  HWND arrow = CPopupMenu::Create(parent.Window(), 10, 10, 87, 18, 4101, 622);
  HWND popup = GetParent(arrow);
  parent.Notices().clear();
  bool menuSeen = false;
  // The button-down below does not return while the menu is open, so a second thread has to find
  // the menu and press the keys.
  std::thread chooser([&] {
    // Looks up to 300 times with 10 ms between, about three seconds, so the thread ends even if no
    // menu appears.
    for (int i = 0; i < 300 && !menuSeen; ++i) {
      // "#32768" is the system's window class for menus.
      HWND menu = FindWindowA("#32768", nullptr);
      if (menu && IsWindowVisible(menu)) {
        menuSeen = true;
        Sleep(50);
        for (WPARAM key : {WPARAM{VK_DOWN}, WPARAM{VK_DOWN}, WPARAM{VK_RETURN}}) {
          // The keys are posted, not sent, so that the menu's own message loop picks them up; the
          // pause lets it handle one before the next.
          PostMessageA(menu, WM_KEYDOWN, key, 1);
          Sleep(30);
        }
        return;
      }
      Sleep(10);
    }
  });
  SendMessageA(popup, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));  // until the menu closes
  // The join comes before menuSeen is read, so the thread's write to it is complete by then.
  chooser.join();
  Pump();
  ASSERT_TRUE(menuSeen);
  auto* state = reinterpret_cast<PopupMenuState*>(StateOf(popup));
  EXPECT_EQ(state->arrowLook, 0u);
  // Nothing is highlighted when it opens: two steps down is "K".
  EXPECT_EQ(CPopupMenu::GetSelectedId(popup), 9474u);
  EXPECT_EQ(parent.CommandsFrom(622), 1);
  char text[16] = {};
  GetWindowTextA(popup, text, sizeof text);
  EXPECT_STREQ(text, "K");
  EXPECT_EQ(GetMenuState(state->submenu, 9474, MF_BYCOMMAND) & MF_CHECKED, UINT{MF_CHECKED});
  EXPECT_EQ(GetMenuState(state->submenu, 9473, MF_BYCOMMAND) & MF_CHECKED, 0u);
}

}  // namespace
}  // namespace vx::ui
