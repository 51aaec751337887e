#include "linux/shell/source_inotify.h"

#include "linux/shell/inotify_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace linux_backend {
namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR |
                                      IN_EXCL_UNLINK;
// Refuses a second watch on a folder already watched (kernels from 4.18 on).
std::atomic<std::uint32_t> maskCreate{IN_MASK_CREATE};
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// File times tick coarsely (a kernel tick, up to 10 ms).
constexpr std::int64_t kClockTickNs = 10'000'000;

struct Entry {
  std::string name;
  bool folder;
  std::int64_t born;  // in ns since the epoch; only when asked for
};

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// When the item was made: its birth time where the file system keeps one, else
// its change time (which a later change moves on, so the item counts as newer).
std::int64_t BornAt(int folderFd, const char* name) {
  struct statx st {};
  if (statx(folderFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &st) != 0) return 0;
  const statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A folder that went away or was replaced while being walked is not refused:
// there is simply nothing there to watch.
bool Vanished(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EEXIST;
}

// The entries of an open folder, sorted by name; symbolic links are items, never
// followed. Takes the descriptor over and closes it.
std::vector<Entry> ReadFolder(int folderFd, bool withTimes) {
  std::vector<Entry> entries;
  DIR* dir = fdopendir(folderFd);
  if (dir == nullptr) {
    close(folderFd);
    return entries;
  }
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = fstatat(folderFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({e->d_name, folder, withTimes ? BornAt(folderFd, e->d_name) : 0});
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
  if (fd_ < 0) {
    if (!downTold_) sink_.Trouble({SourceTrouble::Kind::kFilesDown, rootPath_, errno});
    downTold_ = true;
    return false;
  }
  downTold_ = false;
  root_ = std::make_unique<Dir>();
  root_->name = rootPath_;
  return true;
}

bool InotifyTree::Start() {
  if (!OpenInstance()) return false;
  WatchSubtree(root_.get(), Found::kNothing);
  return true;
}

bool InotifyTree::Rebuild() {
  pending_.active = false;
  rebuilt_ = true;  // the rest of a batch being read names watches of the old instance
  if (!OpenInstance()) return false;
  sink_.Report(MakeChange(NativeChange::kQueueOverflow, true, rootPath_));
  sink_.Flush();
  WatchSubtree(root_.get(), Found::kNothing);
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

int InotifyTree::OpenFolder(const Dir* dir) const {
  std::vector<const Dir*> chain;  // dir first, the top folder last
  for (const Dir* d = dir; d != nullptr; d = d->parent) chain.push_back(d);
  // As much of the path as the kernel takes whole, then one name at a time.
  std::string path = chain.back()->name;
  std::size_t next = chain.size() - 1;  // chain[next] is the last folder in path
  while (next > 0) {
    const std::string& name = chain[next - 1]->name;
    if (path.size() + 1 + name.size() >= PATH_MAX) break;
    if (path.back() != '/') path += '/';
    path += name;
    --next;
  }
  // The top folder may be reached through a symbolic link; nothing below it is.
  const int followLast = next == chain.size() - 1 ? 0 : O_NOFOLLOW;
  int fd = open(path.c_str(), kFolderFlags | followLast);
  while (fd >= 0 && next > 0) {
    --next;
    const int child = openat(fd, chain[next]->name.c_str(), kFolderFlags | O_NOFOLLOW);
    const int error = errno;
    close(fd);
    fd = child;
    errno = error;
  }
  return fd;
}

bool InotifyTree::Watch(Dir* dir, int folderFd) {
  if (dir->wd >= 0) return true;
  // Through the descriptor: the watch is on the folder that is read next, and the
  // path is short whatever the folder's own.
  const std::string path = "/proc/self/fd/" + std::to_string(folderFd);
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
    // EEXIST is the same folder seen twice (a bind mount), not watched again so
    // that a loop cannot form.
    Refused(dir, errno);
    return false;
  }
  dir->wd = wd;
  byWatch_[wd] = dir;
  return true;
}

void InotifyTree::Refused(const Dir* dir, int error) {
  if (Vanished(error) || !refusalsTold_.insert(error).second) return;
  sink_.Trouble({SourceTrouble::Kind::kFolderRefused, PathOf(dir), error});
}

void InotifyTree::WatchSubtree(Dir* top, Found found) {
  if (fd_ < 0) return;
  std::int64_t arrival = 0;
  if (found == Found::kSinceArrival) {
    // The folder arrived before its event was read.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    arrival = Nanoseconds(now);
  }
  // Depth first with an explicit stack: trees can be deeper than a thread's stack.
  std::vector<Dir*> stack{top};
  while (!stack.empty()) {
    Dir* dir = stack.back();
    stack.pop_back();
    const int folderFd = OpenFolder(dir);
    if (folderFd < 0) {
      Refused(dir, errno);
      continue;
    }
    if (dir == top && found == Found::kSinceArrival) {
      // The move stamped the folder's change time and not its modification time.
      // An item added to it since stamped both, after its own: then only that
      // last addition is known, and whatever came with it in the same tick.
      struct stat st {};
      if (fstat(folderFd, &st) == 0) {
        const std::int64_t changed = Nanoseconds(st.st_ctim);
        const std::int64_t modified = Nanoseconds(st.st_mtim);
        arrival = std::min(arrival, changed > modified ? changed : modified - kClockTickNs);
      }
    }
    const bool watched = Watch(dir, folderFd);
    const bool descend = recursive_ || dir == root_.get();
    if ((!watched && found == Found::kNothing) || !descend) {
      close(folderFd);
      continue;
    }
    const std::vector<Entry> entries = ReadFolder(folderFd, found == Found::kSinceArrival);
    std::vector<Dir*> folders;
    for (const Entry& entry : entries) {
      if (found == Found::kEverything || (found == Found::kSinceArrival && entry.born >= arrival)) {
        // Watched before read: an item made since has its event queued as well,
        // and the scanned set keeps it from being reported twice.
        dir->scanned.insert(entry.name);
        sink_.Report(MakeChange(NativeChange::kFoundByScan, entry.folder, PathOf(dir, entry.name)));
      }
      // Below a folder that could not be watched nothing is watched either (and a
      // folder met twice through a bind mount is not walked again).
      if (entry.folder && recursive_ && watched) folders.push_back(AddChild(dir, entry.name));
    }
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
  for (;;) {
    const BatchResult result = ReadInotifyBatch(fd_, buffer, [this](const inotify_event& event) {
      Handle(event);
      return !rebuilt_;
    });
    if (result == BatchResult::kEmpty) break;
    if (result == BatchResult::kBroken) Rebuild();
    rebuilt_ = false;
    if (fd_ < 0) return;  // no instance for now: the reader tries again later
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
    Rebuild();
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
    if (dir->making.count(name) != 0 || dir->scanned.count(name) != 0) return;
    sink_.Report(MakeChange(NativeChange::kAttributes, folder, PathOf(dir, name)));
  } else if (event.mask & IN_MODIFY) {
    if (!folder && dir->written.insert(name).second) {
      sink_.Report(MakeChange(NativeChange::kWritten, false, PathOf(dir, name)));
    }
  } else if (event.mask & IN_CLOSE_WRITE) {
    dir->written.erase(name);
    dir->making.erase(name);
  }
}

void InotifyTree::Created(Dir* dir, const std::string& name, bool folder, bool movedIn) {
  if (!movedIn && !folder) dir->making.insert(name);
  if (!movedIn && dir->scanned.erase(name) != 0) return;  // the scan reported it already
  dir->scanned.erase(name);
  sink_.Report(MakeChange(movedIn ? NativeChange::kMovedIn : NativeChange::kCreated, folder,
                          PathOf(dir, name)));
  if (!folder || !recursive_) return;
  Dir* child = AddChild(dir, name);
  // A folder made here may already hold items made before its watch existed; a
  // folder moved in brings its contents with it and only they are not news.
  WatchSubtree(child, movedIn ? Found::kSinceArrival : Found::kEverything);
}

void InotifyTree::Deleted(Dir* dir, const std::string& name, bool folder) {
  dir->scanned.erase(name);
  dir->written.erase(name);
  dir->making.erase(name);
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
  if (from->making.erase(oldName) != 0) to->making.insert(newName);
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
    if (node->wd < 0) WatchSubtree(node, Found::kEverything);
  }
}

void InotifyTree::ResolvePendingMove() {
  if (!pending_.active) return;
  PendingMove from = std::move(pending_);
  pending_.active = false;
  from.dir->written.erase(from.name);
  from.dir->making.erase(from.name);
  sink_.Report(MakeChange(NativeChange::kMovedOut, from.folder, PathOf(from.dir, from.name)));
  if (from.folder) {
    // The folder lives on elsewhere with its watches: remove them, or its events
    // would go on arriving under its old name.
    auto it = from.dir->children.find(from.name);
    if (it != from.dir->children.end()) Forget(it->second.get(), true);
  }
}

void InotifyTree::Refresh(const std::string& path) {
  if (root_ == nullptr || fd_ < 0) return;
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
  if (pending_.active) ResolvePendingMove();
  WatchSubtree(node, Found::kNothing);
}

}  // namespace linux_backend
