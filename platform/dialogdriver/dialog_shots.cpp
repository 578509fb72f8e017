// Shows the plug-in's about box, save-options dialog and open-options dialog
// through the test host, as an image editor would, and writes each as a PNG
// picture:
//
//   vx_dialog_shots <module> <output folder>
//
// The about box is closed with a click, the save dialog with its Cancel (no
// file is written). A file saved without the dialog is then opened through
// the open-options dialog: its crop and preview tabs are pictured, and it is
// driven to a crop, an output size and greyscale and closed with OK. Needs a display. Exits non-zero when a dialog that the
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
  std::string aboutShot, saveShot, cropShot, previewShot;
  host.Watcher().SetHandler([&](HWND dialog, const std::string& title) {
    Sleep(200);  // fully painted
    if (title == kOptionsTitle && GetDlgItem(dialog, 700)) {  // the open dialog's crop view
      std::string crop = folder + "\\open-dialog-crop.png", preview = folder + "\\open-dialog-preview.png";
      auto enter = [&](int id, const char* text) {
        HWND field = GetDlgItem(dialog, id);
        SetWindowTextA(field, text);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, 0x401), reinterpret_cast<LPARAM>(field));
      };
      SendMessageA(dialog, WM_COMMAND, 521, 0);  // show the offsets
      enter(513, "120");
      enter(515, "60");
      enter(504, "320");
      enter(505, "200");
      enter(604, "150");  // percent
      SendMessageA(GetDlgItem(GetDlgItem(dialog, 619), 101), WM_COMMAND, 8961, 0);  // Grayscale
      Sleep(200);
      bool ok = Shot(dialog, crop);
      SendMessageA(dialog, WM_COMMAND, 308, 0);  // the preview tab
      Sleep(300);
      bool ok2 = Shot(dialog, preview);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (ok) cropShot = crop;
        if (ok2) previewShot = preview;
      }
      SendMessageA(dialog, WM_COMMAND, 300, 0);  // OK
      return true;
    }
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

  // The open dialog: a picture of soft gradients and squares, saved without
  // a dialog, opened with one.
  Document picture;
  picture.width = 640;
  picture.height = 400;
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  for (int32_t y = 0; y < picture.height; ++y)
    for (int32_t x = 0; x < picture.width; ++x) {
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / picture.width);
      p[1] = static_cast<uint8_t>(y * 255 / picture.height);
      p[2] = static_cast<uint8_t>(((x / 40 + y / 40) & 1) ? 200 : 60);
    }
  host.playInfo = kPlayDialogDontDisplay;
  Descriptor lossless;
  std::string descriptorError;
  Descriptor::FromText("vx2E=enum:vx2e:vx2p", &lossless, &descriptorError);
  host.SetDescriptor(&lossless);
  std::string file = std::string(temp) + "vx_dialog_shots_open.qrf";
  int16_t saved = host.Save(file, picture);
  host.SetDescriptor(nullptr);
  host.playInfo = kPlayDialogDisplay;
  Document opened;
  int16_t open = saved == 0 ? host.Open(file, &opened) : saved;
  DeleteFileA(file.c_str());
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (open == 0 && !cropShot.empty() && !previewShot.empty()) {
      std::printf("open dialog: %s, %s\n", cropShot.c_str(), previewShot.c_str());
      std::printf("open through the dialog: %d x %d, mode %d (a crop of 320 x 200 at 150 %%, greyscale)\n",
                  opened.width, opened.height, opened.mode);
      if (opened.width != 480 || opened.height != 300 || opened.mode != kModeGrayScale) ++failures;
    } else if (open == 30500 && cropShot.empty()) {
      std::printf("open dialog: not shown, the module's read path is not built yet\n");
    } else {
      std::printf("open dialog: not captured (result %d)\n", open);
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
