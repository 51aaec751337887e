// The folder access of a drive served from elsewhere (a network share, a FUSE
// server): every look at its files is made by a small program of its own,
// shell-drive (src/linux/drive_reader), so that a server that stops answering holds
// up that process alone, which can be left behind where a thread stuck in a FUSE
// request could not. It is started with posix_spawn, never a fork of this
// threaded program, with the tree's inotify instance and a socket to answer on.
// More: docs/design-notes.md, "served_folders.h".
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>

#include "linux/shell/kernel_folders.h"
#include "linux/posix/unique_fd.h"

namespace linux_backend {

// The reader's name, as ps and top show it.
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
  // This process does not touch the file system: nothing is handed from it.
  UniqueFd Open(const std::vector<std::string_view>&) override { return {}; }
  void Ask(const std::string& path) override;
  void Cancel() override;

 private:
  // A reader process for the instance; false when none can be started.
  bool Connect();
  // Sends a request and takes its answer; false when the process is gone.
  bool Exchange(const std::string& request, std::string& answer);

  std::mutex mutex_;  // the socket's descriptor is replaced and cancelled under it
  bool cancelled_ = false;
  UniqueFd socket_;
};

}  // namespace linux_backend
