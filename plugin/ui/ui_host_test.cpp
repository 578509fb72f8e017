// The dialogs through the real module, driven by the test host: the about
// selector and the save dialog's place in a save. The same program runs once
// more without a display, where every dialog-wanted path must fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "test_host.h"

namespace {

constexpr uint32_t kLossless = 0x76783270;         // 'vx2p'
constexpr uint32_t kVisuallyLossless = 0x76783277;  // 'vx2w'
constexpr uint32_t kEncodeKey = 0x76783245;         // 'vx2E'
constexpr size_t kEncodeMethodOffset = 832;        // in the persistent block
constexpr char kOptionsTitle[] = "Verdalux Pravell Options";

bool NoDisplay() { return std::getenv("VX_NO_DISPLAY") != nullptr; }

// Saving needs the codec's encoder operations in the module.
#define SKIP_WITHOUT_CODEC() (void)0

// A real click at a client position of `window`, once the display shows the
// window there.
void ClickAt(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  for (int i = 0; i < 150 && WindowFromPoint(p) != window; ++i) Sleep(20);
  SetCursorPos(p.x, p.y);
  Sleep(60);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(1, &in[0], sizeof(INPUT));
  Sleep(60);
  SendInput(1, &in[1], sizeof(INPUT));
  Sleep(60);
}

void Click(HWND control) {
  RECT r{};
  GetClientRect(control, &r);
  ClickAt(control, r.right / 2, r.bottom / 2);
}

std::string Text(HWND w) {
  char text[2048] = {};
  SendMessageA(w, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

Document SmallRgb() {
  Document d;
  d.width = 24;
  d.height = 16;
  d.planes = 3;
  d.pixels.resize(static_cast<size_t>(d.width) * d.height * 3);
  for (size_t i = 0; i < d.pixels.size(); ++i) d.pixels[i] = static_cast<uint8_t>(i * 7);
  return d;
}

uint32_t EncodeMethodOf(const TestHost& host) {
  std::vector<uint8_t> block = host.PersistentBytes();
  uint32_t key = 0;
  if (block.size() >= kEncodeMethodOffset + 4) std::memcpy(&key, &block[kEncodeMethodOffset], 4);
  return key;
}

class UiHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Load(VX_PLUGIN_PATH, &error)) << error;
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    path_ = std::string(dir) + "vx_ui_host_test.qrf";
  }
  void TearDown() override { DeleteFileA(path_.c_str()); }

  // What the save dialog showed, and the click that ended it.
  struct Seen {
    std::mutex mutex;
    bool shown = false;
    LRESULT lossless = -1, visually = -1;
    std::string description;
  };
  void DriveSaveDialog(Seen& seen, int firstClick, int lastClick) {
    host_.Watcher().SetHandler([&seen, firstClick, lastClick](HWND dialog,
                                                            const std::string& title) {
      if (title != kOptionsTitle) return false;
      {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.shown = true;
        seen.lossless = SendMessageA(GetDlgItem(dialog, 202), BM_GETCHECK, 0, 0);
        seen.visually = SendMessageA(GetDlgItem(dialog, 203), BM_GETCHECK, 0, 0);
        seen.description = Text(GetDlgItem(dialog, 206));
      }
      if (firstClick) Click(GetDlgItem(dialog, firstClick));
      Click(GetDlgItem(dialog, lastClick));
      return true;
    });
  }
  TestHost host_;
  std::string path_;
};

TEST_F(UiHostTest, AboutSelector) {
  std::atomic<bool> seen{false};
  host_.Watcher().SetHandler([&](HWND dialog, const std::string& title) {
    if (!title.empty()) return false;
    seen = true;
    ClickAt(dialog, 8, 8);  // anywhere on the box closes it
    return true;
  });
  int16_t result = host_.Call(0);
  if (NoDisplay()) {
    // The box cannot be shown: an error result, never success.
    EXPECT_EQ(result, 8509);
    EXPECT_FALSE(seen);
  } else {
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(seen);
  }
}

TEST_F(UiHostTest, ScriptedVisuallyLosslessStartsThereCancelGives128) {
  SKIP_WITHOUT_CODEC();
  Descriptor d;
  std::string error;
  ASSERT_TRUE(Descriptor::FromText("vx2E=enum:vx2e:vx2w", &d, &error)) << error;
  host_.SetDescriptor(&d);
  host_.playInfo = kPlayDialogDisplay;
  Seen seen;
  DriveSaveDialog(seen, 0, 201);
  int16_t result = host_.Save(path_, SmallRgb());
  std::lock_guard<std::mutex> lock(seen.mutex);
  if (NoDisplay()) {
    EXPECT_EQ(result, 8509);  // a failed dialog never saves
    EXPECT_FALSE(seen.shown);
    return;
  }
  EXPECT_EQ(result, 128);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.lossless, BST_UNCHECKED);
  EXPECT_EQ(seen.visually, BST_CHECKED);
  EXPECT_EQ(seen.description.rfind("Visually lossless encoding produces a smaller file size", 0),
            0u);
  EXPECT_EQ(EncodeMethodOf(host_), kVisuallyLossless);
}

TEST_F(UiHostTest, CancelKeepsLosslessAndGives128) {
  SKIP_WITHOUT_CODEC();
  host_.playInfo = kPlayDialogDisplay;
  Seen seen;
  DriveSaveDialog(seen, 203, 201);  // choose the other, then cancel
  int16_t result = host_.Save(path_, SmallRgb());
  std::lock_guard<std::mutex> lock(seen.mutex);
  if (NoDisplay()) {
    EXPECT_EQ(result, 8509);
    return;
  }
  EXPECT_EQ(result, 128);
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.lossless, BST_CHECKED);
  EXPECT_EQ(EncodeMethodOf(host_), kLossless);
}

TEST_F(UiHostTest, LosslessThenOkSavesAndRecordsIt) {
  SKIP_WITHOUT_CODEC();
  Descriptor d;
  std::string error;
  ASSERT_TRUE(Descriptor::FromText("vx2E=enum:vx2e:vx2w", &d, &error)) << error;
  host_.SetDescriptor(&d);
  host_.playInfo = kPlayDialogDisplay;
  Seen seen;
  DriveSaveDialog(seen, 202, 200);
  int16_t result = host_.Save(path_, SmallRgb());
  if (NoDisplay()) {
    EXPECT_EQ(result, 8509);
    return;
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(EncodeMethodOf(host_), kLossless);
  Descriptor written;
  ASSERT_TRUE(host_.WrittenDescriptor(&written));
  const DescriptorItem* e = written.Find(kEncodeKey);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->enumValue, kLossless);
  // The save's hint was shown after the dialog.
  bool hint = false;
  for (const std::string& m : host_.AllMessages()) hint |= m.rfind("To crop or scale the image", 0) == 0;
  EXPECT_TRUE(hint);
  // The file is there and opens again.
  Document reopened;
  host_.playInfo = kPlayDialogDontDisplay;
  host_.SetDescriptor(nullptr);
  EXPECT_EQ(host_.Open(path_, &reopened), 0);
}

}  // namespace
