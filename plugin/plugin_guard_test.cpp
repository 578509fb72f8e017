// Exceptions in window and dialog procedures stop at the guard, end the modal
// loop and reach the code that started it; error reports end only the
// open-options dialog this module runs. These tests need a display.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "CException.h"
#include "CallbackGuard.h"
#include "EntryPoint.h"
#include "Message.h"
#include "ReportError.h"
#include "test_host.h"

namespace {

// A dialog template without controls, titled title.
std::vector<WORD> Template(const wchar_t* title) {
  // The zero fill also sets the control count to 0, so no control entries have to follow the
  // title.
  std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* d = reinterpret_cast<DLGTEMPLATE*>(t.data());
  d->style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME;
  d->cx = 120;
  d->cy = 60;
  t.push_back(0);  // no menu
  t.push_back(0);  // default class
  for (const wchar_t* p = title; *p; ++p) t.push_back(static_cast<WORD>(*p));
  // Ends the title. Without DS_SETFONT in the style no font fields follow, so the template is
  // complete here.
  t.push_back(0);
  return t;
}
// The result points into the vector, which must stay alive and unchanged while the dialog is being
// created.
const DLGTEMPLATE* AsTemplate(const std::vector<WORD>& t) {
  return reinterpret_cast<const DLGTEMPLATE*>(t.data());
}

// Takes a stored exception so that tests can check the code after their catch block; 1 stands for
// an exception of another type.
int16_t CodeOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const CException& c) {
    return c.Code();
  } catch (...) {
    return 1;
  }
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!host_.MainWindow()) GTEST_SKIP() << "no display";
    HostParams = &host_.Record();
  }
  void TearDown() override { HostParams = nullptr; }
  TestHost host_;
};

LRESULT CALLBACK ThrowOnCreate(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // An exception must not unwind through the window manager's own frames. The guard keeps it for
  // the enclosing FaultScope and returns 0, which for WM_CREATE lets the creation go on.
  return Guarded<LRESULT>(0, [&]() -> LRESULT {
    if (msg == WM_CREATE) throw CException(-4321, unit::kWinGlue, 1);
    return DefWindowProcA(hwnd, msg, wp, lp);
  });
}

TEST_F(GuardTest, WindowProcedureKeepsTheErrorForItsScope) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ThrowOnCreate;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "VxThrowOnCreate";
  RegisterClassA(&wc);
  // The scope has to exist before the window is created, as WM_CREATE arrives while
  // CreateWindowExA is still running.
  FaultScope scope;
  HWND w = CreateWindowExA(0, "VxThrowOnCreate", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
  EXPECT_TRUE(scope.Failed());
  if (w) DestroyWindow(w);
  std::exception_ptr caught;
  try {
    scope.Rethrow();
  } catch (...) {
    caught = std::current_exception();
  }
  EXPECT_EQ(CodeOf(caught), -4321);
  // Rethrowing hands the error over, so the scope no longer counts as failed.
  EXPECT_FALSE(scope.Failed());
}

INT_PTR CALLBACK ThrowOnInit(HWND, UINT msg, WPARAM, LPARAM lp) {
  // This procedure has no guard of its own, so RunModalDialogIndirect has to supply one. The code
  // to throw arrives as the start parameter, which lets one procedure serve the -77 and -55 cases.
  if (msg == WM_INITDIALOG) throw CException(static_cast<int16_t>(lp), unit::kInterface, 2);
  return FALSE;
}

TEST_F(GuardTest, DialogProcedureErrorEndsTheDialogAndIsRethrown) {
  auto t = Template(L"Thrower");
  std::exception_ptr caught;
  try {
    RunModalDialogIndirect(GetModuleHandleA(nullptr), AsTemplate(t), host_.MainWindow(), ThrowOnInit, -77);
  } catch (...) {
    caught = std::current_exception();
  }
  EXPECT_EQ(CodeOf(caught), -77);
}

INT_PTR CALLBACK RunsANestedThrower(HWND, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_INITDIALOG) {
    static auto inner = Template(L"Inner");
    // The inner dialog's -55 comes out of this call as an exception inside the outer procedure,
    // where the outer dialog's guard catches it in turn.
    RunModalDialogIndirect(GetModuleHandleA(nullptr), AsTemplate(inner), nullptr, ThrowOnInit, -55);
    throw CException(-66, unit::kInterface, 3);  // never reached
  }
  return FALSE;
}

TEST_F(GuardTest, NestedDialogErrorEndsBothAndTheFirstErrorWins) {
  auto t = Template(L"Outer");
  std::exception_ptr caught;
  try {
    RunModalDialogIndirect(GetModuleHandleA(nullptr), AsTemplate(t), host_.MainWindow(), RunsANestedThrower, 0);
  } catch (...) {
    caught = std::current_exception();
  }
  EXPECT_EQ(CodeOf(caught), -55);
}

constexpr UINT kReport = WM_APP + 1;
int16_t g_reportCode = 0;
bool g_stillOpenAfterReport = false;

INT_PTR CALLBACK OptionsDialog(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetOpenOptionsDialog(hwnd);
      // Posting instead of sending delays the report until WM_INITDIALOG has returned and the
      // modal loop is running.
      PostMessageA(hwnd, kReport, 0, 0);
      return TRUE;
    case kReport:
      ReportError(g_reportCode);
      // EndDialog hides the dialog but destroys it only after the procedure returns, so visibility
      // tells here whether the report closed it.
      g_stillOpenAfterReport = IsWindowVisible(hwnd) != 0;
      // The value 7 marks a close by the test itself; a close by the report gives 0.
      if (g_stillOpenAfterReport) EndDialog(hwnd, 7);
      return TRUE;
    case WM_DESTROY:
      // Clearing the registration keeps a later report from acting on a destroyed window.
      SetOpenOptionsDialog(nullptr);
      return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK Inert(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST_F(GuardTest, ReportClosesOnlyTheOptionsDialogThisModuleRuns) {
  auto t = Template(L"Verdalux Pravell Options");
  // Another window of the same title that this module does not run.
  HWND decoy = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), AsTemplate(t), nullptr, Inert, 0);
  ASSERT_NE(decoy, nullptr);
  g_reportCode = -8500;
  INT_PTR r = RunModalDialogIndirect(GetModuleHandleA(nullptr), AsTemplate(t), host_.MainWindow(), OptionsDialog, 0);
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(g_stillOpenAfterReport);
  // The decoy has the same title, so a search by title could have closed it; the registered handle
  // must decide.
  EXPECT_TRUE(IsWindow(decoy) && IsWindowVisible(decoy));
  EXPECT_EQ(host_.Watcher().TakeMessages(),
            std::vector<std::string>{"An error occurred because of a problem with the program."});
  // A cancel shows nothing and leaves the dialog open.
  g_reportCode = -128;
  r = RunModalDialogIndirect(GetModuleHandleA(nullptr), AsTemplate(t), host_.MainWindow(), OptionsDialog, 0);
  EXPECT_EQ(r, 7);
  EXPECT_TRUE(g_stillOpenAfterReport);
  // The first report's message was already taken above, so any message found here would come from
  // the cancel.
  EXPECT_TRUE(host_.Watcher().TakeMessages().empty());
  DestroyWindow(decoy);
  EXPECT_EQ(OpenOptionsDialog(), nullptr);
}

}  // namespace
