// The shell's reader thread for one registration: it owns the change sources,
// reads the kernel as soon as it has something, and passes every report on to
// the sink in the order observed.
#pragma once

#include <string>
#include <thread>

#include "linux/shell/change_sink.h"
#include "linux/shell/kernel_folders.h"
#include "linux/shell/source_associations.h"
#include "linux/shell/source_inotify.h"
#include "linux/shell/source_mounts.h"
#include "linux/shell/unique_fd.h"

namespace linux_backend {

// The reader threads' name, as ps, top and a debugger show it.
inline constexpr char kReaderThreadName[] = "shell-changes";

class ChangeReader {
 public:
  ChangeReader(std::string root, bool recursive, AssociationFolders associations, ChangeSink& sink);
  ~ChangeReader();  // stops the thread and closes every descriptor
  ChangeReader(const ChangeReader&) = delete;
  ChangeReader& operator=(const ChangeReader&) = delete;

  // Watches the top folder (and as much below it as a moment allows), the mounts
  // and the associations on the calling thread, so that no change there after
  // the return is missed, then starts reading and sets up the watches of the
  // rest of the tree on the reader's thread. A source that cannot run is told to the user and tried
  // again while the others run. False when the reader itself cannot start.
  bool Start();
  void Stop();

 private:
  void Run();
  // Reads the tree's queue until it is empty; the events read.
  std::size_t ReadTree();
  void RetryStopped();

  ChangeSink& sink_;
  KernelFolders folders_;
  InotifyTree tree_;
  MountTable mounts_;
  AssociationsWatch associations_;
  UniqueFd stop_;
  std::thread thread_;
};

}  // namespace linux_backend
