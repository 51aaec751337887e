#include "linux/program/file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "linux/shell/unique_fd.h"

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

// A file open for appending. It remembers the length the file had when opened: a
// failed write or close cuts the file back to it and lets the file go, and that
// first failure is the output's answer from then on.
class AppendFile : public platform::TextOutput {
 public:
  AppendFile(UniqueFd fd, std::string path, off_t lengthAtOpen)
      : fd_(std::move(fd)), path_(std::move(path)), lengthAtOpen_(lengthAtOpen) {}
  ~AppendFile() override { Close(); }

  platform::FileStatus WriteLine(std::string_view text) override {
    if (!fd_.Valid()) return failure_.ok ? Failure(EBADF) : failure_;
    std::string line(text);
    line += "\r\n";
    if (!WriteAll(fd_.Get(), line.data(), line.size())) return FailAndCutBack(errno);
    return platform::FileStatus::Success();
  }

  platform::FileStatus Close() override {
    if (!fd_.Valid()) return failure_;
    // fsync first: a full disk or a lost network share shows here, while the
    // file can still be cut back through the descriptor.
    if (fsync(fd_.Get()) != 0 && errno != EINVAL && errno != EROFS) return FailAndCutBack(errno);
    if (close(fd_.Release()) != 0) {
      // The descriptor is gone whatever close says; the path still names the file.
      failure_ = Failure(errno);
      if (truncate(path_.c_str(), lengthAtOpen_) != 0) {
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
  std::string path_;
  off_t lengthAtOpen_;
  platform::FileStatus failure_;
};

}  // namespace

bool FileServices::FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

platform::FileStatus FileServices::CreateTextFile(const std::string& path, bool overwrite,
                                                  bool unicode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  UniqueFd fd(open(path.c_str(), flags, 0666));
  if (!fd.Valid()) return Failure(errno);
  // A Unicode text file starts with the UTF-16LE byte-order mark.
  const char bom[] = {'\xFF', '\xFE'};
  if (unicode && !WriteAll(fd.Get(), bom, sizeof bom)) return Failure(errno);
  if (close(fd.Release()) != 0) return Failure(errno);
  return platform::FileStatus::Success();
}

std::unique_ptr<platform::TextOutput> FileServices::OpenAppend(const std::string& path,
                                                               platform::FileStatus& status) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  struct stat st {};
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
    status = Failure(errno);
    return nullptr;
  }
  status = platform::FileStatus::Success();
  return std::make_unique<AppendFile>(std::move(fd), path, st.st_size);
}

platform::FileStatus FileServices::DeleteFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return Failure(errno);
  return platform::FileStatus::Success();
}

}  // namespace linux_backend
