// Where the change sources put what they observe. Sources run on the shell's
// reader thread; the sink hands their reports over to the UI thread in order.
#pragma once

#include <string>

#include "linux/native_events.h"

namespace linux_backend {

class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  virtual void Report(SourceChange change) = 0;
  // The kernel refused to watch folder (errno error); the user is told once.
  virtual void WatchRefused(const std::string& folder, int error) = 0;
  // Hands everything reported so far to the UI thread.
  virtual void Flush() = 0;
};

}  // namespace linux_backend
