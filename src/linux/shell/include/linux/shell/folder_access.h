// What a watched tree asks of the kernel: an inotify instance, a watch on a
// folder and a reading of it. The tree's reading of events into changes uses
// nothing else, so it can be followed without the kernel and without timing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "linux/posix/unique_fd.h"

namespace linux_backend {

struct FolderItem {
  std::string name;
  bool folder = false;
  std::int64_t born = 0;  // ns since the epoch; only when asked for
};

// How much of a folder Watch() reads once its watch is set.
enum class FolderRead {
  kNothing,
  kNamesIfWatched,  // a folder that could not be watched is not walked
  kNames,
  kNamesAndBirth,
};

struct FolderLook {
  int wd = -1;    // the folder's watch; -1 when it could not be watched
  int error = 0;  // errno when the folder could not be opened or watched
  // The folder's own change and modification times in ns; with kNamesAndBirth.
  std::int64_t changed = 0;
  std::int64_t modified = 0;
  std::vector<FolderItem> items;  // sorted by name
  // The folder itself, opened O_RDONLY | O_DIRECTORY | O_CLOEXEC, when it was
  // watched and the access keeps folders for the origins service.
  UniqueFd folder;
};

class FolderAccess {
 public:
  virtual ~FolderAccess() = default;
  // A new instance in place of the old one and all its watches; 0 or an errno.
  virtual int Reopen() = 0;
  virtual bool IsOpen() const = 0;
  // Watches the folder whose path is names joined by '/' (the first name is the
  // top folder's whole path), then reads it as asked: watched before read, so
  // that an item made meanwhile has its event queued as well. With kNamesAndBirth
  // the items' births are read only when the folder was modified at or after
  // bornSince: else nothing was added to it since, and every item counts as older.
  virtual FolderLook Watch(const std::vector<std::string_view>& names, FolderRead read,
                           std::int64_t bornSince = 0) = 0;
  virtual void Unwatch(int wd) = 0;
  // Opens the folder at names again (O_RDONLY | O_DIRECTORY | O_CLOEXEC), for the
  // origins service; none where folders are not kept for it.
  virtual UniqueFd Open(const std::vector<std::string_view>&) { return {}; }
  // Now, on the clock that stamps file times, in ns since the epoch.
  virtual std::int64_t Now() const = 0;
};

}  // namespace linux_backend
