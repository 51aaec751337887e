// The file-system source: one inotify instance watching a folder and, when asked,
// every folder below it, including folders made later. A new folder is watched
// first and read second, and whatever the reading finds that no event reported
// is reported as found, so a folder made and filled at once loses nothing. Each
// folder is opened first and watched through its descriptor, so that a path too
// long for the kernel to take whole is watched like any other.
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

#include "linux/shell/change_sink.h"

struct inotify_event;

namespace linux_backend {

class InotifyTree {
 public:
  InotifyTree(std::string root, bool recursive, ChangeSink& sink);
  ~InotifyTree();
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;

  // Opens the instance and watches the tree as it is now, reporting nothing.
  // False when no instance can be had; the trouble is told.
  bool Start();
  bool Running() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // Reads and handles every event the kernel has queued; a descriptor that fails
  // is replaced as by Rebuild().
  void ReadEvents();
  // Events may have been lost (a full queue, a failed or missing instance): the
  // desktop is reported changed as a whole and every watch is made again. False
  // when still no instance can be had.
  bool Rebuild();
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
    // Files made here and not yet closed by their maker: stamping their times is
    // part of making them (touch, cp -p, tar), not a change of attributes.
    std::unordered_set<std::string> making;
  };
  // What the walk of a folder just watched reports of the items it finds there.
  enum class Found {
    kNothing,      // the tree as it is at start, or after a rebuild
    kEverything,   // a folder made here: all of it is new
    kSinceArrival  // a folder moved in: only what was made in it after it came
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

  Dir* AddChild(Dir* parent, const std::string& name);
  int OpenFolder(const Dir* dir) const;
  bool Watch(Dir* dir, int folderFd);
  void Refused(const Dir* dir, int error);
  void WatchSubtree(Dir* top, Found found);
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
  std::unordered_set<int> refusalsTold_;  // errno values already told
  bool downTold_ = false;
  bool rebuilt_ = false;
};

}  // namespace linux_backend
