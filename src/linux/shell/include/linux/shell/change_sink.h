// Where the change sources put what they observe. Sources run on the shell's
// reader thread; the sink hands their reports over to the UI thread in order.
#pragma once

#include <cstdint>
#include <string>

#include "linux/shell/native_events.h"

namespace linux_backend {

// Something that is not watched, and why. The user is told once for each kind
// and reason; whatever else can be watched goes on being watched.
struct SourceTrouble {
  enum class Kind : std::uint8_t {
    kFolderRefused,     // one folder (and so everything below it) cannot be watched
    kFilesDown,         // no folder can be watched for now
    kDrivesDown,        // the mount table cannot be read
    kAssociationsDown,  // the file associations cannot be watched
    kSharesUnreadable,  // a share's file, or the folder of the shares, cannot be read
  };
  Kind kind;
  std::string what;  // the folder or file concerned
  int error;         // errno
};

class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  virtual void Report(SourceChange change) = 0;
  virtual void Trouble(SourceTrouble trouble) = 0;
  // Hands everything reported so far to the UI thread.
  virtual void Flush() = 0;
};

}  // namespace linux_backend
