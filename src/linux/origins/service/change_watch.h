// The changes in handed folders, from fanotify: one inode mark per folder
// (FAN_EVENT_ON_CHILD), each event naming its folder by file handle and the
// entry by name, with a pidfd for the process that made it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "linux/posix/unique_fd.h"

namespace origins {

// A folder as fanotify names it: its file system's id and its file handle.
using FolderKey = std::string;

// The key for a folder's descriptor; empty where the file system has no handles.
FolderKey KeyOf(int dirFd);

struct RawChange {
  bool overflow = false;  // the kernel's queue overflowed: changes went untold
  FolderKey folder;
  std::string name;
  std::uint32_t mask = 0;
  pid_t pid = 0;
  linux_backend::UniqueFd pidfd;  // not valid when the process had ended
};

class ChangeWatch {
 public:
  // What each folder's mark asks for: the kinds of change the protocol names.
  static const std::uint64_t kMask;

  bool Start();
  int Fd() const { return fanotify_.Get(); }
  // 0, or the errno why the folder cannot be marked.
  int Mark(int dirFd);
  void Unmark(int dirFd);
  // Reads what is queued, in order, each change to the callback; false once
  // nothing more waits.
  bool ReadSome(const std::function<void(RawChange&)>& each);

 private:
  linux_backend::UniqueFd fanotify_;
};

}  // namespace origins
