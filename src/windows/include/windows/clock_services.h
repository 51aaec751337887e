// The clock on Windows: the local time, its texts in the user's own short date
// and long time formats (GetDateFormatEx, GetTimeFormatEx).
#pragma once

#include "platform/clock_services.h"

namespace windows_backend {

class ClockServices final : public platform::ClockServices {
 public:
  platform::LocalTime Now() override;
  std::string ShortDateText(const platform::LocalTime& time) override;
  std::string LongTimeText(const platform::LocalTime& time) override;
};

}  // namespace windows_backend
