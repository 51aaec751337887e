// The drive source: the system's mount table (/proc/self/mountinfo). The kernel
// marks the file with POLLPRI when a mount appears or goes; each new mount point
// is reported as a drive added, each vanished one as a drive removed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linux/shell/change_sink.h"
#include "linux/shell/unique_fd.h"

namespace linux_backend {

class MountTable {
 public:
  explicit MountTable(ChangeSink& sink, std::string mountInfoPath = "/proc/self/mountinfo");
  MountTable(const MountTable&) = delete;
  MountTable& operator=(const MountTable&) = delete;

  // Opens the table; the first time, reads it as it is now, reporting nothing.
  // False when it cannot be read; the trouble is told.
  bool Start();
  bool Running() const { return fd_.Valid(); }
  int Descriptor() const { return fd_.Get(); }
  // After POLLPRI, or after a Start() that follows a failure: reports what changed
  // since the last good reading; the mount points that came or went.
  std::vector<std::string> Reread();

  // mount ID -> mount point, from the text of a mountinfo file.
  static std::map<unsigned long, std::string> Parse(const std::string& text);

 private:
  std::optional<std::string> Read();
  void Failed(int error);

  ChangeSink& sink_;
  std::string path_;
  UniqueFd fd_;
  bool haveReading_ = false;
  bool downTold_ = false;
  std::map<unsigned long, std::string> mounts_;
};

}  // namespace linux_backend
