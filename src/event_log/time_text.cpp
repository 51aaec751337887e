#include "event_log/time_text.h"

#include "platform/platform.h"

namespace event_log {

std::string TimeText(const platform::LocalTime& time) {
  platform::FormRuntime& form = platform::Form();
  std::string text = form.ShortDateText(time);
  if (time.hour == 0 && time.minute == 0 && time.second == 0) return text;
  text += ' ';
  text += form.LongTimeText(time);
  return text;
}

}  // namespace event_log
