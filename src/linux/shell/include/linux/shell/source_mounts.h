// The drive source: the system's mount table (/proc/self/mountinfo). The kernel
// marks the file with POLLPRI when a mount appears or goes. A mount that the
// desktop shows as a drive is reported when it comes and when it goes, as a
// drive or as a medium in a drive that stays; every other mount is not reported.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linux/shell/change_sink.h"
#include "linux/shell/drive_kinds.h"
#include "linux/posix/unique_fd.h"

namespace linux_backend {

// Where the mount source reads the system's description of its mounts.
struct MountFiles {
  std::string mountInfo = "/proc/self/mountinfo";
  std::string sysfs = "/sys";
  std::string udevData = "/run/udev/data";
};

// A mount that came or went.
struct MountChange {
  bool added = false;
  std::string point;
  DriveKind kind = DriveKind::kNone;
  // No item at the point, on the mount that came or under the one that went, was
  // made here before this time (ns since the epoch, the clock of file times).
  std::int64_t madeSince = 0;
};

class MountTable {
 public:
  MountTable(ChangeSink& sink, MountFiles files);
  MountTable(const MountTable&) = delete;
  MountTable& operator=(const MountTable&) = delete;

  // Opens the table; the first time, reads it as it is now, reporting nothing.
  // False when it cannot be read; the trouble is told.
  bool Start();
  bool Running() const { return fd_.Valid(); }
  int Descriptor() const { return fd_.Get(); }
  // After POLLPRI, or after a Start() that follows a failure: reports what changed
  // since the last good reading; every mount that came or went.
  std::vector<MountChange> Reread();
  // The points of the drives mounted now.
  std::vector<std::string> Drives() const;
  bool IsDrive(const std::string& point) const;
  // Whether the drive at point is served from elsewhere (MayStopAnswering).
  bool IsServed(const std::string& point) const;

  // mount ID -> mount, from the text of a mountinfo file.
  static std::map<unsigned long, MountEntry> Parse(const std::string& text);

 private:
  struct Known {
    MountEntry entry;
    DriveKind kind = DriveKind::kNone;
  };
  std::optional<std::string> Read();
  void Failed(int error);
  // What each of the mounts is to the desktop.
  std::vector<DriveKind> Classify(const std::vector<MountEntry>& mounts) const;

  ChangeSink& sink_;
  MountFiles files_;
  UniqueFd fd_;
  bool haveReading_ = false;
  bool downTold_ = false;
  std::int64_t lastReading_ = 0;  // when the last good reading began
  std::map<unsigned long, Known> mounts_;
};

}  // namespace linux_backend
