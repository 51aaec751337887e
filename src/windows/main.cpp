// shellwatch.exe: logs the desktop shell's change notifications in one window.
#include <memory>
#include <string>
#include <vector>

#include "shellwatch_version.h"
#include "windows/application.h"
#include "windows/command_line.h"
#include "windows/event_log_services.h"
#include "windows/event_source.h"
#include "windows/system_log_setting.h"
#include "windows/wide_text.h"

namespace {

// Shown for --help, and after the parser's message for a bad command line.
constexpr char kUsage[] =
    "Usage: shellwatch [--system-log | --no-system-log]\r\n"
    "       shellwatch --register-event-source | --unregister-event-source\r\n"
    "       shellwatch --help | --version\r\n"
    "Records every change the desktop shell reports, one entry each, in a window. The "
    "menu 保存输出 > 保存 appends the view to the day's log file, YYYYMMDD.log, beside "
    "the program when its folder is writable, else in %LOCALAPPDATA%\\shellwatch.\r\n"
    "\r\n"
    "  --system-log        also write each entry to the Application event log, this run\r\n"
    "  --no-system-log     do not, this run (the policy under HKLM\\Software\\Policies\\"
    "shellwatch\\SystemLog still decides when it is set)\r\n"
    "  --register-event-source    as an administrator: register the event source "
    "shellwatch with this program as its message file, so Event Viewer shows the "
    "entries' text\r\n"
    "  --unregister-event-source  as an administrator: remove that registration\r\n"
    "  -h, --help          show this help\r\n"
    "  --version           show the version\r\n"
    "\r\n"
    "The setting is Forward (REG_DWORD, 0 or 1) under HKCU\\Software\\shellwatch\\SystemLog; "
    "off by default.";

// A box owned by no window, titled with the program's title.
void Show(const std::string& text, UINT icon) {
  MessageBoxW(nullptr, windows_backend::Widen(text).c_str(),
              windows_backend::Widen(form_texts::kProgramTitle).c_str(), icon | MB_OK);
}

// Full path of this executable; a result that fills the buffer may be cut short, so the buffer
// doubles until it fits, and a failure gives length 0 and an empty path.
std::wstring ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The program has no console, so the switches are answered in a message box: an
// exit status when the program is done, -1 when it goes on to open its window.
int AnswerSwitches(const windows_backend::CommandLine& line) {
  using Action = windows_backend::CommandLine::Action;
  std::string error;
  // Exit statuses: 0 when a switch was answered, 1 when the event source could not be changed, 2
  // for a bad command line.
  switch (line.action) {
    case Action::kRun:
      return -1;
    case Action::kHelp:
      Show(kUsage, MB_ICONINFORMATION);
      return 0;
    case Action::kVersion:
      Show("shellwatch " SHELLWATCH_VERSION, MB_ICONINFORMATION);
      return 0;
    case Action::kRegisterEventSource: {
      const std::wstring program = ThisProgram();
      // An empty path means the program's own path could not be read, which is reported as a
      // failure.
      if (program.empty() || !windows_backend::RegisterEventSourceKey(program, error)) {
        Show("The event source shellwatch could not be registered (an administrator may): " + error,
             MB_ICONERROR);
        return 1;
      }
      Show("The event source shellwatch is registered, its messages in " +
               windows_backend::Narrow(program) + ".",
           MB_ICONINFORMATION);
      return 0;
    }
    case Action::kUnregisterEventSource:
      if (!windows_backend::UnregisterEventSourceKey(error)) {
        Show("The event source shellwatch could not be removed (an administrator may): " + error,
             MB_ICONERROR);
        return 1;
      }
      Show("The event source shellwatch is not registered now.", MB_ICONINFORMATION);
      return 0;
    case Action::kError:
      break;
  }
  // Only kError reaches here: the parser's message comes first, then the usage, and the exit
  // status is 2.
  Show(line.error + "\r\n\r\n" + kUsage, MB_ICONERROR);
  return 2;
}

windows_backend::CommandLine ReadCommandLine() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  // When the split fails a default-constructed CommandLine is used.
  if (arguments == nullptr) return {};
  // The first argument is the program itself and is skipped; the rest are copied so the array can
  // be freed before parsing.
  std::vector<std::wstring> after(arguments + (count > 0 ? 1 : 0), arguments + count);
  LocalFree(arguments);
  return windows_backend::ParseCommandLine(after);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  const windows_backend::CommandLine line = ReadCommandLine();
  // A nonnegative status ends the program before any window is made.
  if (const int status = AnswerSwitches(line); status >= 0) return status;

  // line.systemLog carries the --system-log or --no-system-log choice, if one was given, into the
  // setting's order of precedence.
  const windows_backend::SystemLogSetting setting =
      windows_backend::ReadSystemLogSetting(line.systemLog);
  // Before the application, so that it outlives the services that reach it.
  std::unique_ptr<windows_backend::EventLogServices> eventLog;
  // Made only when forwarding is on; otherwise options.systemLog stays null.
  if (setting.forward) {
    eventLog = std::make_unique<windows_backend::EventLogServices>(
        std::make_unique<windows_backend::ApplicationEventLog>());
  }

  windows_backend::Application application(instance);
  windows_backend::Application::Options options;
  options.systemLog = eventLog.get();
  std::string error;
  if (!application.Start(options, showCommand, error)) {
    Show("The window could not be created: " + error, MB_ICONERROR);
    return 1;
  }
  // A bad setting is told once, in a box over the shown window as the Linux build
  // tells it: the view holds entries alone.
  for (const std::string& complaint : setting.complaints) Show(complaint, MB_ICONERROR);
  // The exit status is what the message loop returns.
  return application.RunMessageLoop();
}
