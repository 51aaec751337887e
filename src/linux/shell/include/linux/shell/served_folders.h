// The folder access of a drive served from elsewhere (a network share, a FUSE
// server): every look at its files is made by a small process of its own, to
// which the tree hands its inotify instance, so that the tree's thread touches
// nothing of the drive but its events. A server that stops answering then holds up
// that process alone. A thread cannot be taken back from the kernel once a FUSE
// server has taken its request, and the program could not end while one waited
// there; a process can be left behind: the tree's thread waits on a socket, which
// a close cancels, and the process ends by itself when the server answers and it
// finds the socket closed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>

#include "linux/shell/kernel_folders.h"
#include "linux/shell/unique_fd.h"

namespace linux_backend {

// The process's name, as ps and top show it.
inline constexpr char kFolderReaderName[] = "shell-drive";

class ServedFolders : public KernelFolders {
 public:
  ServedFolders() = default;
  ~ServedFolders() override;
  ServedFolders(const ServedFolders&) = delete;
  ServedFolders& operator=(const ServedFolders&) = delete;

  int Reopen() override;
  FolderLook Watch(const std::vector<std::string_view>& names, FolderRead read,
                   std::int64_t bornSince) override;
  void Ask(const std::string& path) override;
  void Cancel() override;

 private:
  // A reader process with the instance handed over; false when none can be had.
  bool Connect();
  // Sends a request and takes its answer; false when the process is gone.
  bool Exchange(const std::string& request, std::string& answer);

  std::mutex mutex_;  // the socket's descriptor is replaced and cancelled under it
  bool cancelled_ = false;
  UniqueFd socket_;
};

}  // namespace linux_backend
