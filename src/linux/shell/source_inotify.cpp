#include "linux/shell/source_inotify.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace linux_backend {
namespace {

// File times tick coarsely (a kernel tick, up to 10 ms).
constexpr std::int64_t kClockTickNs = 10'000'000;

// A folder that went away or was replaced while being walked is not refused:
// there is simply nothing there to watch. EEXIST is a folder seen twice (a bind
// mount), not watched again so that a loop cannot form.
bool Vanished(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EEXIST;
}

}  // namespace

InotifyTree::InotifyTree(std::string root, bool recursive, FolderAccess& folders, ChangeSink& sink,
                         OriginFolders* origins)
    : rootPath_(std::move(root)),
      recursive_(recursive),
      folders_(folders),
      sink_(sink),
      origins_(origins) {}

void InotifyTree::Tell(NativeChange kind, bool folder, const Dir* dir, const std::string& name,
                       const Dir* to, const std::string& newName) {
  SourceChange change = to != nullptr ? MakeChange(kind, folder, PathOf(dir, name), PathOf(to, newName))
                                      : MakeChange(kind, folder, PathOf(dir, name));
  if (origins_ != nullptr) {
    change.folder1 = dir->origin;
    change.folder2 = to != nullptr ? to->origin : 0;
    change.seenNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
  }
  sink_.Report(std::move(change));
}

void InotifyTree::DropWatch(Dir* dir) {
  byWatch_.erase(dir->wd);
  dir->wd = -1;
  if (dir->origin != 0 && origins_ != nullptr) origins_->Unhand(dir->origin);
  dir->origin = 0;
}

bool InotifyTree::OpenInstance() {
  pending_.active = false;
  byWatch_.clear();
  scannedDirs_.clear();
  setUp_.clear();
  queued_.clear();
  root_ = std::make_unique<Dir>();
  root_->name = rootPath_;
  if (const int error = folders_.Reopen(); error != 0) {
    if (!downTold_)
      sink_.Trouble(
          {SourceTrouble::Kind::kFilesDown, rootPath_, error, SourceTrouble::Asked::kInstance});
    downTold_ = true;
    return false;
  }
  downTold_ = false;
  return true;
}

bool InotifyTree::Start() { return StartSince(folders_.Now()); }

bool InotifyTree::StartSince(std::int64_t madeSince) {
  if (!OpenInstance()) return false;
  Queue({root_.get(), Found::kSinceSetUp, madeSince, false});
  ContinueSetUp(1);
  return true;
}

bool InotifyTree::Rebuild() {
  if (!OpenInstance()) return false;
  Queue({root_.get(), Found::kNothing, 0, false});
  ContinueSetUp(1);
  // Told once the top folder is watched again, so that whatever is made there
  // after the entry shows is recorded (a drive's new reader may take a while).
  sink_.Report(MakeChange(NativeChange::kQueueOverflow, true, rootPath_));
  sink_.Flush();
  return true;
}

void InotifyTree::HandAgain() {
  if (origins_ == nullptr) return;
  for (const auto& [wd, dir] : byWatch_) {
    if (dir->origin != 0 && origins_->Current(dir->origin)) continue;
    UniqueFd folder = folders_.Open(NamesOf(dir));
    // A folder that went meanwhile is dropped by its own event.
    dir->origin = folder.Valid() ? origins_->Hand(std::move(folder)) : 0;
  }
}

void InotifyTree::Queue(SetUpStep step) {
  if (queued_.insert(step.dir).second) setUp_.push_back(step);
}

void InotifyTree::ContinueSetUp(std::size_t folders) {
  while (folders > 0 && !setUp_.empty() && Running()) {
    const SetUpStep step = setUp_.back();
    setUp_.pop_back();
    // A later step for the same address was pushed later and so taken first: a
    // folder made where a forgotten one lay is not skipped.
    if (queued_.erase(step.dir) == 0) continue;
    --folders;
    const std::size_t firstChild = setUp_.size();
    WatchOne(step, setUp_);
    for (std::size_t i = firstChild; i < setUp_.size(); ++i) queued_.insert(setUp_[i].dir);
  }
  if (queued_.empty()) setUp_.clear();
}

std::vector<std::string_view> InotifyTree::NamesOf(const Dir* dir) const {
  std::vector<std::string_view> names;
  for (const Dir* d = dir; d != nullptr; d = d->parent) names.push_back(d->name);
  std::reverse(names.begin(), names.end());
  return names;
}

std::string InotifyTree::PathOf(const Dir* dir) const {
  std::string path;
  for (std::string_view name : NamesOf(dir)) {
    if (!path.empty() && path.back() != '/') path += '/';
    path.append(name);
  }
  return path;
}

std::string InotifyTree::PathOf(const Dir* dir, std::string_view name) const {
  std::string path = PathOf(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

namespace {

template <typename Children>
auto LowerBound(Children& children, std::string_view name) {
  return std::lower_bound(children.begin(), children.end(), name,
                          [](const auto& child, std::string_view n) { return child->name < n; });
}

}  // namespace

InotifyTree::Dir* InotifyTree::Child(const Dir* parent, std::string_view name) {
  auto it = LowerBound(parent->children, name);
  return it != parent->children.end() && (*it)->name == name ? it->get() : nullptr;
}

std::unique_ptr<InotifyTree::Dir> InotifyTree::TakeChild(Dir* parent, std::string_view name) {
  auto it = LowerBound(parent->children, name);
  if (it == parent->children.end() || (*it)->name != name) return nullptr;
  std::unique_ptr<Dir> child = std::move(*it);
  parent->children.erase(it);
  return child;
}

void InotifyTree::PutChild(Dir* parent, std::unique_ptr<Dir> child) {
  child->parent = parent;
  auto& children = parent->children;
  // A folder's subfolders are met in name order: appended, mostly.
  const auto at = children.empty() || children.back()->name < child->name
                      ? children.end()
                      : LowerBound(children, child->name);
  children.insert(at, std::move(child));
}

InotifyTree::Dir* InotifyTree::AddChild(Dir* parent, const std::string& name) {
  if (Dir* existing = Child(parent, name)) return existing;
  auto child = std::make_unique<Dir>();
  child->name = name;
  Dir* added = child.get();
  PutChild(parent, std::move(child));
  return added;
}

bool InotifyTree::Noted(const Dir* dir, Notes kind, const std::string& name) {
  return dir->notes && (*dir->notes)[kind].count(name) != 0;
}

bool InotifyTree::Note(Dir* dir, Notes kind, const std::string& name) {
  if (!dir->notes)
    dir->notes = std::make_unique<std::array<std::unordered_set<std::string>, kNoteKinds>>();
  return (*dir->notes)[kind].insert(name).second;
}

bool InotifyTree::Unnote(Dir* dir, Notes kind, const std::string& name) {
  if (!dir->notes || (*dir->notes)[kind].erase(name) == 0) return false;
  const auto& notes = *dir->notes;
  if (std::all_of(notes.begin(), notes.end(), [](const auto& set) { return set.empty(); })) {
    dir->notes.reset();
  }
  return true;
}

void InotifyTree::UnnoteAll(Dir* dir, const std::string& name) {
  for (Notes kind : {kScanned, kWritten, kMaking}) Unnote(dir, kind, name);
}

bool InotifyTree::Watched(Dir* dir, FolderLook& look) {
  // Without the kernel's refusal of a second watch (before 4.18) the same folder
  // seen twice comes back with the watch it already has.
  if (look.wd >= 0 && byWatch_.count(look.wd) == 0) {
    dir->wd = look.wd;
    byWatch_[look.wd] = dir;
    if (origins_ != nullptr && look.folder.Valid()) dir->origin = origins_->Hand(std::move(look.folder));
    return true;
  }
  Refused(dir, look.wd >= 0 ? EEXIST : look.error);
  return false;
}

void InotifyTree::Refused(const Dir* dir, int error) {
  if (quietTop_ && dir == root_.get() && (error == EACCES || error == EPERM)) return;
  if (Vanished(error) || !refusalsTold_.insert(error).second) return;
  sink_.Trouble(
      {SourceTrouble::Kind::kFolderRefused, PathOf(dir), error, SourceTrouble::Asked::kWatch});
}

void InotifyTree::WatchSubtree(Dir* top, Found found, std::int64_t madeSince) {
  if (!Running()) return;
  if (found == Found::kSinceArrival) {
    // A folder moved in may be a large tree: the set-up watches its top and what
    // fits in a slice now, the rest between readings of the queue. What is made in
    // it meanwhile is born after its arrival, before its event was read.
    Queue({top, found, folders_.Now(), true});
    ContinueSetUp(kMovedInAtOnce);
    return;
  }
  // Depth first with an explicit stack: trees can be deeper than a thread's stack.
  std::vector<SetUpStep> stack{{top, found, madeSince, true}};
  while (!stack.empty()) {
    const SetUpStep step = stack.back();
    stack.pop_back();
    WatchOne(step, stack);
  }
}

void InotifyTree::WatchOne(SetUpStep step, std::vector<SetUpStep>& stack) {
  Dir* const dir = step.dir;
  const Found found = step.found;
  std::int64_t& since = step.since;
  const bool top = step.top;
  const bool descend = recursive_ || dir == root_.get();
  const bool births = found == Found::kSinceArrival || found == Found::kSinceSetUp;
  FolderRead read = FolderRead::kNamesIfWatched;
  if (!descend) {
    read = FolderRead::kNothing;
  } else if (found == Found::kEverything) {
    read = FolderRead::kNames;
  } else if (births) {
    read = FolderRead::kNamesAndBirth;
  }
  const bool arriving = top && found == Found::kSinceArrival;
  FolderLook look = folders_.Watch(NamesOf(dir), read, arriving ? 0 : since);
  const bool watched = dir->wd >= 0 || Watched(dir, look);
  if (arriving) {
    // The move stamped the folder's change time and not its modification time.
    // An item added to it since stamped both, after its own: then only that
    // last addition is known, and whatever came with it in the same tick.
    const bool addedSince = look.changed <= look.modified;
    since = std::min(since, addedSince ? look.modified - kClockTickNs : look.changed);
  }
  const std::size_t firstChild = stack.size();
  for (const FolderItem& item : look.items) {
    if (found == Found::kEverything || (births && item.born >= since)) ReportFound(dir, item);
    // Below a folder that could not be watched nothing is watched either.
    if (!item.folder || !recursive_ || !watched) continue;
    Dir* child = AddChild(dir, item.name);
    // Another tree's top is kept, unwatched, to be taken back when it goes.
    if (!Excluded(dir, item.name)) stack.push_back({child, found, since, false});
  }
  // Walked in name order.
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(firstChild), stack.end());
}

void InotifyTree::ReportFound(Dir* dir, const FolderItem& item) {
  // Watched before read: an item made since has its event queued as well, and
  // the scanned set keeps it from being reported twice.
  Note(dir, kScanned, item.name);
  scannedDirs_.insert(dir);
  sink_.Report(MakeChange(NativeChange::kFoundByScan, item.folder, PathOf(dir, item.name)));
}

void InotifyTree::Unwatch(Dir* top, bool removeWatches) {
  std::vector<Dir*> stack{top};
  while (!stack.empty()) {
    Dir* d = stack.back();
    stack.pop_back();
    if (d->wd >= 0) {
      if (removeWatches) folders_.Unwatch(d->wd);
      DropWatch(d);
    }
    scannedDirs_.erase(d);
    queued_.erase(d);
    for (auto& child : d->children) stack.push_back(child.get());
  }
}

void InotifyTree::Forget(Dir* dir, bool removeWatches) {
  Unwatch(dir, removeWatches);
  for (const Dir* d = pending_.active ? pending_.dir : nullptr; d != nullptr; d = d->parent) {
    if (d == dir) pending_.active = false;
  }
  if (dir->parent != nullptr) TakeChild(dir->parent, dir->name);
}

void InotifyTree::QueueDrained() {
  // Every event older than the last scan has been read, so what the scans found
  // can no longer meet its own event.
  for (Dir* dir : scannedDirs_) {
    if (dir->notes) (*dir->notes)[kScanned].clear();
    if (dir->notes && (*dir->notes)[kWritten].empty() && (*dir->notes)[kMaking].empty()) {
      dir->notes.reset();
    }
  }
  scannedDirs_.clear();
}

bool InotifyTree::Handle(int wd, std::uint32_t mask, std::uint32_t cookie, std::string_view name) {
  if (mask & IN_Q_OVERFLOW) {
    Rebuild();
    return false;
  }
  if (mask & IN_IGNORED) {
    // The kernel dropped the watch (folder deleted, file system unmounted).
    if (auto it = byWatch_.find(wd); it != byWatch_.end()) DropWatch(it->second);
    return true;
  }
  // A rename's first half without its second went out of the tree. Resolved before
  // the event's folder is looked up: it may lie inside what went out.
  if (pending_.active && !((mask & IN_MOVED_TO) && cookie == pending_.cookie)) {
    ResolvePendingMove();
  }
  auto it = byWatch_.find(wd);
  if (it == byWatch_.end()) return true;
  Dir* dir = it->second;
  if (!name.empty()) {
    HandleNamed(dir, mask, cookie, std::string(name));
  } else if (dir == root_.get() && (mask & IN_ATTRIB)) {
    // An event about a watched folder itself comes again from its parent's watch,
    // except for the top folder, whose parent is not watched.
    sink_.Report(MakeChange(NativeChange::kAttributes, true, rootPath_));
  }
  return true;
}

void InotifyTree::HandleNamed(Dir* dir, std::uint32_t mask, std::uint32_t cookie,
                              const std::string& name) {
  const bool folder = (mask & IN_ISDIR) != 0;
  if (mask & IN_CREATE) {
    Created(dir, name, folder, false);
  } else if (mask & IN_MOVED_FROM) {
    Unnote(dir, kScanned, name);
    pending_ = {true, dir, name, cookie, folder, std::chrono::steady_clock::now()};
  } else if (mask & IN_MOVED_TO) {
    if (pending_.active && cookie == pending_.cookie) {
      PendingMove from = std::exchange(pending_, PendingMove{});
      Renamed(from.dir, from.name, dir, name, folder);
    } else {
      Created(dir, name, folder, true);
    }
  } else if (mask & IN_DELETE) {
    Deleted(dir, name, folder);
  } else if (mask & IN_ATTRIB) {
    AttributesChanged(dir, name, folder);
  } else if (mask & IN_MODIFY) {
    if (!folder && Note(dir, kWritten, name)) {
      Tell(NativeChange::kWritten, false, dir, name);
    }
  } else if (mask & IN_CLOSE_WRITE) {
    Unnote(dir, kWritten, name);
    Unnote(dir, kMaking, name);
  }
}

void InotifyTree::AttributesChanged(Dir* dir, const std::string& name, bool folder) {
  if (Noted(dir, kMaking, name) || Noted(dir, kScanned, name)) return;
  Tell(NativeChange::kAttributes, folder, dir, name);
}

void InotifyTree::Created(Dir* dir, const std::string& name, bool folder, bool movedIn) {
  if (!movedIn && !folder) Note(dir, kMaking, name);
  if (Unnote(dir, kScanned, name) && !movedIn) return;  // the scan reported it already
  Tell(movedIn ? NativeChange::kMovedIn : NativeChange::kCreated, folder, dir, name);
  if (!folder || !recursive_) return;
  Dir* child = AddChild(dir, name);
  // A folder made here may already hold items made before its watch existed; a
  // folder moved in brings its contents with it and only they are not news.
  WatchSubtree(child, movedIn ? Found::kSinceArrival : Found::kEverything);
}

void InotifyTree::Deleted(Dir* dir, const std::string& name, bool folder) {
  UnnoteAll(dir, name);
  Tell(NativeChange::kDeleted, folder, dir, name);
  if (Dir* gone = folder ? Child(dir, name) : nullptr) Forget(gone, false);
}

void InotifyTree::Renamed(Dir* from, const std::string& oldName, Dir* to,
                          const std::string& newName, bool folder) {
  for (Notes kind : {kWritten, kMaking}) {
    if (Unnote(from, kind, oldName)) Note(to, kind, newName);
  }
  Unnote(to, kScanned, newName);
  if (folder && !(from == to && oldName == newName)) {
    if (Dir* replaced = Child(to, newName)) Forget(replaced, false);
    if (std::unique_ptr<Dir> moved = TakeChild(from, oldName)) {
      moved->name = newName;
      PutChild(to, std::move(moved));
    }
  }
  // Reported after the move, so that later entries inside carry the new path.
  Tell(NativeChange::kRenamed, folder, from, oldName, to, newName);
  if (folder && recursive_) {
    // Renamed before its watch could be set up under the old name (made and
    // renamed at once): watch it now, and report what it already holds.
    // One the set-up has still to reach is left to it.
    Dir* node = AddChild(to, newName);
    if (node->wd < 0 && queued_.count(node) == 0) WatchSubtree(node, Found::kEverything);
  }
}

void InotifyTree::ResolvePendingMove() {
  if (!pending_.active) return;
  PendingMove from = std::exchange(pending_, PendingMove{});
  Unnote(from.dir, kWritten, from.name);
  Unnote(from.dir, kMaking, from.name);
  Tell(NativeChange::kMovedOut, from.folder, from.dir, from.name);
  if (from.folder) {
    // The folder lives on elsewhere with its watches: remove them, or its events
    // would go on arriving under its old name.
    if (Dir* gone = Child(from.dir, from.name)) Forget(gone, true);
  }
}

InotifyTree::Dir* InotifyTree::Find(const std::string& path) {
  const std::string top = PathOf(root_.get());
  if (path != top && path.rfind(top + (top == "/" ? "" : "/"), 0) != 0) return nullptr;
  Dir* node = root_.get();
  std::size_t at = top.size();
  while (node != nullptr && at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end == at) break;
    node = Child(node, std::string_view(path).substr(at, end - at));
    at = end;
  }
  return node;
}

bool InotifyTree::Excluded(const Dir* dir, const std::string& name) const {
  return !excludedNames_.empty() && excludedNames_.count(name) != 0 &&
         excluded_.count(PathOf(dir, name)) != 0;
}

void InotifyTree::Exclude(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || path == rootPath_) return;
  excluded_.insert(path);
  excludedNames_.insert(path.substr(slash + 1));
  if (root_ == nullptr) return;
  if (Dir* node = Find(path); node != nullptr && node != root_.get()) {
    // Only the tree's own records go: the other tree's file system is not touched.
    Unwatch(node, true);
    node->children.clear();
  }
}

void InotifyTree::Include(const std::string& path, std::int64_t madeSince) {
  if (excluded_.erase(path) == 0) return;
  excludedNames_.clear();
  for (const std::string& other : excluded_) {
    excludedNames_.insert(other.substr(other.find_last_of('/') + 1));
  }
  Refresh(path, madeSince);
}

void InotifyTree::Refresh(const std::string& path, std::int64_t madeSince) {
  if (root_ == nullptr || !Running()) return;
  Dir* node = Find(path);
  if (node == nullptr || (node != root_.get() && Excluded(node->parent, node->name))) return;
  // What the old watches saw is covered now (or gone): watch what is there instead.
  ResolvePendingMove();
  Unwatch(node, true);
  node->children.clear();
  WatchSubtree(node, madeSince > 0 ? Found::kSinceSetUp : Found::kNothing, madeSince);
}

}  // namespace linux_backend
