/*
 * Polls the host thread's windows, sleeping 15 ms between passes, and settles new dialogs from
 * outside that thread. Run finds the dialogs and passes them to Visit, which answers a message
 * box, offers another dialog to the handler or puts it on the pending list. The mutex guards the
 * handler and the two text lists shared with callers; seen_ and pending_ are used on the watcher's
 * thread alone and need no lock.
 */
#include "dialog_watcher.h"

#include <algorithm>
#include <utility>

namespace {

constexpr DWORD kGraceMs = 5000;
constexpr int kPluginMessageText = 201;
constexpr int kPluginMessageOK = 200;
constexpr int kSystemMessageText = 0xFFFF;

std::string WindowText(HWND hwnd) {
  char buf[4096];
  DWORD_PTR n = 0;
  // The window belongs to another thread, so the wait is limited to 2 seconds; a dialog that does
  // not answer gives an empty text.
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf),
                           SMTO_ABORTIFHUNG, 2000, &n))
    return {};
  return std::string(buf, std::min<size_t>(n, sizeof buf - 1));
}

BOOL CALLBACK Collect(HWND hwnd, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
  return TRUE;
}

bool HasClass(HWND hwnd, const char* name) {
  char cls[64];
  return hwnd && GetClassNameA(hwnd, cls, sizeof cls) && lstrcmpiA(cls, name) == 0;
}

bool IsDialog(HWND hwnd) {
  char cls[32];
  return GetClassNameA(hwnd, cls, sizeof cls) && lstrcmpA(cls, "#32770") == 0;
}

}  // namespace

// thread_ is declared last in the class, so the mutex and the lists exist before Run starts to use
// them.
DialogWatcher::DialogWatcher(DWORD hostThreadId)
    : hostThread_(hostThreadId), thread_([this] { Run(); }) {}

DialogWatcher::~DialogWatcher() {
  stop_ = true;
  // Waits for the current pass to end, including a handler that is still running.
  thread_.join();
}

void DialogWatcher::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<std::string> DialogWatcher::TakeMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(messages_, {});
}

std::vector<std::string> DialogWatcher::TakeUnexpected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(unexpected_, {});
}

bool DialogWatcher::MessageText(HWND dialog, std::string* text) {
  // The plug-in's message box: a static text 201 and a standard button 200
  // (the save dialog has controls 200 and 201 too, picture buttons).
  HWND t = GetDlgItem(dialog, kPluginMessageText);
  if (!t || !HasClass(t, "Corvala Static Text") || !HasClass(GetDlgItem(dialog, kPluginMessageOK), "Button"))
    t = GetDlgItem(dialog, kSystemMessageText);
  if (!t) return false;
  *text = WindowText(t);
  return true;
}

void DialogWatcher::Visit(HWND dialog) {
  std::string text;
  if (MessageText(dialog, &text)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(text);
    }
    HWND ok = GetDlgItem(dialog, kPluginMessageOK);
    if (ok)
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kPluginMessageOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(ok));
    else
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return;
  }
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the handler runs without the mutex held and may itself call SetHandler or the
    // Take functions.
    handler = handler_;
  }
  if (handler && handler(dialog, WindowText(dialog))) return;
  pending_.emplace_back(dialog, GetTickCount());
}

void DialogWatcher::Run() {
  while (!stop_) {
    std::vector<HWND> windows;
    EnumThreadWindows(hostThread_, Collect, reinterpret_cast<LPARAM>(&windows));
    // Forget windows that are gone (handles may be reused).
    for (auto it = seen_.begin(); it != seen_.end();)
      it = IsWindow(*it) ? std::next(it) : seen_.erase(it);
    for (HWND w : windows) {
      // A dialog that is still hidden is not recorded in seen_, so a later pass picks it up once
      // it is visible.
      if (!IsDialog(w) || !IsWindowVisible(w) || seen_.count(w)) continue;
      seen_.insert(w);
      Visit(w);
    }
    // Taken after the visits, so that it does not precede the time of a new pending entry. The
    // unsigned difference also holds when the tick count wraps: from 0xFFFFFF00 to 0x1400 is 5376
    // ms, past the limit.
    DWORD now = GetTickCount();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (!IsWindow(it->first)) {
        it = pending_.erase(it);
      } else if (now - it->second > kGraceMs) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          unexpected_.push_back(WindowText(it->first));
        }
        // Posted, not sent, so the watcher does not wait for the dialog. WM_CLOSE follows for one
        // that does nothing on IDCANCEL.
        PostMessageA(it->first, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        PostMessageA(it->first, WM_CLOSE, 0, 0);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    Sleep(15);
  }
}
