#include "linux/shell/source_shares.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// After GIO's headers: Qt's keywords clash with names in them.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "linux/shell/inotify_reader.h"
#include "linux/shell/waits.h"

namespace linux_backend {
namespace {

// How often GVfs's folder is read when GIO cannot tell its mounts.
constexpr auto kReadEvery = std::chrono::seconds(2);
// How long the start waits for the folder's first reading, so that a share
// mounted just after it is news; a hung folder holds the window up no longer.
constexpr auto kFirstReadingWait = std::chrono::seconds(1);

std::string Join(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What this user may not read is none of their business: not a failure.
bool NotOurs(int error) { return error == EACCES || error == EPERM; }

// The names in a folder, dot entries left out; nullopt with errno set when it
// cannot be read.
std::optional<std::vector<std::string>> Names(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  const int error = errno;
  closedir(dir);
  errno = error;
  if (error != 0) return std::nullopt;
  return names;
}

// The whole of a small file; nullopt with errno set when it cannot be read.
std::optional<std::string> Contents(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The shared folder a usershare file names in its "path=" line.
std::optional<std::string> SharedFolder(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 5, "path=") == 0 && end > at + 5) return text.substr(at + 5, end - at - 5);
    at = end + 1;
  }
  return std::nullopt;
}

// GIO's default VFS is GVfs's only when GVfs is installed and reached its daemon
// over the session bus: GIO passes over a VFS that is not active. "gvfs" is the
// name GVfs gives its VFS (GIO_USE_VFS=gvfs picks it).
bool GvfsDaemonRuns() {
  GVfs* vfs = g_vfs_get_default();  // loads GIO's modules, GVfs's among them
  GIOExtensionPoint* point = g_io_extension_point_lookup(G_VFS_EXTENSION_POINT_NAME);
  GIOExtension* gvfs =
      point != nullptr ? g_io_extension_point_get_extension_by_name(point, "gvfs") : nullptr;
  return gvfs != nullptr && G_OBJECT_TYPE(vfs) == g_io_extension_get_type(gvfs) &&
         g_vfs_is_active(vfs);
}

// Whether this thread's event loop runs GLib's default main context, where the
// volume monitor's signals are delivered: Qt's UI thread does unless Qt has an
// event loop of its own (QT_NO_GLIB set, or a Qt built without GLib), and then
// nothing ever runs that context here.
bool GlibDefaultContextRunsHere() {
  const QCoreApplication* app = QCoreApplication::instance();
  const QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
  return app != nullptr && app->thread() == QThread::currentThread() && loop != nullptr &&
         loop->inherits("QEventDispatcherGlib");
}

// The folder of a GVfs mount in GVfs's FUSE folder, as GVfs's client computes
// its root's path from what the daemon told of the mount: nothing under the FUSE
// folder is touched. None for a unix mount (a native root: a drive, which the
// mount table reports) or a mount FUSE does not show.
std::optional<std::string> FuseFolderOf(GMount* mount, const std::string& folder) {
  GFile* root = g_mount_get_root(mount);
  std::optional<std::string> result;
  if (!g_file_is_native(root)) {
    if (char* path = g_file_get_path(root)) {
      const std::string full(path);
      g_free(path);
      const std::string prefix = Join(folder, "");
      if (full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0) {
        result = full.substr(0, full.find('/', prefix.size()));
      }
    }
  }
  g_object_unref(root);
  return result;
}

}  // namespace

// GVfs's mounts as GIO's volume monitor tells them, on the UI thread.
class GvfsShares::Monitor {
 public:
  Monitor(std::string folder, std::shared_ptr<ChangeSink> sink)
      : folder_(std::move(folder)), sink_(std::move(sink)), monitor_(g_volume_monitor_get()) {
    GList* mounts = g_volume_monitor_get_mounts(monitor_);
    for (GList* at = mounts; at != nullptr; at = at->next) Remember(G_MOUNT(at->data));
    g_list_free_full(mounts, g_object_unref);
    added_ = g_signal_connect(monitor_, "mount-added", G_CALLBACK(&Monitor::Added), this);
    removed_ = g_signal_connect(monitor_, "mount-removed", G_CALLBACK(&Monitor::Removed), this);
  }
  ~Monitor() {
    g_signal_handler_disconnect(monitor_, added_);
    g_signal_handler_disconnect(monitor_, removed_);
    for (auto& [mount, path] : shares_) g_object_unref(mount);
    g_object_unref(monitor_);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

 private:
  // Whether another mount known shows as the same folder (a volume monitor's
  // shadow of a GVfs mount does): the folder comes and goes once.
  bool Shown(const std::string& path, GMount* besides) const {
    for (const auto& [mount, known] : shares_) {
      if (mount != besides && known == path) return true;
    }
    return false;
  }

  // The mount's folder when it is a GVfs mount not known yet.
  std::optional<std::string> Remember(GMount* mount) {
    if (shares_.count(mount) != 0) return std::nullopt;
    std::optional<std::string> path = FuseFolderOf(mount, folder_);
    // Kept from now on: once the mount is gone the daemon no longer knows its path.
    if (path) shares_.emplace(G_MOUNT(g_object_ref(mount)), *path);
    return path;
  }

  static void Added(GVolumeMonitor*, GMount* mount, gpointer self) {
    auto& monitor = *static_cast<Monitor*>(self);
    std::optional<std::string> path = monitor.Remember(mount);
    if (!path || monitor.Shown(*path, mount)) return;
    monitor.sink_->Report(MakeChange(NativeChange::kShareMounted, true, *path));
    monitor.sink_->Flush();
  }

  static void Removed(GVolumeMonitor*, GMount* mount, gpointer self) {
    auto& monitor = *static_cast<Monitor*>(self);
    auto known = monitor.shares_.find(mount);
    if (known == monitor.shares_.end()) return;
    const std::string path = std::move(known->second);
    g_object_unref(known->first);
    monitor.shares_.erase(known);
    if (monitor.Shown(path, nullptr)) return;
    monitor.sink_->Report(MakeChange(NativeChange::kShareUnmounted, true, path));
    monitor.sink_->Flush();
  }

  std::string folder_;
  std::shared_ptr<ChangeSink> sink_;
  GVolumeMonitor* monitor_;
  gulong added_ = 0;
  gulong removed_ = 0;
  std::map<GMount*, std::string> shares_;  // each mount held while known
};

// GVfs's folder read every few seconds on a thread that owns all it touches
// through this object, so that it may be left behind while stuck in the kernel.
class GvfsShares::FolderReading {
 public:
  FolderReading(std::string folder, std::shared_ptr<ChangeSink> sink, UniqueFd stop)
      : folder_(std::move(folder)), sink_(std::move(sink)), stop_(std::move(stop)) {}

  void Run() {
    if (std::optional<std::set<std::string>> now = Read()) shares_ = std::move(*now);
    sink_->Flush();
    {
      std::lock_guard lock(mutex_);
      firstRead_ = true;
    }
    firstReadDone_.notify_all();
    while (!(absent_
                 ? StopRaisedBeforeMade()
                 : StopRaisedBefore(stop_.Get(), std::chrono::steady_clock::now() + kReadEvery))) {
      std::optional<std::set<std::string>> now = Read();
      if (Signalled(stop_.Get())) return;  // ended while reading: nobody to tell
      if (now) Report(std::move(*now));    // else told; the shares known stay as they were
      sink_->Flush();
    }
  }

  void WaitForFirstReading(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    firstReadDone_.wait_for(lock, time, [this] { return firstRead_; });
  }

  void Stop() { Raise(stop_.Get()); }

 private:
  std::optional<std::set<std::string>> Read() {
    std::optional<std::vector<std::string>> names = Names(folder_);
    // No folder: GVfs does not run, and so nothing is mounted through it.
    absent_ = !names && (errno == ENOENT || errno == ENOTDIR);
    if (absent_) return std::set<std::string>();
    if (!names) {
      sink_->Trouble({SourceTrouble::Kind::kSharesUnreadable, folder_, errno});
      return std::nullopt;
    }
    return std::set<std::string>(names->begin(), names->end());
  }

  // While the folder is not there, nothing is looked at until it, or the next
  // folder on the way down to it, is made in the nearest folder above it that is
  // there (the user's runtime folder, in memory, or one of the system's): true
  // when the stop was raised first.
  bool StopRaisedBeforeMade() {
    std::string above = Parent(folder_);
    while (above != "/" && access(above.c_str(), F_OK) != 0) above = Parent(above);
    const std::size_t from = above == "/" ? 1 : above.size() + 1;
    const std::string name = folder_.substr(from, folder_.find('/', from) - from);
    UniqueFd made(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!made.Valid() ||
        inotify_add_watch(made.Get(), above.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
      return StopRaisedBefore(stop_.Get(), std::chrono::steady_clock::now() + kReadEvery);
    }
    // Made between the reading and the watch.
    const std::string next = (above == "/" ? std::string("/") : above + "/") + name;
    if (access(next.c_str(), F_OK) == 0) return Signalled(stop_.Get());
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[] = {{stop_.Get(), POLLIN, 0}, {made.Get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return StopRaisedBefore(stop_.Get(), std::chrono::steady_clock::now() + kReadEvery);
      }
      if (fds[0].revents != 0) return true;
      bool came = false;
      const BatchResult result = ReadInotifyBatch(made.Get(), buffer, [&](const inotify_event& e) {
        came = came || (e.len > 0 && name == e.name) || (e.mask & IN_IGNORED) != 0;
        return true;
      });
      if (came || result == BatchResult::kBroken) return false;
    }
  }

  void Report(std::set<std::string> now) {
    for (const std::string& gone : shares_) {
      if (now.count(gone) == 0) {
        sink_->Report(MakeChange(NativeChange::kShareUnmounted, true, Join(folder_, gone)));
      }
    }
    for (const std::string& came : now) {
      if (shares_.count(came) == 0) {
        sink_->Report(MakeChange(NativeChange::kShareMounted, true, Join(folder_, came)));
      }
    }
    shares_ = std::move(now);
  }

  const std::string folder_;
  const std::shared_ptr<ChangeSink> sink_;
  const UniqueFd stop_;
  std::mutex mutex_;
  std::condition_variable firstReadDone_;
  bool firstRead_ = false;
  std::set<std::string> shares_;  // folder names; the thread's alone
  bool absent_ = false;           // at the last reading
};

GvfsShares::GvfsShares(std::string folder, ChangeSinks& sinks)
    : folder_(std::move(folder)), sinks_(sinks) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

GvfsShares::~GvfsShares() { Stop(); }

void GvfsShares::Start() {
  if (folder_.empty() || monitor_ || reading_) return;
  std::shared_ptr<ChangeSink> sink = sinks_.NewSink();
  // The monitor hears from GVfs's daemon only through GLib's default main
  // context: where nothing runs it, the folder is read, as without the daemon.
  if (GlibDefaultContextRunsHere() && GvfsDaemonRuns()) {
    monitor_ = std::make_unique<Monitor>(folder_, std::move(sink));
    return;
  }
  UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.Valid()) {
    sink->Trouble({SourceTrouble::Kind::kSharesUnreadable, folder_, errno});
    sink->Flush();
    return;
  }
  auto reading = std::make_shared<FolderReading>(folder_, sink, std::move(stop));
  try {
    std::thread thread([reading] { reading->Run(); });
    pthread_setname_np(thread.native_handle(), kGvfsFolderThreadName);
    thread.detach();
  } catch (const std::system_error& error) {
    sink->Trouble({SourceTrouble::Kind::kSharesUnreadable, folder_, error.code().value()});
    sink->Flush();
    return;
  }
  reading->WaitForFirstReading(kFirstReadingWait);
  reading_ = std::move(reading);
}

void GvfsShares::Stop() {
  monitor_.reset();
  if (reading_) {
    reading_->Stop();
    reading_.reset();
  }
}

UserShares::UserShares(std::string folder, ChangeSink& sink)
    : folder_(std::move(folder)), sink_(sink) {}

bool UserShares::Arm() {
  if (!fd_.Valid()) fd_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.Valid()) {
    sink_.Trouble(
        {SourceTrouble::Kind::kSharesUnreadable, folder_, errno, SourceTrouble::Asked::kInstance});
    down_ = true;
    return false;
  }
  for (int* watch : {&folderWatch_, &aboveWatch_}) {
    if (*watch >= 0) inotify_rm_watch(fd_.Get(), *watch);
    *watch = -1;
  }
  // Samba writes a share to a temporary file and renames it into place.
  constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  // The folder's making on the way, or a change of its rights.
  constexpr std::uint32_t kAboveMask =
      IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  for (;;) {
    folderWatch_ = inotify_add_watch(fd_.Get(), folder_.c_str(), kFolderMask);
    if (folderWatch_ >= 0) break;
    const int error = errno;
    std::string above = Parent(folder_);
    if (error == ENOENT || error == ENOTDIR) {
      while (above != "/" && !IsFolder(above)) above = Parent(above);
    } else if (!NotOurs(error)) {
      sink_.Trouble(
          {SourceTrouble::Kind::kSharesUnreadable, folder_, error, SourceTrouble::Asked::kWatch});
      down_ = true;
      return false;
    }
    aboveWatch_ = inotify_add_watch(fd_.Get(), above.c_str(), kAboveMask);
    if (aboveWatch_ < 0) {
      const int aboveError = errno;
      if (aboveError == ENOENT || aboveError == ENOTDIR) continue;  // it went meanwhile
      if (NotOurs(aboveError)) break;  // nothing this user may see changes there
      sink_.Trouble({SourceTrouble::Kind::kSharesUnreadable, above, aboveError,
                     SourceTrouble::Asked::kWatch});
      down_ = true;
      return false;
    }
    next_ = folder_.substr(0, folder_.find('/', Join(above, "").size()));
    next_ = next_.substr(next_.find_last_of('/') + 1);
    // Made between the look and the watch: no event tells of it.
    if (NotOurs(error) || !IsFolder(Join(above, next_))) break;
    inotify_rm_watch(fd_.Get(), aboveWatch_);
    aboveWatch_ = -1;
  }
  down_ = false;
  return true;
}

std::optional<std::map<std::string, std::string>> UserShares::Read() {
  std::optional<std::vector<std::string>> names = Names(folder_);
  if (!names && NotOurs(errno)) return std::nullopt;
  if (!names && errno != ENOENT && errno != ENOTDIR) {
    sink_.Trouble({SourceTrouble::Kind::kSharesUnreadable, folder_, errno});
    return std::nullopt;
  }
  if (!names) names.emplace();  // the folder went: no share is left
  std::map<std::string, std::string> now;
  for (const std::string& name : *names) {
    if (name.find(':') != std::string::npos) continue;  // a share being written
    const std::string path = Join(folder_, name);
    std::optional<std::string> text = Contents(path);
    // Removed since the folder was read: the share is gone, as its own event says.
    if (!text && errno == ENOENT) continue;
    if (!text) {
      // Told once, unless this user may not read it; what was known of it stays,
      // so it neither comes nor goes.
      if (!NotOurs(errno)) sink_.Trouble({SourceTrouble::Kind::kSharesUnreadable, path, errno});
      if (auto known = shares_.find(name); known != shares_.end()) now.insert(*known);
      continue;
    }
    if (std::optional<std::string> shared = SharedFolder(*text)) now[name] = *shared;
  }
  return now;
}

void UserShares::Start() {
  if (folder_.empty() || !Arm() || folderWatch_ < 0) return;
  if (std::optional<std::map<std::string, std::string>> now = Read()) shares_ = std::move(*now);
}

void UserShares::Poll() {
  if (folder_.empty() || !down_) return;
  if (Arm()) Reread();
}

void UserShares::Reread() {
  std::optional<std::map<std::string, std::string>> now = Read();
  if (!now) return;  // told; the shares known stay as they were
  for (const auto& [name, shared] : shares_) {
    auto it = now->find(name);
    if (it == now->end() || it->second != shared) {
      sink_.Report(MakeChange(NativeChange::kFolderUnshared, true, shared));
    }
  }
  for (const auto& [name, shared] : *now) {
    auto it = shares_.find(name);
    if (it == shares_.end() || it->second != shared) {
      sink_.Report(MakeChange(NativeChange::kFolderShared, true, shared));
    }
  }
  shares_ = std::move(*now);
}

void UserShares::ReadEvents() {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  bool rearm = false;
  const auto onEvent = [&](const inotify_event& event) {
    constexpr std::uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
    if (event.mask & IN_Q_OVERFLOW) {
      changed = rearm = true;
    } else if (event.wd == folderWatch_) {
      changed = true;
      rearm = rearm || (event.mask & kGone) != 0;
    } else if (event.wd == aboveWatch_) {
      // Only what lies on the way to the folder matters; a busy folder above
      // (such as /var/lib) has much else going on.
      rearm = rearm || (event.mask & kGone) != 0 || (event.len > 0 && next_ == event.name);
    }
    return true;
  };
  BatchResult result;
  while ((result = ReadInotifyBatch(fd_.Get(), buffer, onEvent)) == BatchResult::kRead) {
  }
  if (result == BatchResult::kBroken) {
    fd_.Reset();  // its watches went with it
    folderWatch_ = aboveWatch_ = -1;
    changed = rearm = true;
  }
  // A folder that came may have been filled before its watch was in place; one
  // that went took its shares with it.
  if (rearm && Arm()) changed = true;
  if (changed) Reread();
}

}  // namespace linux_backend
