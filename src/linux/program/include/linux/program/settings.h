// The program's settings on Linux, in the INI file shellwatch/shellwatch.conf:
// the user's under $XDG_CONFIG_HOME, and a policy for everyone under the first
// folder of $XDG_CONFIG_DIRS that has one. The policy wins over the user's file
// and over the command line; the command line wins over the user's file.
// The file's form, and a line not understood: docs/design-notes.md, "settings.h".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_backend {

// Where the setting files are looked for, as the XDG base directories say.
struct SettingFolders {
  std::string user;                 // $XDG_CONFIG_HOME, by default ~/.config
  std::vector<std::string> system;  // $XDG_CONFIG_DIRS, by default /etc/xdg; the first wins
  // Relative folders are ignored; a list left empty by that is the default.
  static SettingFolders FromEnvironment(const std::string& home);
};

// A line that was not understood: the line as written and what would have been.
struct SettingTrouble {
  int line = 0;          // counted from 1
  std::string found;     // the line, without the space around it
  std::string expected;  // "Forward=true or Forward=false"
  bool operator==(const SettingTrouble&) const = default;
};

// What one setting file says.
struct SettingFile {
  std::optional<bool> forward;  // [SystemLog] Forward; the last one given counts
  std::optional<bool> showOrigins;           // [Origins] Show
  std::optional<std::string> originsSocket;  // [Origins] Socket, an absolute path
  std::vector<SettingTrouble> troubles;
};

SettingFile ParseSettingFile(std::string_view text);

// The decision, and a message for each file not understood whole (and for a
// switch the policy overrules), to be shown once.
struct Settings {
  bool systemLog = false;  // every entry also goes to the journal
  // Entries name the program that made each change, as the origins service on
  // this socket tells; off with [Origins] Show=false or --no-origins.
  bool origins = true;
  std::string originsSocket = "/run/shellwatch/origins.sock";
  std::vector<std::string> troubles;
};

// systemLogSwitch: true for --system-log, false for --no-system-log;
// noOrigins: --no-origins.
Settings ResolveSettings(const SettingFolders& folders, std::optional<bool> systemLogSwitch,
                         bool noOrigins = false);

}  // namespace linux_backend
