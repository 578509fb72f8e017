// Without a display no dialog can run: the save dialog and the about box are
// never taken as OK, and the key is left alone.
#include <gtest/gtest.h>

#include "CException.h"
#include "Dialogs.h"
#include "dialogs.h"

namespace {

constexpr uint32_t kVisuallyLossless = 0x76783277;  // 'vx2w'

TEST(NoDisplayTest, SaveDialogFailsTheSelector) {
  EXPECT_EQ(vx::ui::ShowSaveDialog(nullptr), -1);
  uint32_t key = kVisuallyLossless;
  try {
    RunSaveDialog(&key);
    ADD_FAILURE() << "the save dialog went on without a display";
  } catch (const CException& e) {
    EXPECT_EQ(e.Code(), kErrDialog);
    EXPECT_NE(e.Code(), kErrUserCanceled);
  }
  EXPECT_EQ(key, kVisuallyLossless);
}

TEST(NoDisplayTest, AboutBoxFails) {
  EXPECT_EQ(vx::ui::ShowAboutBox(), -1);
  EXPECT_THROW(ShowAboutBox(), CException);
  EXPECT_EQ(vx::ui::RunMessageDialog("nobody sees this"), -1);
}

}  // namespace
