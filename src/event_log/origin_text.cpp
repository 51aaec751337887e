/*
 * Builds the text that follows the origin label, choosing its parts by how much is known about the
 * program that made the change.
 */
#include "event_log/origin_text.h"

#include "event_log/shown_name.h"

namespace event_log {
namespace {

constexpr std::string_view kEnded = "已退出的程序";
constexpr std::string_view kOtherUser = "其他用户的程序";
constexpr std::string_view kNoLonger = "服务已停止，恢复前不再注明";

// The words that are there, one space apart.
void AddPart(std::string& text, std::string_view part) {
  // Empty parts are dropped, so a missing pid, comm or exe leaves no doubled or trailing space.
  if (part.empty()) return;
  if (!text.empty()) text += ' ';
  text += part;
}

// A pid of zero or below counts as unknown and gives an empty part.
std::string Pid(std::int32_t pid) { return pid > 0 ? "(" + std::to_string(pid) + ")" : ""; }

}  // namespace

std::string OriginText(const platform::ChangeOrigin& origin, platform::NameNotation notation) {
  using Known = platform::ChangeOrigin::Known;
  const std::string comm = ShownName(origin.comm, notation);
  const std::string exe = ShownName(origin.exe, notation);
  std::string text;
  // There is no default case, so a value outside these enumerators returns empty text. For kLive
  // with comm gedit, pid 1234 and an empty exe, the result is "gedit (1234)".
  switch (origin.known) {
    case Known::kLive:
      AddPart(text, comm);
      AddPart(text, Pid(origin.pid));
      AddPart(text, exe);
      break;
    case Known::kAtExec:
      AddPart(text, kEnded);
      AddPart(text, Pid(origin.pid));
      AddPart(text, comm);
      AddPart(text, exe);
      break;
    case Known::kOtherUser:
      AddPart(text, kOtherUser);
      AddPart(text, Pid(origin.pid));
      AddPart(text, comm);
      break;
    case Known::kHidden:
      AddPart(text, kOtherUser);
      break;
    case Known::kEnded:
      AddPart(text, kEnded);
      break;
    case Known::kNoLonger:
      AddPart(text, kNoLonger);
      break;
  }
  return text;
}

}  // namespace event_log
