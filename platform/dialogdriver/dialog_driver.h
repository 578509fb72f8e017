// Drives the modal dialogs of this process from a second thread, the way a
// user would: it waits for a window to appear, sets texts and checks, clicks
// controls with mouse messages, reads their states and captures a window to
// PNG. The dialogs' own thread keeps running its modal loop, which handles
// everything the driver sends.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vx::testing {

class DialogDriver {
 public:
  using Script = std::function<void(DialogDriver&)>;

  // Starts `script` on a thread of its own; it works on the windows of the
  // calling thread (the one that then opens the dialog). A window of that
  // thread still open 15 s after the script has ended ends the process
  // (exit code 3), so that a test never hangs in a modal loop.
  explicit DialogDriver(Script script);
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;
  ~DialogDriver();

  // Waits for the script to end; the problems it met, empty when none.
  std::vector<std::string> Join();

  // A visible top-level window of the dialog thread with this title (any
  // title when null), waited for up to `timeoutMs`; null after the time-out,
  // which is noted as a problem.
  HWND WaitForWindow(const char* title, DWORD timeoutMs = 10000);
  // Waits until `window` is gone; false after the time-out.
  bool WaitGone(HWND window, DWORD timeoutMs = 10000);
  // Any visible top-level window of the dialog thread titled `title` now.
  HWND FindWindowNow(const char* title) const;

  // Mouse input at a client position of `window`: the cursor is moved there
  // and the message sent, as the window would receive it.
  void MouseMove(HWND window, int x, int y, bool buttonDown = false);
  void ButtonDown(HWND window, int x, int y);
  void ButtonUp(HWND window, int x, int y);
  // A real click (system input) at the centre of `window`.
  void Click(HWND window);
  // A real click at a client position of `window`.
  void ClickAt(HWND window, int x, int y);
  // A key pressed and released in `window`.
  void Key(HWND window, WPARAM virtualKey);

  void SetText(HWND window, const std::string& text);
  std::string Text(HWND window) const;
  LRESULT Send(HWND window, UINT msg, WPARAM wp = 0, LPARAM lp = 0);

  // Repaints `window` now and writes its client area as an RGB PNG file.
  bool Capture(HWND window, const std::string& path);

  // Gives the dialog thread time to handle what was posted.
  void Settle(DWORD ms = 50);

  void Problem(const std::string& what);
  DWORD DialogThread() const { return dialogThread_; }

 private:
  DWORD dialogThread_;
  std::vector<std::string> problems_;
  std::thread thread_;
};

// The pixels of `window`'s client area, top-down RGB, after a repaint.
bool CaptureClient(HWND window, int& width, int& height, std::vector<unsigned char>& rgb);
// Writes top-down RGB pixels as a PNG file.
bool WritePng(const std::string& path, int width, int height,
              const std::vector<unsigned char>& rgb);

}  // namespace vx::testing
