// A module stored under another file name cannot find itself: every call
// fails with -8507 until it is loaded under its own name.
#include <gtest/gtest.h>

#include <windows.h>

#include "test_host.h"

TEST(EntryRenameTest, RenamedModuleReportsItsFileName) {
  char dir[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
  std::string copy = std::string(dir) + "vx_renamed_" + std::to_string(GetCurrentProcessId()) + ".8bi";
  ASSERT_TRUE(CopyFileA(VX_PLUGIN_PATH, copy.c_str(), FALSE));
  {
    TestHost host;
    std::string error;
    ASSERT_TRUE(host.Load(copy, &error)) << error;
    EXPECT_EQ(host.Call(kSelectorFilterFile), 8507);
    // Without its own module the plug-in's message box cannot be loaded: the
    // system's says what to do.
    EXPECT_EQ(host.calls.back().messages,
              std::vector<std::string>{"Please ensure the file name is VX Pravell.8bi"});
    // The block was made before the lookup failed, and kept.
    EXPECT_EQ(host.PersistentBytes().size(), 840u);
    // Looked up again on the next call, and still missing.
    EXPECT_EQ(host.Call(kSelectorFilterFile), 8507);
  }
  DeleteFileA(copy.c_str());
}
