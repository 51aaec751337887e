#include "linux/shell/kernel_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace linux_backend {
namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR |
                                      IN_EXCL_UNLINK;
// Refuses a second watch on a folder already watched (kernels from 4.18 on).
std::atomic<std::uint32_t> maskCreate{IN_MASK_CREATE};
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::int64_t Nanoseconds(std::int64_t seconds, std::int64_t nanoseconds) {
  return seconds * 1'000'000'000 + nanoseconds;
}

// When the item was made: its birth time where the file system keeps one, else
// its change time (which a later change moves on, so the item counts as newer).
std::int64_t BornAt(int folderFd, const char* name) {
  struct statx st {};
  if (statx(folderFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &st) != 0) return 0;
  const statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
  return Nanoseconds(t.tv_sec, t.tv_nsec);
}

// The folder at names, opened as much at once as the kernel takes, then one name
// at a time. The top folder may be reached through a symbolic link; nothing below.
UniqueFd OpenFolder(const std::vector<std::string_view>& names) {
  std::string path(names.front());
  std::size_t next = 1;  // names[next] is the first not in path
  while (next < names.size() && path.size() + 1 + names[next].size() < PATH_MAX) {
    if (path.back() != '/') path += '/';
    path.append(names[next++]);
  }
  UniqueFd fd(open(path.c_str(), kFolderFlags | (next > 1 ? O_NOFOLLOW : 0)));
  for (; fd.Valid() && next < names.size(); ++next) {
    const std::string name(names[next]);
    UniqueFd child(openat(fd.Get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    const int error = errno;
    fd = std::move(child);
    errno = error;
  }
  return fd;
}

// The entries of an open folder, sorted by name; symbolic links are items,
// never followed.
std::vector<FolderItem> ReadFolder(UniqueFd folder, bool withBirth) {
  std::vector<FolderItem> items;
  DIR* dir = fdopendir(folder.Get());
  if (dir == nullptr) return items;
  folder.Release();  // the stream owns it now
  const int dirFd = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool isFolder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    items.push_back({e->d_name, isFolder, withBirth ? BornAt(dirFd, e->d_name) : 0});
  }
  closedir(dir);
  std::sort(items.begin(), items.end(),
            [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
  return items;
}

int AddWatch(int instance, int folderFd) {
  // Through the descriptor: the watch is on the folder that is read next, and the
  // path is short whatever the folder's own.
  const std::string path = "/proc/self/fd/" + std::to_string(folderFd);
  int wd = inotify_add_watch(instance, path.c_str(), kFolderMask | maskCreate);
  if (wd < 0 && errno == EINVAL && maskCreate != 0) {
    maskCreate = 0;  // an older kernel
    wd = inotify_add_watch(instance, path.c_str(), kFolderMask);
  }
  return wd;
}

}  // namespace

int KernelFolders::Reopen() {
  instance_.Reset();  // first, with all its watches: the new one may be the last to be had
  instance_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  return instance_.Valid() ? 0 : errno;
}

FolderLook LookAtFolder(int instance, const std::vector<std::string_view>& names,
                        FolderRead read, std::int64_t bornSince, bool keepFolder) {
  FolderLook look;
  UniqueFd folder = OpenFolder(names);
  if (!folder.Valid()) {
    look.error = errno;
    return look;
  }
  look.wd = AddWatch(instance, folder.Get());
  if (look.wd < 0) look.error = errno;
  if (keepFolder && look.wd >= 0) look.folder.Reset(fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0));
  if (read == FolderRead::kNamesAndBirth) {
    struct stat st {};
    if (fstat(folder.Get(), &st) == 0) {
      look.changed = Nanoseconds(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
      look.modified = Nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
  }
  const bool readIt = read == FolderRead::kNames || read == FolderRead::kNamesAndBirth ||
                      (read == FolderRead::kNamesIfWatched && look.wd >= 0);
  const bool births = read == FolderRead::kNamesAndBirth && look.modified >= bornSince;
  if (readIt) {
    // Read through an open made after the watch: a server may fix a folder's
    // listing when it is opened, and an item made between the first open and the
    // watch would then be in neither the listing nor the watch's reports.
    UniqueFd again(openat(folder.Get(), ".", kFolderFlags));
    if (again.Valid()) folder = std::move(again);
    look.items = ReadFolder(std::move(folder), births);
  }
  return look;
}

FolderLook KernelFolders::Watch(const std::vector<std::string_view>& names, FolderRead read,
                                std::int64_t bornSince) {
  return LookAtFolder(instance_.Get(), names, read, bornSince, KeepingFolders());
}

void KernelFolders::Unwatch(int wd) { inotify_rm_watch(instance_.Get(), wd); }

UniqueFd KernelFolders::Open(const std::vector<std::string_view>& names) {
  if (!KeepingFolders()) return {};
  return OpenFolder(names);
}

std::int64_t FileClockNow() {
  // File times are taken from the coarse clock, which may lag the precise one
  // by a tick: an item made after this moment is never stamped before it.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now.tv_sec, now.tv_nsec);
}

std::int64_t KernelFolders::Now() const { return FileClockNow(); }

void KernelFolders::Ask(const std::string& path) {
  struct statfs ignored {};
  statfs(path.c_str(), &ignored);
}

}  // namespace linux_backend
