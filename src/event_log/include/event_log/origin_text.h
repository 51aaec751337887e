// The entry's line naming the program that made a change, after its items and
// before its time: "操作程序: gedit (1234) /usr/bin/gedit".
#pragma once

#include <string>
#include <string_view>

#include "platform/change_origin.h"
#include "platform/shell_services.h"

namespace event_log {

inline constexpr std::string_view kOriginLabel = "操作程序: ";

// What follows the label. A running process as comm (pid) exe, exe left out
// when not shown; what else the companion may say as a few words first:
//   已退出的程序 (1234) gedit /usr/bin/gedit   ended, named from its exec
//   其他用户的程序 (1234) sshd                 another user's: pid and comm alone
//   其他用户的程序                             another user's, hidden by /proc
//   已退出的程序                               ended before anything was seen
//   服务已停止，恢复前不再注明                 told once: no program is named until it is back
// comm and exe are shown as names are (ShownName), in the platform's notation.
std::string OriginText(const platform::ChangeOrigin& origin, platform::NameNotation notation);

}  // namespace event_log
