#include "linux/source_inotify.h"

#include "linux/inotify_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace linux_backend {
namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR |
                                      IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// Refuses a second watch on a folder already watched (kernels from 4.18 on).
std::atomic<std::uint32_t> maskCreate{IN_MASK_CREATE};

struct Entry {
  std::string name;
  bool folder;
};

// The entries of a folder, sorted by name; symbolic links are items, never followed.
std::vector<Entry> ReadFolder(const std::string& path) {
  std::vector<Entry> entries;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return entries;
  const int dirFd = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({e->d_name, folder});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

InotifyTree::InotifyTree(std::string root, bool recursive, ChangeSink& sink)
    : rootPath_(std::move(root)), recursive_(recursive), sink_(sink) {}

InotifyTree::~InotifyTree() {
  if (fd_ >= 0) close(fd_);  // closing the instance removes every watch
}

bool InotifyTree::OpenInstance() {
  if (fd_ >= 0) close(fd_);
  byWatch_.clear();
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return fd_ >= 0;
}

bool InotifyTree::Start() {
  if (!OpenInstance()) return false;
  root_ = std::make_unique<Dir>();
  root_->name = rootPath_;
  WatchSubtree(root_.get(), false);
  return true;
}

std::string InotifyTree::PathOf(const Dir* dir) const {
  std::vector<const Dir*> chain;
  for (const Dir* d = dir; d != nullptr; d = d->parent) chain.push_back(d);
  std::string path = chain.back()->name;
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
    if (path.empty() || path.back() != '/') path += '/';
    path += (*it)->name;
  }
  return path;
}

std::string InotifyTree::PathOf(const Dir* dir, std::string_view name) const {
  std::string path = PathOf(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

InotifyTree::Dir* InotifyTree::AddChild(Dir* parent, const std::string& name) {
  auto& slot = parent->children[name];
  if (!slot) {
    slot = std::make_unique<Dir>();
    slot->name = name;
    slot->parent = parent;
  }
  return slot.get();
}

bool InotifyTree::Watch(Dir* dir) {
  if (dir->wd >= 0) return true;
  const std::string path = PathOf(dir);
  int wd = inotify_add_watch(fd_, path.c_str(), kFolderMask | maskCreate);
  if (wd < 0 && errno == EINVAL && maskCreate != 0) {
    maskCreate = 0;  // an older kernel
    wd = inotify_add_watch(fd_, path.c_str(), kFolderMask);
  }
  if (wd >= 0 && maskCreate == 0 && byWatch_.count(wd) != 0) {
    errno = EEXIST;
    wd = -1;
  }
  if (wd < 0) {
    // ENOSPC is the user's watch limit; EEXIST the same folder seen twice (a bind
    // mount), not watched again so that a loop cannot form; a folder that vanished
    // or cannot be read is simply not there to watch.
    if (errno == ENOSPC && !refusalReported_) {
      refusalReported_ = true;
      sink_.WatchRefused(path, ENOSPC);
    }
    return false;
  }
  dir->wd = wd;
  byWatch_[wd] = dir;
  return true;
}

void InotifyTree::WatchSubtree(Dir* top, bool report) {
  // Depth first with an explicit stack: trees can be deeper than a thread's stack.
  std::vector<Dir*> stack{top};
  while (!stack.empty()) {
    Dir* dir = stack.back();
    stack.pop_back();
    const bool watched = Watch(dir);
    if (!watched && !report) continue;
    if (!recursive_ && dir != root_.get()) continue;
    std::vector<Entry> entries = ReadFolder(PathOf(dir));
    std::vector<Dir*> folders;
    for (Entry& entry : entries) {
      if (report) {
        // Watched before read: an item made since has its event queued as well,
        // and the scanned set keeps it from being reported twice.
        dir->scanned.insert(entry.name);
        sink_.Report(MakeChange(NativeChange::kFoundByScan, entry.folder, PathOf(dir, entry.name)));
      }
      // Below a folder that could not be watched nothing is watched either (and a
      // folder met twice through a bind mount is not walked again).
      if (entry.folder && recursive_ && watched) folders.push_back(AddChild(dir, entry.name));
    }
    if (!recursive_ && dir == root_.get()) continue;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack.push_back(*it);
  }
}

void InotifyTree::Forget(Dir* dir, bool removeWatches) {
  std::vector<Dir*> stack{dir};
  while (!stack.empty()) {
    Dir* d = stack.back();
    stack.pop_back();
    if (d->wd >= 0) {
      if (removeWatches) inotify_rm_watch(fd_, d->wd);
      byWatch_.erase(d->wd);
      d->wd = -1;
    }
    for (auto& [name, child] : d->children) stack.push_back(child.get());
  }
  if (freshDir_ != nullptr) {
    for (const Dir* d = freshDir_; d != nullptr; d = d->parent) {
      if (d == dir) {
        freshDir_ = nullptr;
        break;
      }
    }
  }
  if (pending_.active) {
    for (const Dir* d = pending_.dir; d != nullptr; d = d->parent) {
      if (d == dir) {
        pending_.active = false;
        break;
      }
    }
  }
  if (dir->parent != nullptr) dir->parent->children.erase(dir->name);
}

void InotifyTree::ReadEvents() {
  alignas(inotify_event) char buffer[64 * 1024];
  while (ReadInotifyBatch(fd_, buffer, [this](const inotify_event& event) {
    Handle(event);
    return !rebuilt_;  // the rest of the buffer names watches of the old instance
  })) {
    rebuilt_ = false;
    if (fd_ < 0) return;
    sink_.Flush();
  }
  // The queue is empty: every event older than the last scan has been read, so
  // what the scans found can no longer meet its own event.
  std::vector<Dir*> stack{root_.get()};
  while (!stack.empty()) {
    Dir* d = stack.back();
    stack.pop_back();
    d->scanned.clear();
    for (auto& [name, child] : d->children) stack.push_back(child.get());
  }
}

void InotifyTree::Handle(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    Overflowed();
    return;
  }
  if (event.mask & IN_IGNORED) {
    // The kernel dropped the watch (folder deleted, file system unmounted).
    auto it = byWatch_.find(event.wd);
    if (it != byWatch_.end()) {
      it->second->wd = -1;
      byWatch_.erase(it);
    }
    return;
  }
  // A rename's first half without its second went out of the tree. Resolved before
  // the event's folder is looked up: it may lie inside what went out.
  if (pending_.active && !((event.mask & IN_MOVED_TO) && event.cookie == pending_.cookie)) {
    ResolvePendingMove();
  }
  auto it = byWatch_.find(event.wd);
  if (it == byWatch_.end()) return;
  Dir* dir = it->second;
  const bool folder = (event.mask & IN_ISDIR) != 0;
  const std::string name = event.len > 0 ? std::string(event.name) : std::string();
  if (name.empty()) {
    // An event about a watched folder itself comes again from its parent's watch,
    // except for the top folder, whose parent is not watched.
    if (dir == root_.get() && (event.mask & IN_ATTRIB)) {
      sink_.Report(MakeChange(NativeChange::kAttributes, true, rootPath_));
    }
    return;
  }
  const bool sameItem = freshDir_ == dir && freshName_ == name;
  if (!sameItem) freshDir_ = nullptr;

  if (event.mask & IN_CREATE) {
    Created(dir, name, folder, false);
  } else if (event.mask & IN_MOVED_FROM) {
    dir->scanned.erase(name);
    pending_ = {true, dir, name, event.cookie, folder, std::chrono::steady_clock::now()};
  } else if (event.mask & IN_MOVED_TO) {
    if (pending_.active && event.cookie == pending_.cookie) {
      PendingMove from = std::move(pending_);
      pending_.active = false;
      Renamed(from.dir, from.name, dir, name, folder);
    } else {
      Created(dir, name, folder, true);
    }
  } else if (event.mask & IN_DELETE) {
    Deleted(dir, name, folder);
  } else if (event.mask & IN_ATTRIB) {
    if (sameItem || dir->scanned.count(name) != 0) return;  // part of its creation
    sink_.Report(MakeChange(NativeChange::kAttributes, folder, PathOf(dir, name)));
  } else if (event.mask & IN_MODIFY) {
    if (!folder && dir->written.insert(name).second) {
      sink_.Report(MakeChange(NativeChange::kWritten, false, PathOf(dir, name)));
    }
  } else if (event.mask & IN_CLOSE_WRITE) {
    dir->written.erase(name);
  }
}

void InotifyTree::Created(Dir* dir, const std::string& name, bool folder, bool movedIn) {
  freshDir_ = dir;
  freshName_ = name;
  if (!movedIn && dir->scanned.erase(name) != 0) return;  // the scan reported it already
  dir->scanned.erase(name);
  sink_.Report(MakeChange(movedIn ? NativeChange::kMovedIn : NativeChange::kCreated, folder,
                          PathOf(dir, name)));
  if (!folder || !recursive_) return;
  Dir* child = AddChild(dir, name);
  // A folder made here may already hold items made before its watch existed; a
  // folder moved in brings its contents with it and only they are not news.
  WatchSubtree(child, !movedIn);
}

void InotifyTree::Deleted(Dir* dir, const std::string& name, bool folder) {
  dir->scanned.erase(name);
  dir->written.erase(name);
  sink_.Report(MakeChange(NativeChange::kDeleted, folder, PathOf(dir, name)));
  if (folder) {
    auto it = dir->children.find(name);
    if (it != dir->children.end()) Forget(it->second.get(), false);
  }
}

void InotifyTree::Renamed(Dir* from, const std::string& oldName, Dir* to,
                          const std::string& newName, bool folder) {
  const std::string oldPath = PathOf(from, oldName);
  const std::string newPath = PathOf(to, newName);
  if (from->written.erase(oldName) != 0) to->written.insert(newName);
  to->scanned.erase(newName);
  if (folder) {
    auto replaced = to->children.find(newName);
    if (replaced != to->children.end() && !(from == to && oldName == newName)) {
      Forget(replaced->second.get(), false);
    }
    auto node = from->children.extract(oldName);
    if (!node.empty()) {
      node.mapped()->name = newName;
      node.mapped()->parent = to;
      node.key() = newName;
      to->children.insert(std::move(node));
    }
  }
  // Reported after the move, so that later entries inside carry the new path.
  sink_.Report(MakeChange(NativeChange::kRenamed, folder, oldPath, newPath));
  if (folder && recursive_) {
    // Renamed before its watch could be set up under the old name (made and
    // renamed at once): watch it now, and report what it already holds.
    Dir* node = AddChild(to, newName);
    if (node->wd < 0) WatchSubtree(node, true);
  }
}

void InotifyTree::ResolvePendingMove() {
  if (!pending_.active) return;
  PendingMove from = std::move(pending_);
  pending_.active = false;
  from.dir->written.erase(from.name);
  sink_.Report(MakeChange(NativeChange::kMovedOut, from.folder, PathOf(from.dir, from.name)));
  if (from.folder) {
    // The folder lives on elsewhere with its watches: remove them, or its events
    // would go on arriving under its old name.
    auto it = from.dir->children.find(from.name);
    if (it != from.dir->children.end()) Forget(it->second.get(), true);
  }
}

void InotifyTree::Refresh(const std::string& path) {
  if (root_ == nullptr) return;
  // Find the folder's node by its names below the top folder.
  const std::string top = PathOf(root_.get());
  if (path != top && path.rfind(top + (top == "/" ? "" : "/"), 0) != 0) return;
  Dir* node = root_.get();
  std::size_t at = top.size();
  while (node != nullptr && at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end == at) break;
    auto it = node->children.find(std::string_view(path).substr(at, end - at));
    node = it == node->children.end() ? nullptr : it->second.get();
    at = end;
  }
  if (node == nullptr) return;
  // What the old watches saw is covered now (or gone): watch what is there instead.
  for (auto& [name, child] : node->children) {
    std::vector<Dir*> stack{child.get()};
    while (!stack.empty()) {
      Dir* d = stack.back();
      stack.pop_back();
      if (d->wd >= 0) {
        inotify_rm_watch(fd_, d->wd);
        byWatch_.erase(d->wd);
      }
      for (auto& [n, c] : d->children) stack.push_back(c.get());
    }
  }
  node->children.clear();
  if (node->wd >= 0) {
    inotify_rm_watch(fd_, node->wd);
    byWatch_.erase(node->wd);
    node->wd = -1;
  }
  if (freshDir_ != nullptr) freshDir_ = nullptr;
  if (pending_.active) ResolvePendingMove();
  WatchSubtree(node, false);
}

void InotifyTree::Overflowed() {
  // Events were lost: the desktop as a whole must be re-read, and the watches are
  // built again from what is there now.
  pending_.active = false;
  freshDir_ = nullptr;
  sink_.Report(MakeChange(NativeChange::kQueueOverflow, true, rootPath_));
  sink_.Flush();
  rebuilt_ = true;
  if (!OpenInstance()) return;
  root_ = std::make_unique<Dir>();
  root_->name = rootPath_;
  WatchSubtree(root_.get(), false);
}

}  // namespace linux_backend
