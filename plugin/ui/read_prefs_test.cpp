// The open-options dialog's stored choices, against the registry Wine keeps
// for the tree's prefix.
#include <gtest/gtest.h>

#include "controls.h"
#include "read_prefs.h"
#include "ui_test_window_testonly.h"

namespace vx::ui {
namespace {

using testing::TestParent;

// The result is ignored because the key is often absent, which is just the state wanted.
void DeleteKey(HKEY root) { RegDeleteTreeA(root, kReadPrefsKey); }

// RRF_RT_REG_DWORD makes a value of another type fail, so a true result also proves the stored
// type.
bool ReadValue(HKEY root, const char* name, DWORD* value) {
  DWORD size = sizeof *value;
  return RegGetValueA(root, kReadPrefsKey, name, RRF_RT_REG_DWORD, nullptr, value, &size) ==
         ERROR_SUCCESS;
}

// Creates the key when needed, so a test can begin with any value. A failed ASSERT leaves only
// this helper; the calling test runs on.
void WriteValue(HKEY root, const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, kReadPrefsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// The menu each popup is created with has to match the block its default id lies in, or BelongsTo
// would refuse valid stored values. For 622 the default 9473 gives (9473 - 8193) / 256 = 5, hence
// 4096 + 5 = 4101.
uint32_t MenuOf(int control) {
  switch (control) {
    case 414: case 624: return 4098;
    case 606: case 607: return 4097;
    case 622: return 4101;
    default: return 4096;
  }
}

// A window holding the controls the values belong to, each on a state other
// than its default so that a load is seen.
class ReadPrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the test as well as after it, so keys left by an aborted run cannot leak in.
    DeleteKey(HKEY_CURRENT_USER);
    DeleteKey(HKEY_LOCAL_MACHINE);
    CPopupMenu::Register();
    CCheckBox::Register();
    int y = 0;
    for (const ReadPrefEntry& e : kReadPrefUnits) {
      CPopupMenu::Create(parent.Window(), 10, y, 87, 18, MenuOf(e.control), e.control);
      // One past the default, for example 8194 for control 412, which is still an item of the same
      // menu.
      CPopupMenu::SelectItem(Popup(e.control), e.defaultItem + 1);
      y += 20;
    }
    CCheckBox::Create(parent.Window(), "", 120, 10, 13, 13, kConstrainPropBox);
    CCheckBox::Create(parent.Window(), "", 120, 30, 13, 13, kSaveScriptParamsBox);
  }
  void TearDown() override {
    DeleteKey(HKEY_CURRENT_USER);
    DeleteKey(HKEY_LOCAL_MACHINE);
  }
  HWND Popup(int id) { return GetDlgItem(parent.Window(), id); }
  LRESULT Check(int id) { return SendMessageA(GetDlgItem(parent.Window(), id), BM_GETCHECK, 0, 0); }
  void SetCheck(int id, bool on) {
    SendMessageA(GetDlgItem(parent.Window(), id), BM_SETCHECK, on, 0);
  }
  // Built before SetUp and destroyed after TearDown, so the controls have their parent throughout.
  TestParent parent{200, 300};
};

TEST_F(ReadPrefsTest, NoKeyGivesTheDefaults) {
  // Checked beforehand, since a box that starts unchecked could not show whether the load had
  // cleared it.
  SetCheck(kSaveScriptParamsBox, true);
  LoadReadPrefs(parent.Window());
  for (const ReadPrefEntry& e : kReadPrefUnits)
    EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(e.control)), e.defaultItem) << e.name;
  EXPECT_EQ(Check(kConstrainPropBox), BST_CHECKED);
  EXPECT_EQ(Check(kSaveScriptParamsBox), BST_CHECKED);  // left alone
}

TEST_F(ReadPrefsTest, SaveWritesTheUsersKeyOnlyAndLoadReadsItBack) {
  CPopupMenu::SelectItem(Popup(622), 9475);  // M
  SetCheck(kConstrainPropBox, false);
  SetCheck(kSaveScriptParamsBox, true);
  SaveReadPrefs(parent.Window());

  HKEY machine = nullptr;
  // The open has to fail: saving must not create a machine-wide key.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kReadPrefsKey, 0, KEY_READ, &machine),
            ERROR_SUCCESS);
  DWORD v = 0;
  ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, "PrefVer", &v));
  EXPECT_EQ(v, 1u);
  ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, "NumEntries", &v));
  EXPECT_EQ(v, 18u);
  for (const ReadPrefEntry& e : kReadPrefUnits) {
    ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, e.name, &v)) << e.name;
    // Only 622 was changed by this test; the others still hold the selection SetUp gave them.
    EXPECT_EQ(v, e.control == 622 ? 9475u : e.defaultItem + 1) << e.name;
  }
  ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, "ReadSTConstrainProp", &v));
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(ReadValue(HKEY_CURRENT_USER, "ReadSaveScriptParams", &v));
  EXPECT_EQ(v, 1u);

  // A fresh set of controls shows what was stored.
  for (const ReadPrefEntry& e : kReadPrefUnits) CPopupMenu::SelectItem(Popup(e.control), e.defaultItem);
  SetCheck(kConstrainPropBox, true);
  SetCheck(kSaveScriptParamsBox, false);
  // Drops the commands caused by the setup above, so the counts below come from the load alone.
  parent.Notices().clear();
  LoadReadPrefs(parent.Window());
  EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(622)), 9475u);
  // 8193 + 1, the selection SetUp made and the save stored.
  EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(412)), 8194u);
  EXPECT_EQ(Check(kConstrainPropBox), BST_UNCHECKED);
  EXPECT_EQ(Check(kSaveScriptParamsBox), BST_CHECKED);
  // Each selection and check reached the parent as a command.
  EXPECT_GE(parent.CommandsFrom(622), 1);
  EXPECT_EQ(parent.CommandsFrom(kConstrainPropBox), 1);
}

TEST_F(ReadPrefsTest, MachineKeyIsReadWhenTheUserHasNone) {
  // Without this version the machine key would be refused and 622 would fall back to 9473.
  WriteValue(HKEY_LOCAL_MACHINE, "PrefVer", 1);
  WriteValue(HKEY_LOCAL_MACHINE, "ReadSTFileSizeUnits", 9474);
  LoadReadPrefs(parent.Window());
  EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(622)), 9474u);
  // Values the machine key lacks take their defaults.
  EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(606)), 8449u);
  EXPECT_EQ(Check(kConstrainPropBox), BST_CHECKED);

  // The user's key wins once it holds version 1; another version is skipped.
  WriteValue(HKEY_CURRENT_USER, "PrefVer", 2);
  // Differs from the machine's 9474, so the result tells which key was read.
  WriteValue(HKEY_CURRENT_USER, "ReadSTFileSizeUnits", 9475);
  LoadReadPrefs(parent.Window());
  EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(622)), 9474u);
  // Only the version changes here; the 9475 written earlier becomes visible through it.
  WriteValue(HKEY_CURRENT_USER, "PrefVer", 1);
  LoadReadPrefs(parent.Window());
  EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(622)), 9475u);
}

TEST_F(ReadPrefsTest, ValuesThePopupsCannotShowTakeTheirDefaults) {
  WriteValue(HKEY_CURRENT_USER, "PrefVer", 1);
  // (9475 - 8193) / 256 = 5, while popup 412 has menu 4096 and needs 0.
  WriteValue(HKEY_CURRENT_USER, "ReadOIWidthUnits", 9475);  // an item of another menu
  // 7 / 256 = 0 matches the menu's block, so this one is turned down by the item check instead.
  WriteValue(HKEY_CURRENT_USER, "ReadOIHeightUnits", 8200);  // past the menu's end
  // The largest DWORD lies far beyond the block of menu 4098, which needs a quotient of 2.
  WriteValue(HKEY_CURRENT_USER, "ReadOIResUnits", 0xFFFFFFFF);
  // A valid value beside the bad ones shows that each is judged on its own.
  WriteValue(HKEY_CURRENT_USER, "ReadCTWidthUnits", 8195);  // cm
  LoadReadPrefs(parent.Window());
  EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(412)), 8193u);
  EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(413)), 8193u);
  EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(414)), 8705u);
  EXPECT_EQ(CPopupMenu::GetSelectedId(Popup(506)), 8195u);
}

}  // namespace
}  // namespace vx::ui
