// shellwatch.exe as a user starts it: its own process, its window, and its end
// when the window is closed.
#include <gtest/gtest.h>

#include "harness.h"
#include "main_window/form1.h"

namespace wine_test {
namespace {

// The process to look for and, once FindFormOf matches, its window; EnumWindows passes it to the
// callback through lParam.
struct FoundWindow {
  DWORD process;
  HWND hwnd;
};

BOOL CALLBACK FindFormOf(HWND hwnd, LPARAM lParam) {
  auto& found = *reinterpret_cast<FoundWindow*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  wchar_t className[32] = {};
  GetClassNameW(hwnd, className, 32);
  // Stops the enumeration (FALSE) at the first top-level window of that process with the form's
  // class; any other window lets it go on.
  if (process == found.process && std::wstring_view(className) == L"ShellwatchForm1") {
    found.hwnd = hwnd;
    return FALSE;
  }
  return TRUE;
}

TEST(Program, RunsItsFormUntilTheWindowIsClosed) {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring program = module;
  // Keeps the test executable's folder with its trailing backslash, so the program is looked for
  // beside the tests.
  program.resize(program.rfind(L'\\') + 1);
  program += Wide(SHELLWATCH_EXE_FROM_TESTS);
  // Quoted so a folder with spaces stays one argument; CreateProcessW may write into the command
  // line, hence the mutable buffer.
  std::wstring commandLine = L"\"" + program + L"\"";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &process))
      << Utf8(program);
  CloseHandle(process.hThread);

  FoundWindow found{process.dwProcessId, nullptr};
  EXPECT_TRUE(PumpUntil([&] {
    EnumWindows(&FindFormOf, reinterpret_cast<LPARAM>(&found));
    // The window can exist before it is shown, so the wait also needs it visible.
    return found.hwnd != nullptr && IsWindowVisible(found.hwnd);
  }));
  if (found.hwnd != nullptr) {
    EXPECT_EQ(WindowText(found.hwnd), Wide(form_texts::kCaption));
    // GetWindowText does not ask a control of another process; WM_GETTEXT does.
    wchar_t logText[512] = {};
    SendMessageW(FindWindowExW(found.hwnd, nullptr, windows_backend::LogView::kClassName, nullptr),
                 WM_GETTEXT, 512,
                 reinterpret_cast<LPARAM>(logText));
    EXPECT_EQ(std::wstring(logText), Wide(form_texts::kBanner));
    PostMessageW(found.hwnd, WM_CLOSE, 0, 0);
  }

  // The exit code is read before any TerminateProcess, so a program that hangs reports
  // STILL_ACTIVE rather than the 1 given here.
  const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
  DWORD exitCode = STILL_ACTIVE;
  GetExitCodeProcess(process.hProcess, &exitCode);
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hProcess);
  EXPECT_TRUE(ended) << "the program did not end after its window was closed";
  EXPECT_EQ(exitCode, 0u);
}

}  // namespace
}  // namespace wine_test
