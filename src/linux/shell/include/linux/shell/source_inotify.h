// The file-system source: a folder and, when asked, every folder below it,
// including folders made later, read into changes from inotify's events. A new
// folder is watched first and read second, and whatever the reading finds that
// no event reported is reported as found, so a folder made and filled at once
// loses nothing. The kernel is reached only through FolderAccess.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "linux/shell/change_sink.h"
#include "linux/shell/folder_access.h"
#include "linux/shell/origin_folders.h"

namespace linux_backend {

class InotifyTree {
 public:
  // origins, when given, is handed each folder watched, and the changes carry
  // the folders' numbers and when they were read.
  InotifyTree(std::string root, bool recursive, FolderAccess& folders, ChangeSink& sink,
              OriginFolders* origins = nullptr);
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;

  // Opens an instance and watches the top folder. The folders below it are
  // watched by ContinueSetUp(), a few at a time, so that changes in folders
  // already watched are read meanwhile; what is made during the set-up in a
  // folder not yet watched is reported when the set-up reaches it. False when no
  // instance can be had; the trouble is told.
  bool Start();
  // The same for a tree that arrived a moment ago (a drive just mounted): what
  // the set-up finds that was made at or after madeSince (ns since the epoch) is
  // reported as made.
  bool StartSince(std::int64_t madeSince);
  // A folder moved in is set up the same way: this many of its folders as soon
  // as its arrival is read, so that a usual one is whole before the next event,
  // and the rest of a large one a slice at a time.
  static constexpr std::size_t kMovedInAtOnce = 64;
  bool SettingUp() const { return !queued_.empty(); }
  // Watches up to `folders` more folders of the set-up.
  void ContinueSetUp(std::size_t folders);
  bool Running() const { return folders_.IsOpen(); }
  // Whether the kernel still holds a watch of the tree's: none once it has dropped
  // them all (IN_IGNORED), as it does when the file system is unmounted.
  bool Watching() const { return !byWatch_.empty(); }
  // Events may have been lost (a full queue, a failed or missing instance): the
  // desktop is reported changed as a whole and every watch is made again. False
  // when still no instance can be had.
  bool Rebuild();
  // One event as the kernel queued it. False when the tree was rebuilt: the rest
  // of what was read with it names watches of the old instance.
  bool Handle(int wd, std::uint32_t mask, std::uint32_t cookie, std::string_view name);
  // The origins service is back after it went: every watched folder it has not
  // been handed since is opened and handed again.
  void HandAgain();
  // Every queued event has been handled.
  void QueueDrained();
  // A rename whose second half has not arrived yet.
  bool HasPendingMove() const { return pending_.active; }
  std::chrono::steady_clock::time_point PendingSince() const { return pending_.since; }
  // The second half did not come: the item went out of the watched tree.
  void ResolvePendingMove();
  // A file system was mounted on the folder at path, or taken off it: the
  // folder's watches are made again for what is there now, and what was made
  // there at or after madeSince (ns since the epoch; 0 for nothing) is reported.
  void Refresh(const std::string& path, std::int64_t madeSince = 0);
  // Another tree begins at path, a folder below the top (a drive mounted there):
  // this tree lets go of it and never walks into it, until Include() takes it back
  // as Refresh() does.
  void Exclude(const std::string& path);
  void Include(const std::string& path, std::int64_t madeSince = 0);
  // A top folder the user may not read (EACCES, EPERM) is someone else's, not
  // trouble: nothing is told of it.
  void QuietWhenTopRefused() { quietTop_ = true; }

 private:
  // What the tree remembers of a folder's items for a while, by name.
  enum Notes {
    kScanned,  // reported by the scan of a new folder; its own events may still be queued
    kWritten,  // written since it was last closed
    kMaking,   // made here and not yet closed by its maker: stamping its times (touch,
               // cp -p, tar) is part of making it, not a change of attributes
    kNoteKinds
  };
  // One per watched folder, so kept small: most folders never hold notes.
  struct Dir {
    std::string name;  // for the root: its whole path
    Dir* parent = nullptr;
    int wd = -1;
    std::uint32_t origin = 0;  // its number with the origins service; 0 when not handed
    std::vector<std::unique_ptr<Dir>> children;  // sorted by name
    std::unique_ptr<std::array<std::unordered_set<std::string>, kNoteKinds>> notes;
  };
  struct PendingMove {
    bool active = false;
    Dir* dir = nullptr;
    std::string name;
    std::uint32_t cookie = 0;
    bool folder = false;
    std::chrono::steady_clock::time_point since;
  };
  // What the walk of a folder just watched reports of the items it finds there.
  enum class Found {
    kNothing,       // the tree as it is after a rebuild
    kEverything,    // a folder made here: all of it is new
    kSinceArrival,  // a folder moved in: only what was made in it after it came
    kSinceSetUp     // the tree at start: only what was made after the set-up began
  };
  // A folder still to be watched, and how what it holds is reported.
  struct SetUpStep {
    Dir* dir;
    Found found;
    std::int64_t since;  // births at or after it are news; the top of a move lowers it
    bool top;            // the folder the walk began at
  };

  static Dir* Child(const Dir* parent, std::string_view name);
  static std::unique_ptr<Dir> TakeChild(Dir* parent, std::string_view name);
  static void PutChild(Dir* parent, std::unique_ptr<Dir> child);
  static bool Noted(const Dir* dir, Notes kind, const std::string& name);
  static bool Note(Dir* dir, Notes kind, const std::string& name);
  static bool Unnote(Dir* dir, Notes kind, const std::string& name);
  static void UnnoteAll(Dir* dir, const std::string& name);

  void HandleNamed(Dir* dir, std::uint32_t mask, std::uint32_t cookie, const std::string& name);
  void Created(Dir* dir, const std::string& name, bool folder, bool movedIn);
  void Deleted(Dir* dir, const std::string& name, bool folder);
  void Renamed(Dir* from, const std::string& oldName, Dir* to, const std::string& newName,
               bool folder);
  void AttributesChanged(Dir* dir, const std::string& name, bool folder);

  bool OpenInstance();
  Dir* AddChild(Dir* parent, const std::string& name);
  bool Watched(Dir* dir, FolderLook& look);
  // Reports a change of the item name in dir (and a rename's new place).
  void Tell(NativeChange kind, bool folder, const Dir* dir, const std::string& name,
            const Dir* to = nullptr, const std::string& newName = {});
  void DropWatch(Dir* dir);
  void Refused(const Dir* dir, int error);
  // Adds a step to the set-up unless its folder is queued already.
  void Queue(SetUpStep step);
  void WatchSubtree(Dir* top, Found found, std::int64_t madeSince = 0);
  void WatchOne(SetUpStep step, std::vector<SetUpStep>& stack);
  void ReportFound(Dir* dir, const FolderItem& item);
  // Drops the watches of top and everything below it from the tree, and from the
  // kernel too when removeWatches; the folders stay.
  void Unwatch(Dir* top, bool removeWatches);
  // The same, and the folder leaves the tree.
  void Forget(Dir* dir, bool removeWatches);
  Dir* Find(const std::string& path);
  std::vector<std::string_view> NamesOf(const Dir* dir) const;
  std::string PathOf(const Dir* dir) const;
  std::string PathOf(const Dir* dir, std::string_view name) const;
  bool Excluded(const Dir* dir, const std::string& name) const;

  std::string rootPath_;
  bool recursive_;
  FolderAccess& folders_;
  ChangeSink& sink_;
  OriginFolders* origins_;
  std::unique_ptr<Dir> root_;
  std::unordered_map<int, Dir*> byWatch_;
  std::unordered_set<Dir*> scannedDirs_;  // folders with kScanned notes
  // The folders the set-up has still to watch, depth first in name order. A
  // folder forgotten meanwhile leaves only queued_, and its step is skipped.
  std::vector<SetUpStep> setUp_;
  std::unordered_set<Dir*> queued_;
  PendingMove pending_;
  std::unordered_set<int> refusalsTold_;  // errno values already told
  bool downTold_ = false;
  bool quietTop_ = false;
  std::unordered_set<std::string> excluded_;       // paths
  std::unordered_set<std::string> excludedNames_;  // their last names, looked at first
};

}  // namespace linux_backend
