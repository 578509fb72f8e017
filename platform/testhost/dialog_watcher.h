// Watches the host thread's top-level dialogs from a thread of its own: the
// plug-in's message boxes are logged and dismissed with their OK; any other
// dialog is offered to a handler (the dialog tests drive their dialogs
// there), and one nobody takes is cancelled after a grace period so that an
// unattended run never hangs.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class DialogWatcher {
 public:
  // Called on the watcher's thread for each new dialog that is not a message
  // box; true when the handler takes care of it.
  using Handler = std::function<bool(HWND dialog, const std::string& title)>;

  explicit DialogWatcher(DWORD hostThreadId);
  ~DialogWatcher();
  DialogWatcher(const DialogWatcher&) = delete;
  DialogWatcher& operator=(const DialogWatcher&) = delete;

  void SetHandler(Handler handler);
  // Texts of the message boxes dismissed so far, and forgets them.
  std::vector<std::string> TakeMessages();
  // Titles of dialogs nobody handled (cancelled after the grace period).
  std::vector<std::string> TakeUnexpected();

  // The text of a message box (control 201, or 0xFFFF of the system's);
  // false when the dialog is not one.
  static bool MessageText(HWND dialog, std::string* text);

 private:
  void Run();
  void Visit(HWND dialog);

  DWORD hostThread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Handler handler_;
  std::vector<std::string> messages_;
  std::vector<std::string> unexpected_;
  std::set<HWND> seen_;
  std::vector<std::pair<HWND, DWORD>> pending_;  // unhandled dialogs and when they were seen
  std::thread thread_;
};
