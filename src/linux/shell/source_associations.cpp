/*
 * Watches the XDG config folders and application folders through one inotify instance, and tells a
 * ChangeSink once a burst of association-related changes has settled. FromEnvironment builds the
 * two folder lists, and Start arms a watch on each folder. A folder that is not there yet is
 * covered by a watch on its nearest existing ancestor. ReadEvents drains the queue, marks a report
 * due and pushes its deadline out by kQuiet on each relevant event, and rebuilds every watch when
 * folders appear, vanish or the queue overflows. The caller uses MillisecondsUntilDue as a poll
 * timeout and then calls ReportIfDue, which reports once per burst.
 */
#include "linux/shell/source_associations.h"

#include "linux/shell/inotify_reader.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace linux_backend {
namespace {

// Quiet period: each relevant event postpones the report by this much, so a burst of writes yields
// a single report.
constexpr auto kQuiet = std::chrono::milliseconds(150);

// An unset or empty value uses the fallback; empty and relative entries are dropped, e.g.
// "/a::b:/c" gives {"/a", "/c"}.
std::vector<std::string> SplitPaths(const char* value, const char* fallback) {
  std::vector<std::string> out;
  std::istringstream in(value != nullptr && *value != '\0' ? value : fallback);
  std::string part;
  while (std::getline(in, part, ':')) {
    if (!part.empty() && part.front() == '/') out.push_back(part);
  }
  return out;
}

// Only an absolute value is taken; a relative one falls back as if unset.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : fallback;
}

bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/usr/share" gives "/usr", "/usr" gives "/", and a path with no slash also gives "/".
std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

}  // namespace

AssociationFolders AssociationFolders::FromEnvironment(const std::string& home) {
  AssociationFolders folders;
  // The user's own folder comes first in each list, ahead of the system folders.
  folders.configFolders.push_back(EnvOr("XDG_CONFIG_HOME", home + "/.config"));
  for (std::string& dir : SplitPaths(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg")) {
    folders.configFolders.push_back(std::move(dir));
  }
  folders.applicationFolders.push_back(EnvOr("XDG_DATA_HOME", home + "/.local/share") +
                                       "/applications");
  for (std::string& dir : SplitPaths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
    folders.applicationFolders.push_back(dir + "/applications");
  }
  return folders;
}

AssociationsWatch::AssociationsWatch(AssociationFolders folders, ChangeSink& sink)
    : folders_(std::move(folders)), sink_(sink) {}

bool AssociationsWatch::Start() {
  Arm();
  // Fails only when no inotify instance could be had; folders refused one by one do not fail the
  // start.
  return fd_.Valid();
}

void AssociationsWatch::WatchFolder(const std::string& path, Kind kind) {
  constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_ONLYDIR;
  const int wd = inotify_add_watch(fd_.Get(), path.c_str(), kMask);
  if (wd < 0) {
    // A folder that went away meanwhile is looked for again at the next change;
    // one the user may not read is someone else's, and no trouble.
    const int error = errno;
    const bool quiet = error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM;
    // Each errno is told once for the life of this object, however many folders share it.
    if (!quiet && refusalsTold_.insert(error).second) {
      sink_.Trouble(
          {SourceTrouble::Kind::kFolderRefused, path, error, SourceTrouble::Asked::kWatch});
    }
    return;
  }
  kinds_[wd] = kind;
  if (kind != Kind::kApplications) return;
  // Desktop files may sit in vendor subfolders.
  if (DIR* dir = opendir(path.c_str())) {
    std::vector<std::string> subfolders;
    while (dirent* e = readdir(dir)) {
      // Skips "." and "..", which would recurse forever, and hidden folders as well.
      if (e->d_name[0] == '.') continue;
      if (e->d_type == DT_DIR) subfolders.push_back(path + "/" + e->d_name);
    }
    closedir(dir);
    // Recurses after closedir, so only one directory stream is open at a time.
    for (const std::string& sub : subfolders) WatchFolder(sub, Kind::kApplications);
  }
}

void AssociationsWatch::Arm() {
  // Watches are few; building them all again is simpler than patching them.
  kinds_.clear();
  fd_.Reset();  // first: the new instance may be the last one to be had
  fd_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.Valid()) {
    const std::string where =
        folders_.configFolders.empty() ? std::string() : folders_.configFolders.front();
    // Told once per outage; a later successful arming clears downTold_ so the next outage is told
    // again.
    if (!downTold_)
      sink_.Trouble(
          {SourceTrouble::Kind::kAssociationsDown, where, errno, SourceTrouble::Asked::kInstance});
    downTold_ = true;
    return;
  }
  downTold_ = false;
  int present = 0;
  auto arm = [this, &present](const std::string& folder, Kind kind) {
    if (IsFolder(folder)) {
      ++present;
      WatchFolder(folder, kind);
      return;
    }
    // Not there yet: watch the nearest folder above it for its making.
    std::string above = Parent(folder);
    while (above != "/" && !IsFolder(above)) above = Parent(above);
    WatchFolder(above, Kind::kAncestor);
  };
  for (const std::string& folder : folders_.configFolders) arm(folder, Kind::kConfig);
  for (const std::string& folder : folders_.applicationFolders) arm(folder, Kind::kApplications);
  // A folder that appeared may have been filled before its watch was in place.
  if (foldersPresent_ >= 0 && present > foldersPresent_) {
    due_ = true;
    dueAt_ = std::chrono::steady_clock::now() + kQuiet;
  }
  foldersPresent_ = present;
}

void AssociationsWatch::ReadEvents() {
  alignas(inotify_event) char buffer[16 * 1024];
  bool rearm = false;
  const auto onEvent = [&](const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      due_ = true;
      rearm = true;
      return true;
    }
    auto it = kinds_.find(event.wd);
    if (it == kinds_.end()) return true;
    const std::string name = event.len > 0 ? std::string(event.name) : std::string();
    const bool folder = (event.mask & IN_ISDIR) != 0;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      rearm = true;
      // An ancestor going away changes no associations; only the rebuilt watches matter.
      if (it->second != Kind::kAncestor) due_ = true;
      return true;
    }
    switch (it->second) {
      case Kind::kAncestor:
        if (folder) rearm = true;
        break;
      case Kind::kConfig:
        // Matches desktop-specific lists such as "<desktop>-mimeapps.list" as well as the plain
        // one.
        if (EndsWith(name, "mimeapps.list")) due_ = true;
        break;
      case Kind::kApplications:
        if (folder) {
          rearm = true;
          due_ = true;
        } else if (EndsWith(name, ".desktop") || name == "mimeapps.list" ||
                   name == "mimeinfo.cache" || name == "defaults.list") {
          due_ = true;
        }
        break;
    }
    // Once due, each later event that reaches here pushes the deadline out, even one that did not
    // itself set due_.
    if (due_) dueAt_ = std::chrono::steady_clock::now() + kQuiet;
    return true;
  };
  BatchResult result;
  while ((result = ReadInotifyBatch(fd_.Get(), buffer, onEvent)) == BatchResult::kRead) {
  }
  // Arm runs after the loop, not inside it, because it replaces the descriptor the loop reads
  // from.
  if (rearm || result == BatchResult::kBroken) Arm();
}

int AssociationsWatch::MillisecondsUntilDue() const {
  if (!due_) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      dueAt_ - std::chrono::steady_clock::now());
  // Adds one to round up: 149.6 ms left truncates to 149 and becomes 150, so a poll with this
  // timeout does not wake just before dueAt_.
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

void AssociationsWatch::ReportIfDue() {
  // Early calls return without effect; due_ is cleared only when the report is actually sent.
  if (!due_ || std::chrono::steady_clock::now() < dueAt_) return;
  due_ = false;
  sink_.Report(MakeChange(NativeChange::kAssociationsChanged, false));
}

}  // namespace linux_backend
