/*
 * Carries an exception from a Windows callback to the code that started the modal loop. RunModal
 * opens a scope and leaves its ModalDialog in g_creating; the first message ties it to the window,
 * and later ones find it by property. A failure is kept in the innermost scope, ends the dialog
 * and is rethrown after the loop.
 */
#include "CallbackGuard.h"

namespace {

FaultScope* g_innermost = nullptr;

// What RunModalDialog's procedure needs of the dialog it runs.
struct ModalDialog {
  DLGPROC proc;
  LPARAM param;
  FaultScope* scope;
};

const char kModalDialogProp[] = "VxModalDialog";
ModalDialog* g_creating = nullptr;  // the dialog being created, until it has its property

ModalDialog* DialogOf(HWND hwnd) {
  auto* d = static_cast<ModalDialog*>(GetPropA(hwnd, kModalDialogProp));
  // Windows sends messages before WM_INITDIALOG, so the first of them claims the record; clearing
  // g_creating keeps a nested dialog from claiming it again.
  if (!d && g_creating) {
    d = g_creating;
    g_creating = nullptr;
    SetPropA(hwnd, kModalDialogProp, d);
    d->scope->SetDialog(hwnd);
  }
  return d;
}

INT_PTR CALLBACK ModalDialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  ModalDialog* d = DialogOf(hwnd);
  if (!d) return FALSE;
  // The dialog is created with parameter 0, so the caller's own is put in here.
  if (msg == WM_INITDIALOG) lp = d->param;
  if (msg == WM_NCDESTROY) RemovePropA(hwnd, kModalDialogProp);
  DLGPROC proc = d->proc;
  return Guarded<INT_PTR>(FALSE, [&] { return proc(hwnd, msg, wp, lp); });
}

}  // namespace

FaultScope::FaultScope() noexcept : outer_(g_innermost) { g_innermost = this; }

FaultScope::~FaultScope() { g_innermost = outer_; }

void FaultScope::Rethrow() {
  if (!error_) return;
  // Moved out first, leaving the scope empty when the exception departs.
  std::exception_ptr e = std::move(error_);
  error_ = nullptr;
  std::rethrow_exception(e);
}

FaultScope* FaultScope::Innermost() noexcept { return g_innermost; }

void FaultScope::StoreCurrentException() noexcept {
  FaultScope* s = g_innermost;
  if (!s) return;  // outside every call of the plug-in: nobody to tell
  if (!s->error_) s->error_ = std::current_exception();
  if (s->dialog_ && IsWindow(s->dialog_)) EndDialog(s->dialog_, 0);
}

namespace {

template <typename Run>
INT_PTR RunModal(DLGPROC proc, LPARAM param, Run&& run) {
  FaultScope scope;
  ModalDialog d{proc, param, &scope};
  ModalDialog* before = g_creating;
  g_creating = &d;
  INT_PTR r = run();
  // Also drops the pointer to the local d when creation failed before any message claimed it.
  g_creating = before;
  scope.Rethrow();
  return r;
}

}  // namespace

INT_PTR RunModalDialog(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                       LPARAM param) {
  return RunModal(proc, param, [&] {
    return DialogBoxParamA(instance, templateName, owner, ModalDialogProc, 0);
  });
}

INT_PTR RunModalDialogIndirect(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND owner,
                               DLGPROC proc, LPARAM param) {
  return RunModal(proc, param, [&] {
    return DialogBoxIndirectParamA(instance, dialogTemplate, owner, ModalDialogProc, 0);
  });
}
