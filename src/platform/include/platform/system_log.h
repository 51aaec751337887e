// The system's own log (the journal, the Event Log), where the engines that
// gather logs from many machines take the program's entries from. A back end
// installs it only when forwarding is turned on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/change_origin.h"

namespace platform {

// One entry as a record: the facts the view's entry shows, as fields a query can
// select on.
struct LogRecord {
  struct Item {
    std::string name;  // as the shell gave it: bytes on Linux, UTF-8 on Windows
    std::string path;
  };
  std::int32_t event = 0;
  std::string eventName;    // "SHCNE_CREATE", or the code in hexadecimal
  std::string title;        // the entry's title without its rule: "创建"
  std::string message;      // the entry in one line as the view shows it
  std::vector<Item> items;  // the first item, then a rename's new name
  std::string value;        // instead of items: the drives or the image index shown
  std::optional<ChangeOrigin> origin;  // the program that made it, when known
};

class SystemLogServices {
 public:
  virtual ~SystemLogServices() = default;
  // Hands one record over and returns at once: never waits for the log. What
  // cannot go is counted and told by the service itself.
  virtual void ReportEvent(const LogRecord& record) = 0;
};

}  // namespace platform
