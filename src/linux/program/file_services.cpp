#include "linux/program/file_services.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "linux/posix/unique_fd.h"

namespace linux_backend {
namespace {

platform::FileStatus Failure(int error) {
  return platform::FileStatus::Failure(std::strerror(error));
}

bool WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The daily log files record the names of the user's files: a file made here is
// the user's alone. One that exists keeps the mode it has.
constexpr mode_t kNewFileMode = 0600;

// A share without locks still takes the copy, as it did before copies were locked.
bool NoLocksHere(int error) { return error == ENOLCK || error == EOPNOTSUPP; }

// Takes the file's lock if no one holds it, or where there are no locks.
bool TryLock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 || NoLocksHere(errno); }

// A file open for appending, under an exclusive lock (flock) from its opening to
// its close. It remembers the length the file had when the lock was taken: a
// failed write or close cuts the file back to it, still under the lock, and lets
// the file go; that first failure is the output's answer from then on.
class AppendFile : public platform::TextOutput {
 public:
  AppendFile(UniqueFd fd, off_t lengthAtOpen) : fd_(std::move(fd)), lengthAtOpen_(lengthAtOpen) {}
  ~AppendFile() override { Close(); }

  platform::FileStatus WriteLine(std::string_view text) override {
    platform::FileStatus status = Write(text);
    return status.ok ? Write("\r\n") : status;
  }

  platform::FileStatus Write(std::string_view text) override {
    if (!fd_.Valid()) return failure_.ok ? Failure(EBADF) : failure_;
    if (!WriteAll(fd_.Get(), text.data(), text.size())) return FailAndCutBack(errno);
    return platform::FileStatus::Success();
  }

  platform::FileStatus Close() override {
    if (!fd_.Valid()) return failure_;
    // fsync first: a full disk or a lost network share shows here, while the
    // file can still be cut back through the descriptor.
    if (fsync(fd_.Get()) != 0 && errno != EINVAL && errno != EROFS) return FailAndCutBack(errno);
    // A second descriptor of the same open file keeps the lock past a close
    // that fails, so the cut back happens before another copy may start.
    UniqueFd keeper(fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
    if (close(fd_.Release()) != 0) {
      failure_ = Failure(errno);
      if (keeper.Valid() && ftruncate(keeper.Get(), lengthAtOpen_) != 0) {
        // Nothing more can be done; the reason given is the close's.
      }
    }
    return failure_;
  }

 private:
  platform::FileStatus FailAndCutBack(int error) {
    failure_ = Failure(error);
    if (ftruncate(fd_.Get(), lengthAtOpen_) != 0) {
      // The failure's own reason is what the user needs; this one would hide it.
    }
    fd_.Reset();
    return failure_;
  }

  UniqueFd fd_;
  off_t lengthAtOpen_;
  platform::FileStatus failure_;
};

// The base of the user's data folders: $XDG_DATA_HOME when it is an absolute
// path (a relative one is to be ignored), else ~/.local/share.
std::string DataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  return home ? std::string(home) + "/.local/share" : std::string();
}

// Makes folder and any missing folder above it, private to the user as data
// folders are; an existing folder is fine.
bool MakeFolders(const std::string& folder) {
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    struct stat st {};
    if (stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return errno = ENOTDIR, false;
    } else if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    if (end == std::string::npos) return true;
  }
}

}  // namespace

bool FileServices::FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

platform::FileStatus FileServices::CreateTextFile(const std::string& path, bool overwrite,
                                                  bool unicode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? 0 : O_EXCL);
  UniqueFd fd(open(path.c_str(), flags, kNewFileMode));
  if (!fd.Valid()) return Failure(errno);
  // A file that another export holds is not emptied under it: the creation fails
  // instead, as a sharing violation makes it fail on Windows.
  if (overwrite && (!TryLock(fd.Get()) || ftruncate(fd.Get(), 0) != 0)) return Failure(errno);
  // A Unicode text file starts with the UTF-16LE byte-order mark.
  const char bom[] = {'\xFF', '\xFE'};
  if (unicode && !WriteAll(fd.Get(), bom, sizeof bom)) return Failure(errno);
  if (close(fd.Release()) != 0) return Failure(errno);
  return platform::FileStatus::Success();
}

std::unique_ptr<platform::TextOutput> FileServices::OpenAppend(const std::string& path,
                                                               platform::FileStatus& status) {
  for (int attempt = 1;; ++attempt) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode));
    if (!fd.Valid()) {
      status = Failure(errno);
      return nullptr;
    }
    // The length to cut back to is the one under the lock: another program's copy
    // written meanwhile stays whole.
    int locked;
    do {
      locked = flock(fd.Get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat st {};
    if ((locked != 0 && !NoLocksHere(errno)) || fstat(fd.Get(), &st) != 0) {
      status = Failure(errno);
      return nullptr;
    }
    // The export that held the lock may have removed the file it made; its
    // path then names another file, or none, and the copy goes there instead.
    // (A path that keeps changing under it is taken as it is after a few tries.)
    struct stat named {};
    if ((stat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
         named.st_ino == st.st_ino) ||
        attempt == 10) {
      status = platform::FileStatus::Success();
      return std::make_unique<AppendFile>(std::move(fd), st.st_size);
    }
  }
}

platform::FileStatus FileServices::DeleteFile(const std::string& path) {
  // A file that another export holds stays; one that cannot be opened to ask
  // goes all the same.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid() && errno == ENOENT) return Failure(errno);
  if (fd.Valid() && !TryLock(fd.Get())) return Failure(errno);
  if (unlink(path.c_str()) != 0) return Failure(errno);
  return platform::FileStatus::Success();
}

bool FileServices::FolderWritable(const std::string& folder) {
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         access(folder.c_str(), W_OK | X_OK) == 0;
}

platform::FileStatus FileServices::UserDataFolder(std::string& folder) {
  const std::string home = DataHome();
  if (home.empty()) return Failure(ENOENT);
  const std::string made = home + "/shellwatch";
  if (!MakeFolders(made)) return Failure(errno);
  folder = made;
  return platform::FileStatus::Success();
}

}  // namespace linux_backend
