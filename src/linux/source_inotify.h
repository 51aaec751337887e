// The file-system source: one inotify instance watching a folder and, when asked,
// every folder below it, including folders made later. A new folder is watched
// first and read second, and whatever the reading finds that no event reported
// is reported as found, so a folder made and filled at once loses nothing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "linux/change_sink.h"

struct inotify_event;

namespace linux_backend {

class InotifyTree {
 public:
  InotifyTree(std::string root, bool recursive, ChangeSink& sink);
  ~InotifyTree();
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;

  // Opens the instance and watches the tree as it is now, reporting nothing.
  bool Start();
  int Descriptor() const { return fd_; }
  // Reads and handles every event the kernel has queued.
  void ReadEvents();
  // A rename whose second half has not arrived yet.
  bool HasPendingMove() const { return pending_.active; }
  std::chrono::steady_clock::time_point PendingSince() const { return pending_.since; }
  // The second half did not come: the item went out of the watched tree.
  void ResolvePendingMove();
  std::size_t WatchCount() const { return byWatch_.size(); }
  // A file system was mounted on the folder at path, or taken off it: the
  // folder's watches are made again for what is there now.
  void Refresh(const std::string& path);

 private:
  struct Dir {
    std::string name;  // for the root: its whole path
    Dir* parent = nullptr;
    int wd = -1;
    std::map<std::string, std::unique_ptr<Dir>, std::less<>> children;
    // Names the scan of this new folder reported whose own events may still be queued.
    std::unordered_set<std::string> scanned;
    // Files written since they were last closed.
    std::unordered_set<std::string> written;
  };
  struct PendingMove {
    bool active = false;
    Dir* dir = nullptr;
    std::string name;
    std::uint32_t cookie = 0;
    bool folder = false;
    std::chrono::steady_clock::time_point since;
  };

  void Handle(const inotify_event& event);
  void Created(Dir* dir, const std::string& name, bool folder, bool movedIn);
  void Deleted(Dir* dir, const std::string& name, bool folder);
  void Renamed(Dir* from, const std::string& oldName, Dir* to, const std::string& newName,
               bool folder);
  void Overflowed();

  Dir* AddChild(Dir* parent, const std::string& name);
  bool Watch(Dir* dir);
  void WatchSubtree(Dir* top, bool report);
  void Forget(Dir* dir, bool removeWatches);
  std::string PathOf(const Dir* dir) const;
  std::string PathOf(const Dir* dir, std::string_view name) const;
  bool OpenInstance();

  std::string rootPath_;
  bool recursive_;
  ChangeSink& sink_;
  int fd_ = -1;
  std::unique_ptr<Dir> root_;
  std::unordered_map<int, Dir*> byWatch_;
  PendingMove pending_;
  // The item most recently reported as created: the attribute change with which
  // its maker finishes it (touch, tar, cp -p) belongs to its creation.
  const Dir* freshDir_ = nullptr;
  std::string freshName_;
  bool refusalReported_ = false;
  bool rebuilt_ = false;
};

}  // namespace linux_backend
