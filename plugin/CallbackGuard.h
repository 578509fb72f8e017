// Exceptions never cross a window procedure, a dialog procedure or a callback
// called by Windows or another library (one thrown through Windows' message
// dispatch ends the process). Such procedures run their body through
// Guarded(), which catches, keeps the first error of the innermost fault
// scope and ends that scope's modal dialog; the code that started the modal
// loop or the library call rethrows once it has returned.
//
// A dialog procedure or a control's window procedure:
//
//   INT_PTR CALLBACK MyDlgProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
//     return Guarded<INT_PTR>(FALSE, [&] { return OnMessage(hwnd, msg, wp, lp); });
//   }
//   LRESULT CALLBACK MyControlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
//     return Guarded<LRESULT>(0, [&] { return OnControlMessage(hwnd, msg, wp, lp); });
//   }
//
// Running a modal dialog (the scope records the dialog's handle and the first
// error; the call rethrows it after DialogBoxParamA has returned):
//
//   INT_PTR r = RunModalDialog(ModuleInstance(), "READDLG", owner, MyDlgProc, param);
//
// Calling a library that calls back (a progress callback, an enumeration):
//
//   FaultScope scope;
//   LibraryCall(..., MyGuardedCallback, ...);
//   scope.Rethrow();   // the callback's first error, if it had one
//
// Within one ENTRYPOINT call there is always a scope (the entry keeps one
// around the whole call), so no error is lost.
#pragma once

#include <windows.h>

#include <exception>
#include <utility>

// A region whose guarded procedures keep their first error here. Scopes nest
// (the innermost one takes the error); they live on the host's thread.
class FaultScope {
 public:
  FaultScope() noexcept;
  ~FaultScope();
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;

  // The modal dialog that this scope's loop runs: ended (result 0) when a
  // guarded procedure fails.
  void SetDialog(HWND dialog) noexcept { dialog_ = dialog; }
  HWND Dialog() const noexcept { return dialog_; }

  bool Failed() const noexcept { return static_cast<bool>(error_); }
  // Rethrows the first error kept, if any (and forgets it).
  void Rethrow();

  // Keeps the current exception in the innermost scope (if none was kept
  // there yet) and ends that scope's dialog. Called from a catch block.
  static void StoreCurrentException() noexcept;
  static FaultScope* Innermost() noexcept;

 private:
  FaultScope* outer_;
  HWND dialog_ = nullptr;
  std::exception_ptr error_;
};

// Runs body(); an exception is caught and kept (FaultScope), and fallback is
// returned in its place.
template <typename R, typename F>
R Guarded(R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    FaultScope::StoreCurrentException();
    return fallback;
  }
}

// Runs body() for a procedure without a result.
template <typename F>
void GuardedVoid(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    FaultScope::StoreCurrentException();
  }
}

// DialogBoxParamA inside a FaultScope: the dialog procedure runs guarded and
// the dialog's handle is recorded before its first message is handled. Returns
// the dialog's result (-1 when it cannot be created); rethrows the first error
// of the dialog's procedure or of any guarded procedure it runs, once the
// dialog has ended.
INT_PTR RunModalDialog(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                       LPARAM param);
// The same for a template in memory.
INT_PTR RunModalDialogIndirect(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND owner,
                               DLGPROC proc, LPARAM param);
