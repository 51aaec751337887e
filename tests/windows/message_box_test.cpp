// The hook's two message boxes on the real window: a hook that cannot be
// installed, and a window destroyed while it still carries the hook.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"
#include "main_window/form1.h"
#include "shell_watch/shell_notify.h"

namespace wine_test {
namespace {

std::wstring HexHandle(HWND hwnd) {
  wchar_t digits[20] = {};
  std::swprintf(digits, 20, L"%llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return digits;
}

TEST(HookBoxes, AHookThatCannotBeInstalledShowsItsBoxAndTheFormRunsUnwatched) {
  MessageBoxWatcher boxes;
  LONG_PTR ownProcedure = 0;
  windows_backend::Application::Options options;
  // A window that looks hooked already: the install must refuse and say so.
  options.beforeLoad = [&](HWND hwnd) {
    ownProcedure = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
    SetPropW(hwnd, L"OldWndProc", reinterpret_cast<HANDLE>(1));
  };
  RunningForm form(options);
  const HWND hwnd = form.Handle();

  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, L"Unable to successfully subclass &H" + HexHandle(hwnd));
  EXPECT_EQ(shown[0].caption, Wide(form_texts::kProgramTitle));
  EXPECT_EQ(shown[0].buttons, 1) << "style 16 has one OK button";
  EXPECT_TRUE(shown[0].hasIcon) << "style 16 shows the error icon";
  EXPECT_EQ(form.LogText(), Wide(form_texts::kBanner) + L"\r\n" + Wide(form_texts::kRunningLine));
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0u);
  // Nothing on the window changed: its own procedure, the property as it was.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_WNDPROC), ownProcedure);
  EXPECT_EQ(GetPropW(hwnd, L"OldWndProc"), reinterpret_cast<HANDLE>(1));
  // The window is still placed at the screen's bottom-right corner.
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  EXPECT_EQ(outer.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(outer.bottom, GetSystemMetrics(SM_CYSCREEN));

  RemovePropW(hwnd, L"OldWndProc");
  form.Close();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST(HookBoxes, DestroyingTheHookedWindowTakesTheHookOffAndSaysSo) {
  MessageBoxWatcher boxes;
  RunningForm form;
  const HWND hwnd = form.Handle();
  ASSERT_NE(GetPropW(hwnd, L"OldWndProc"), nullptr);

  // Destroyed without a close, so Unload never ran and the hook is still on.
  DestroyWindow(hwnd);

  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, L"Unubclassed &H" + HexHandle(hwnd));
  EXPECT_EQ(shown[0].caption, L"WndProc Error");
  EXPECT_EQ(shown[0].buttons, 1);
  EXPECT_TRUE(shown[0].hasIcon);
  EXPECT_FALSE(IsWindow(hwnd));
  // The form's own procedure still received WM_NCDESTROY after the hook let go.
  EXPECT_EQ(form.Window().Handle(), nullptr);
  EXPECT_TRUE(mShellNotify::UnregisterShellWatch());
}

}  // namespace
}  // namespace wine_test
