// The clock on Linux: local time from the C library, its texts in the user's
// regional time settings (LC_TIME, or LC_ALL, LANG) through the C++ locale.
#pragma once

#include <locale>
#include <optional>
#include <string>

#include "platform/clock_services.h"

namespace linux_backend {

class ClockServices : public platform::ClockServices {
 public:
  ClockServices();  // reads the regional settings once

  platform::LocalTime Now() override;
  std::string ShortDateText(const platform::LocalTime& time) override;
  std::string LongTimeText(const platform::LocalTime& time) override;

 private:
  // The last time formatted and its text: entries within one second share it.
  struct TimeText {
    std::optional<platform::LocalTime> time;
    std::string text;
  };
  const std::string& Formatted(TimeText& cache, const platform::LocalTime& time,
                               const char* pattern);

  std::locale timeLocale_;
  TimeText shortDate_;
  TimeText longTime_;
};

}  // namespace linux_backend
