/*
 * Shows a name's bytes as entries do, leaving the backslash escaping to the core's ShownName.
 */
#include "linux/shell/display_text.h"

#include "event_log/shown_name.h"

namespace linux_backend {

std::string DisplayText(std::string_view bytes) {
  return event_log::ShownName(bytes, platform::NameNotation::kBackslash);
}

}  // namespace linux_backend
