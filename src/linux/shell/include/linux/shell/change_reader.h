// The shell's reader thread for one registration: it owns the change sources,
// reads the kernel as soon as it has something, and passes every report on to
// the sink in the order observed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "linux/shell/change_sink.h"
#include "linux/shell/source_associations.h"
#include "linux/shell/source_inotify.h"
#include "linux/shell/source_mounts.h"

namespace linux_backend {

class ChangeReader {
 public:
  ChangeReader(std::string root, bool recursive, AssociationFolders associations, ChangeSink& sink);
  ~ChangeReader();  // stops the thread and closes every descriptor
  ChangeReader(const ChangeReader&) = delete;
  ChangeReader& operator=(const ChangeReader&) = delete;

  // Watches everything as it is now (on the calling thread, so that no change
  // after the return is missed), then starts reading. A source that cannot run
  // is told to the user and tried again while the others run. False when the
  // reader itself cannot start.
  bool Start();
  void Stop();
  // While the lock is held the thread reads nothing, and the kernel's queue
  // fills as it would behind a busy reader.
  std::unique_lock<std::mutex> Hold() { return std::unique_lock(readLock_); }

 private:
  void Run();
  void RetryStopped();

  ChangeSink& sink_;
  InotifyTree tree_;
  MountTable mounts_;
  AssociationsWatch associations_;
  int stopFd_ = -1;
  std::mutex readLock_;
  std::thread thread_;
};

}  // namespace linux_backend
