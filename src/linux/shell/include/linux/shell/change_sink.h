// Where the change sources put what they observe. Each thread that reports has a
// sink of its own, which hands its reports over to the UI thread in the order it
// was given them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "linux/shell/native_events.h"

namespace linux_backend {

// Something that is not watched, and why. The user is told once for each cause
// (trouble_text.h); whatever else can be watched goes on being watched.
struct SourceTrouble {
  enum class Kind : std::uint8_t {
    kFolderRefused,     // one folder (and so everything below it) cannot be watched
    kFilesDown,         // no folder can be watched for now
    kDrivesDown,        // the mount table cannot be read
    kAssociationsDown,  // the file associations cannot be watched
    kSharesUnreadable,  // a share's file, or the folder of the shares, cannot be read
    kNotAnswering,      // a drive's file system does not answer: its tree waits for it
  };
  // What the source asked of the system when it was refused: with the errno it
  // tells the cause, the same whichever source asked.
  enum class Asked : std::uint8_t {
    kOther,     // a reading (a folder, a file, the mount table), a thread
    kInstance,  // an inotify instance
    kWatch,     // an inotify watch on a folder (and the folder's opening for it)
  };
  Kind kind;
  std::string what;  // the folder or file concerned
  int error = 0;     // errno
  Asked asked = Asked::kOther;
};

// Used by one thread at a time.
class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  virtual void Report(SourceChange change) = 0;
  virtual void Trouble(SourceTrouble trouble) = 0;
  // Hands everything reported so far to the UI thread.
  virtual void Flush() = 0;
};

// Hands out the sinks of one registration, one for each thread that reports.
class ChangeSinks {
 public:
  virtual ~ChangeSinks() = default;
  // A sink for one thread. It may outlive the registration, as a thread stuck in
  // the kernel outlives a close: whatever it is given after the end goes nowhere.
  virtual std::shared_ptr<ChangeSink> NewSink() = 0;
};

}  // namespace linux_backend
