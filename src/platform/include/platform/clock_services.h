// The clock and the regional texts of a time, as the user's settings write them.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

class ClockServices {
 public:
  virtual ~ClockServices() = default;

  // The local date and time, to the second.
  virtual LocalTime Now() = 0;
  // The date in the user's short date format.
  virtual std::string ShortDateText(const LocalTime& time) = 0;
  // The time in the user's long time format, seconds included.
  virtual std::string LongTimeText(const LocalTime& time) = 0;
};

}  // namespace platform
