/*
 * Reads the policy and user setting files, parses each into a SettingFile, and merges them with
 * the command-line switches into one Settings. ResolveSettings looks through the system folders
 * until a file is present, then at the user folder; Look reads a file whole and hands its text to
 * ParseSettingFile, which records a SettingTrouble for each line it does not understand instead of
 * stopping. Precedence comes from the order of assignments: the user's file, then the switch, then
 * the policy, each overwriting the one before. Troubles and an overruled switch become message
 * texts built by TroubleText and Outcome.
 */
#include "linux/program/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "linux/shell/display_text.h"
#include "linux/posix/unique_fd.h"
#include "linux/text/utf8.h"

namespace linux_backend {
namespace {

// Appended to a folder as it stands; the leading slash is the separator, so "/etc/xdg" gives
// "/etc/xdg/shellwatch/shellwatch.conf".
constexpr std::string_view kFileName = "/shellwatch/shellwatch.conf";
constexpr std::string_view kGroup = "SystemLog";
constexpr std::string_view kForward = "Forward";
constexpr std::string_view kOriginsGroup = "Origins";
constexpr std::string_view kShow = "Show";
constexpr std::string_view kSocket = "Socket";

// These texts fill SettingTrouble::expected and are shown after the word "expected" in a message.
constexpr char kExpectForward[] = "Forward=true or Forward=false";
constexpr char kExpectOnlyForward[] = "Forward=true or Forward=false, the only key of [SystemLog]";
constexpr char kExpectShow[] = "Show=true or Show=false";
constexpr char kExpectSocket[] = "Socket= and an absolute path, such as /run/shellwatch/origins.sock";
constexpr char kExpectOriginsKey[] = "Show= or Socket=, the only keys of [Origins]";
constexpr char kExpectLine[] =
    "a group such as [SystemLog], a key=value line or a comment starting with #";
constexpr char kExpectGroupFirst[] = "a group such as [SystemLog] before the first key";
constexpr char kExpectGroupName[] = "[SystemLog], written exactly so";
constexpr char kExpectOriginsName[] = "[Origins], written exactly so";

// A box lists this many lines; a file of something else entirely would fill the screen.
constexpr std::size_t kLinesShown = 5;
// Bytes of a line shown, as a line of something else may be long.
constexpr std::size_t kLineBytesShown = 80;

// The set holds '\r', so files with CR LF lines parse like others; '\n' is left out because lines
// are already split on it. A line of spaces only gives an empty view, and "  Forward = true\r"
// gives "Forward = true".
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Folds only ASCII letters; any other byte must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The absolute folders of a colon-separated list, or of fallback when none is.
std::vector<std::string> AbsoluteFolders(const char* value, const char* fallback) {
  std::vector<std::string> folders;
  std::istringstream in(value != nullptr ? value : "");
  // Empty parts from "::" or a leading colon and relative parts are dropped, so "/etc/a:rel::/opt"
  // gives {"/etc/a", "/opt"}.
  for (std::string part; std::getline(in, part, ':');) {
    if (!part.empty() && part.front() == '/') folders.push_back(part);
  }
  // The recursive call passes no fallback, so it ends after one level; an unset or all-relative
  // list yields the fallback's folders.
  if (folders.empty() && fallback != nullptr) return AbsoluteFolders(fallback, nullptr);
  return folders;
}

// present is true when something exists at the path, even when it cannot be read; said stays empty
// unless the text was read whole.
struct Looked {
  std::string path;
  bool present = false;
  std::string unreadable;  // why it could not be read; empty when it was
  SettingFile said;
};

Looked Look(const std::string& folder) {
  Looked looked;
  looked.path = folder + std::string(kFileName);
  // Non-blocking, so that a pipe put there cannot hold the start up.
  UniqueFd fd(open(looked.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) {
    // Only ENOENT and ENOTDIR mean there is no file; any other error, such as EACCES, counts as a
    // present file that cannot be read, which for the policy also ends the search.
    looked.present = errno != ENOENT && errno != ENOTDIR;
    if (looked.present) looked.unreadable = std::strerror(errno);
    return looked;
  }
  looked.present = true;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) {
    looked.unreadable = std::strerror(errno);
    return looked;
  }
  // Opening a folder read-only succeeds, so a folder is caught here rather than by open.
  if (S_ISDIR(st.st_mode)) {
    looked.unreadable = std::strerror(EISDIR);
    return looked;
  }
  // A pipe or device is refused before any read; O_NONBLOCK only lets open return for it.
  if (!S_ISREG(st.st_mode)) {
    looked.unreadable = "it is not a plain file";
    return looked;
  }
  std::string text;
  char buffer[4096];
  // EINTR is retried; any other read error drops the whole text and leaves said empty.
  for (;;) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      looked.unreadable = std::strerror(errno);
      return looked;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  looked.said = ParseSettingFile(text);
  return looked;
}

// A line as a box shows it: escaped as names are, and cut when long.
std::string Shown(const std::string& line) {
  std::string text = DisplayText(line);
  if (text.size() <= kLineBytesShown) return text;
  // The cut falls on a character start at or before byte 80, so no UTF-8 character is split; the
  // ellipsis makes the result a few bytes longer than the limit.
  return text.substr(0, CharacterStartAtOrBefore(text, kLineBytesShown)) + "…";
}

// Which one decided systemLog, so that Outcome can say so; kDefault means no file and no switch
// gave Forward.
enum class Source { kDefault, kPolicy, kUser, kSwitch };

std::string Outcome(bool on, Source source, const std::string& from) {
  const std::string entries =
      on ? "Entries are forwarded to the journal" : "Entries are not forwarded to the journal";
  // from is used only for the two file sources; the default case leaves the switch to reach the
  // sentence at the end.
  switch (source) {
    case Source::kDefault:
      break;
    case Source::kPolicy:
      return entries + ", as the policy file " + DisplayText(from) + " says.";
    case Source::kUser:
      return entries + ", as your setting file " + DisplayText(from) + " says.";
    case Source::kSwitch:
      return entries + ", as " + (on ? "--system-log" : "--no-system-log") + " says.";
  }
  return entries + ", as by default.";
}

// An unreadable file gets one message with no line list, as nothing of it was parsed.
std::string TroubleText(const Looked& file, const std::string& outcome) {
  if (!file.unreadable.empty()) {
    return "Cannot read the setting file " + DisplayText(file.path) + ": " + file.unreadable +
           ".\n\nIts settings are ignored. " + outcome;
  }
  const std::vector<SettingTrouble>& troubles = file.said.troubles;
  std::string text = "The setting file " + DisplayText(file.path) +
                     (troubles.size() == 1 ? " has a line" : " has lines") +
                     " shellwatch does not understand; " +
                     (troubles.size() == 1 ? "it is" : "they are") + " ignored.\n\n";
  // At most kLinesShown lines are listed; with 8 troubles, 5 are listed and "And 3 more such
  // lines." follows.
  for (std::size_t i = 0; i < troubles.size() && i < kLinesShown; ++i) {
    text += "Line " + std::to_string(troubles[i].line) + ": " + Shown(troubles[i].found) +
            "\n    expected " + troubles[i].expected + "\n\n";
  }
  if (troubles.size() > kLinesShown) {
    text += "And " + std::to_string(troubles.size() - kLinesShown) + " more such lines.\n\n";
  }
  return text + outcome;
}

// A line of [Origins]: whether entries name their program, and where the
// service answers.
template <typename Tell>
void ParseOriginsLine(SettingFile& file, std::string_view key, std::string_view value, Tell tell) {
  // tell records a trouble for the line being parsed; a key not understood leaves any earlier
  // value in place.
  if (key == kShow) {
    // Only exactly "true" or "false"; "True" is a trouble.
    if (value == "true" || value == "false") {
      file.showOrigins = value == "true";
    } else {
      tell(kExpectShow);
    }
  } else if (key == kSocket) {
    // A NUL byte is refused because it would cut the path short when passed on as a C string; a
    // later valid Socket line replaces an earlier one.
    if (!value.empty() && value.front() == '/' && value.find('\0') == value.npos) {
      file.originsSocket = std::string(value);
    } else {
      tell(kExpectSocket);
    }
  } else {
    tell(kExpectOriginsKey);
  }
}

}  // namespace

SettingFolders SettingFolders::FromEnvironment(const std::string& home) {
  SettingFolders folders;
  const char* user = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when absolute; unset or relative falls back to home + "/.config".
  folders.user = user != nullptr && user[0] == '/' ? std::string(user) : home + "/.config";
  folders.system = AbsoluteFolders(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg");
  return folders;
}

SettingFile ParseSettingFile(std::string_view text) {
  SettingFile file;
  // Editors on Windows start UTF-8 files with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The group carries from line to line; keys in kOther groups are skipped without a trouble.
  enum class Group { kNone, kSystemLog, kOrigins, kOther } group = Group::kNone;
  int number = 0;
  while (!text.empty()) {
    // A last line with no newline has end npos: substr takes the rest and remove_prefix empties
    // the text, ending the loop.
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Every line is counted, blank and comment lines too, so numbers match what an editor shows.
    ++number;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // Captures line and number by reference; it is called only within the same pass of the loop.
    const auto tell = [&](const char* expected) {
      file.troubles.push_back({number, std::string(line), expected});
    };

    if (line.front() == '[') {
      // Drops the '[' and a ']' only when one ends the line: "[SystemLog]" gives "SystemLog". The
      // size check refuses "[]", and the name must match exactly, so "[ SystemLog ]" becomes
      // another group and draws kExpectGroupName.
      const std::string_view name = line.substr(1, line.size() - 1 - (line.back() == ']'));
      if (line.size() < 3 || line.back() != ']' || name.find_first_of("[]") != name.npos) {
        tell(kExpectLine);
      } else if (name == kGroup) {
        group = Group::kSystemLog;
      } else if (name == kOriginsGroup) {
        group = Group::kOrigins;
      } else {
        group = Group::kOther;
        // Skipped as another group would be; but it is likely meant to be ours.
        if (SameIgnoringCase(Trim(name), kGroup)) tell(kExpectGroupName);
        if (SameIgnoringCase(Trim(name), kOriginsGroup)) tell(kExpectOriginsName);
      }
      continue;
    }

    // The first '=' splits, so a value may itself hold '='; a line with an empty key is a trouble.
    const std::size_t equals = line.find('=');
    if (equals == line.npos || Trim(line.substr(0, equals)).empty()) {
      tell(kExpectLine);
    } else if (group == Group::kNone) {
      tell(kExpectGroupFirst);
    } else if (group == Group::kSystemLog) {
      const std::string_view key = Trim(line.substr(0, equals));
      const std::string_view value = Trim(line.substr(equals + 1));
      // The key is compared exactly; "forward" is a trouble.
      if (key != kForward) {
        tell(kExpectOnlyForward);
      } else if (value == "true" || value == "false") {
        // Each valid line overwrites, so the last Forward in the file counts.
        file.forward = value == "true";
      } else {
        tell(kExpectForward);
      }
    } else if (group == Group::kOrigins) {
      ParseOriginsLine(file, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), tell);
    }
  }
  return file;
}

Settings ResolveSettings(const SettingFolders& folders, std::optional<bool> systemLogSwitch,
                         bool noOrigins) {
  // The policy is the first file found, as XDG has it, even when it cannot be read.
  Looked policy;
  // When no file is present, policy ends up holding a not-present result, or a default Looked with
  // no folders; its said is empty either way.
  for (const std::string& folder : folders.system) {
    policy = Look(folder);
    if (policy.present) break;
  }
  const Looked user = Look(folders.user);

  Settings settings;
  Source source = Source::kDefault;
  std::string from;
  // The order of the three assignments gives the precedence; when the switch wins, from keeps the
  // user's path, but Outcome does not use it for kSwitch.
  if (user.said.forward) {
    settings.systemLog = *user.said.forward;
    source = Source::kUser;
    from = user.path;
  }
  if (systemLogSwitch) {
    settings.systemLog = *systemLogSwitch;
    source = Source::kSwitch;
  }
  if (policy.said.forward) {
    settings.systemLog = *policy.said.forward;
    source = Source::kPolicy;
    from = policy.path;
  }

  // The programs: the policy wins over the switch, the switch over the user's file.
  if (user.said.showOrigins) settings.origins = *user.said.showOrigins;
  if (noOrigins) settings.origins = false;
  if (policy.said.showOrigins) settings.origins = *policy.said.showOrigins;
  // No switch sets the socket; the user's value is taken first and the policy's overwrites it.
  for (const Looked* file : {&user, static_cast<const Looked*>(&policy)}) {
    if (file->said.originsSocket) settings.originsSocket = *file->said.originsSocket;
  }

  // Worked out once and appended to every message, so each box states the final result.
  const std::string outcome = Outcome(settings.systemLog, source, from);
  // The policy's message comes before the user's.
  for (const Looked* file : {static_cast<const Looked*>(&policy), &user}) {
    if (file->present && (!file->unreadable.empty() || !file->said.troubles.empty())) {
      settings.troubles.push_back(TroubleText(*file, outcome));
    }
  }
  // Only a disagreement is reported: --system-log under a policy of Forward=false adds this
  // message, and entries stay off.
  if (systemLogSwitch && policy.said.forward && *systemLogSwitch != *policy.said.forward) {
    settings.troubles.push_back(std::string("The switch ") +
                                (*systemLogSwitch ? "--system-log" : "--no-system-log") +
                                " is overruled: the policy file " + DisplayText(policy.path) +
                                ", which holds for everyone on this computer, sets Forward=" +
                                (settings.systemLog ? "true" : "false") + ".\n\n" +
                                (settings.systemLog ? "Entries are forwarded to the journal."
                                                    : "Entries are not forwarded to the journal."));
  }
  return settings;
}

}  // namespace linux_backend
