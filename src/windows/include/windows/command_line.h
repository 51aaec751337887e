// The switches of shellwatch.exe.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace windows_backend {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kRegisterEventSource, kUnregisterEventSource, kError };
  Action action = Action::kRun;
  // --system-log or --no-system-log, for this run.
  std::optional<bool> systemLog;
  // Why the line was refused, with kError.
  std::string error;
};

// The arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments);

}  // namespace windows_backend
