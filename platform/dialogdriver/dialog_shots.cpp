// Shows the plug-in's about box and save-options dialog through the test
// host, as an image editor would, and writes each as a PNG picture:
//
//   vx_dialog_shots <module> <output folder>
//
// The about box is closed with a click, the save dialog with its Cancel (no
// file is written). Needs a display. Exits non-zero when a dialog that the
// module can show was not shown or not captured.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "dialog_driver.h"
#include "test_host.h"

namespace {

constexpr char kOptionsTitle[] = "Verdalux Pravell Options";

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
}

void ClickControl(HWND control) {
  RECT r{};
  GetClientRect(control, &r);
  ClickAt(control, r.right / 2, r.bottom / 2);
}

bool Shot(HWND window, const std::string& path) {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  return vx::testing::CaptureClient(window, w, h, rgb) && vx::testing::WritePng(path, w, h, rgb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <module> <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[2];
  TestHost host;
  std::string error;
  if (!host.Load(argv[1], &error)) {
    std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
    return 1;
  }
  std::mutex mutex;
  std::string aboutShot, saveShot;
  host.Watcher().SetHandler([&](HWND dialog, const std::string& title) {
    Sleep(200);  // fully painted
    if (title.empty()) {
      std::string path = folder + "\\about-box.png";
      bool ok = Shot(dialog, path);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (ok) aboutShot = path;
      }
      ClickAt(dialog, 8, 8);
      return true;
    }
    if (title == kOptionsTitle) {
      std::string path = folder + "\\save-dialog.png";
      bool ok = Shot(dialog, path);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (ok) saveShot = path;
      }
      ClickControl(GetDlgItem(dialog, 201));  // Cancel
      return true;
    }
    return false;
  });

  int failures = 0;
  int16_t about = host.Call(0);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (about == 0 && !aboutShot.empty()) {
      std::printf("about box: %s\n", aboutShot.c_str());
    } else {
      std::printf("about box: not captured (result %d)\n", about);
      ++failures;
    }
  }

  Document doc;
  doc.width = 64;
  doc.height = 48;
  doc.pixels.resize(static_cast<size_t>(doc.width) * doc.height * 3);
  for (size_t i = 0; i < doc.pixels.size(); ++i) doc.pixels[i] = static_cast<uint8_t>(i);
  host.playInfo = kPlayDialogDisplay;
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string target = std::string(temp) + "vx_dialog_shots.qrf";
  int16_t save = host.Save(target, doc);
  DeleteFileA(target.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (save == 128 && !saveShot.empty()) {
      std::printf("save dialog: %s\n", saveShot.c_str());
    } else if (save == 30500 && saveShot.empty()) {
      std::printf("save dialog: not shown, the module's save path is not built yet\n");
    } else {
      std::printf("save dialog: not captured (result %d)\n", save);
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
