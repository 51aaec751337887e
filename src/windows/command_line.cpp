/*
 * Reads the switches into a CommandLine, refusing on the first problem. Help, version and the two
 * event-source switches are standalone actions, and at most one may appear. The system-log
 * switches may appear once and only when no standalone action is given.
 */
#include "windows/command_line.h"

#include "windows/wide_text.h"

namespace windows_backend {

CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments) {
  using Action = CommandLine::Action;
  CommandLine line;
  // Sets the error on line and returns a copy, so each refusal ends parsing at once.
  const auto refuse = [&line](std::string why) {
    line.action = Action::kError;
    line.error = std::move(why);
    return line;
  };
  // Holds the one standalone action seen so far.
  std::optional<Action> alone;
  for (const std::wstring& argument : arguments) {
    std::optional<Action> action;
    // Each match is exact and case-sensitive, so "--HELP" is an unknown switch.
    if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
      action = Action::kHelp;
    } else if (argument == L"--version") {
      action = Action::kVersion;
    } else if (argument == L"--register-event-source") {
      action = Action::kRegisterEventSource;
    } else if (argument == L"--unregister-event-source") {
      action = Action::kUnregisterEventSource;
    } else if (argument == L"--system-log" || argument == L"--no-system-log") {
      const bool on = argument == L"--system-log";
      // A repeat is refused: "--system-log --system-log" is given twice, and "--system-log
      // --no-system-log" is a conflict.
      if (line.systemLog.has_value()) {
        return refuse(*line.systemLog == on ? Narrow(argument) + " is given twice."
                                            : "--system-log and --no-system-log together.");
      }
      line.systemLog = on;
      // Skips the standalone check, because these switches are options, not actions.
      continue;
    } else {
      return refuse("Unknown switch: " + Narrow(argument));
    }
    // A second standalone action, as in "--help --version", is refused.
    if (alone.has_value()) {
      return refuse(
          "--help, --version, --register-event-source and --unregister-event-source each go "
          "alone.");
    }
    alone = action;
  }
  if (alone.has_value()) {
    // For example, "--version --system-log" is refused.
    if (line.systemLog.has_value()) {
      return refuse("--system-log and --no-system-log only go with opening the window.");
    }
    line.action = *alone;
  }
  // With no arguments, or only a system-log switch, the action keeps its default value.
  return line;
}

}  // namespace windows_backend
