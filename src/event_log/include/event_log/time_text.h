// The time text that closes every entry and stamps every export.
#pragma once

#include <string>

#include "platform/types.h"

namespace event_log {

// The short date, a space and the long time of the regional settings; at exactly
// 00:00:00 the date alone.
std::string TimeText(const platform::LocalTime& time);

}  // namespace event_log
