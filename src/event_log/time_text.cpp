/*
 * Joins the clock's regional short date and long time for one moment.
 */
#include "event_log/time_text.h"

#include "platform/platform.h"

namespace event_log {

std::string TimeText(const platform::LocalTime& time) {
  platform::ClockServices& clock = platform::Clock();
  std::string text = clock.ShortDateText(time);
  // Only exact midnight drops the time; 00:00:01 still gets the long time.
  if (time.hour == 0 && time.minute == 0 && time.second == 0) return text;
  text += ' ';
  text += clock.LongTimeText(time);
  return text;
}

}  // namespace event_log
