// shellwatch.exe: logs the desktop shell's change notifications in one window.
#include <string>

#include "shellwatch_version.h"
#include "windows/application.h"
#include "windows/wide_text.h"

namespace {

constexpr char kUsage[] =
    "Usage: shellwatch [--help | --version]\r\n"
    "Records every change the desktop shell reports, one entry each, in a window. The "
    "menu 保存输出 > 保存 appends the view to the day's log file, YYYYMMDD.log, beside "
    "the program when its folder is writable, else in %LOCALAPPDATA%\\shellwatch.\r\n"
    "\r\n"
    "  -h, --help     show this help\r\n"
    "  --version      show the version";

void Show(const std::string& text, UINT icon) {
  MessageBoxW(nullptr, windows_backend::Widen(text).c_str(),
              windows_backend::Widen(form_texts::kProgramTitle).c_str(), icon | MB_OK);
}

// The program has no console, so the switches are answered in a message box: an
// exit status when the program is done, -1 when it goes on to open its window.
int AnswerSwitches() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return -1;
  const std::wstring first = count > 1 ? arguments[1] : L"";
  LocalFree(arguments);
  if (count < 2) return -1;
  if (count == 2 && (first == L"--help" || first == L"-h" || first == L"/?")) {
    Show(kUsage, MB_ICONINFORMATION);
    return 0;
  }
  if (count == 2 && first == L"--version") {
    Show("shellwatch " SHELLWATCH_VERSION, MB_ICONINFORMATION);
    return 0;
  }
  const std::string why =
      count == 2 ? "Unknown switch: " + windows_backend::Narrow(first) : "One switch at most.";
  Show(why + "\r\n\r\n" + kUsage, MB_ICONERROR);
  return 2;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  if (const int status = AnswerSwitches(); status >= 0) return status;
  windows_backend::Application application(instance);
  std::string error;
  if (!application.Start({}, showCommand, error)) {
    Show("The window could not be created: " + error, MB_ICONERROR);
    return 1;
  }
  return application.RunMessageLoop();
}
