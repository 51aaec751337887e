/*
 * Remembers, per process id, what each process last executed, so a change can still be named after
 * its process has ended. A reader thread polls a fanotify group marked for FAN_OPEN_EXEC on each
 * file system it is given. Under mutex_, it turns each event's open file into an ExecRecord, and
 * Find reads the records under the same lock. The execs of a script, its interpreter and a dynamic
 * program's loader arrive as separate events, which pending_ threads together per pid. Records are
 * capped at kRecords, and order_ evicts the oldest first.
 */
#include "exec_watch.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include "proc_files.h"

namespace origins {
namespace {

enum class FileKind { Script, DynamicProgram, Program };

template <typename Ehdr, typename Phdr>
bool HasInterpreter(int fd) {
  Ehdr header{};
  if (::pread(fd, &header, sizeof header, 0) != sizeof header) return false;
  // At most 256 program headers are read, so a bogus e_phnum cannot make this loop for long.
  for (unsigned i = 0; i < header.e_phnum && i < 256; ++i) {
    Phdr entry{};
    const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof(Phdr));
    if (::pread(fd, &entry, sizeof entry, at) != sizeof entry) return false;
    if (entry.p_type == PT_INTERP) return true;
  }
  return false;
}

// A script names its interpreter next; a dynamically linked program, its loader.
FileKind KindOf(int fd) {
  std::array<unsigned char, EI_NIDENT> head{};
  const ssize_t size = ::pread(fd, head.data(), head.size(), 0);
  if (size >= 2 && head[0] == '#' && head[1] == '!') return FileKind::Script;
  if (size < EI_NIDENT || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return FileKind::Program;
  // Any class other than ELFCLASS64 is read with the 32-bit layout.
  const bool dynamic = head[EI_CLASS] == ELFCLASS64 ? HasInterpreter<Elf64_Ehdr, Elf64_Phdr>(fd)
                                                    : HasInterpreter<Elf32_Ehdr, Elf32_Phdr>(fd);
  return dynamic ? FileKind::DynamicProgram : FileKind::Program;
}

std::string PathOf(int fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), path, sizeof path);
  // readlink writes no terminator, so the returned size bounds the string, and a failure yields an
  // empty path.
  return size > 0 ? std::string(path, static_cast<std::size_t>(size)) : std::string();
}

// The kernel names a process after its file's last component, cut to 15 bytes.
std::string CommOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // For example, /usr/bin/python3 gives python3, and a longer last component keeps only its first
  // 15 bytes.
  return path.substr(slash == std::string::npos ? 0 : slash + 1, 15);
}

}  // namespace

ExecWatch::~ExecWatch() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    // Writing to the eventfd wakes Run's poll, so the thread returns and can be joined.
    if (::write(stop_.Get(), &one, sizeof one) < 0) {}
    reader_.join();
  }
}

bool ExecWatch::Start() {
  fanotify_.Reset(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK,
                                  O_RDONLY | O_CLOEXEC | O_LARGEFILE));
  stop_.Reset(::eventfd(0, EFD_CLOEXEC));
  if (!fanotify_.Valid() || !stop_.Valid()) return false;
  reader_ = std::thread([this] { Run(); });
  return true;
}

void ExecWatch::WatchFileSystemOf(int fd) {
  struct stat status {};
  // Each device is marked once, and a repeated st_dev returns early.
  if (::fstat(fd, &status) != 0 || !devices_.insert(status.st_dev).second) return;
  // A whole file system where the kernel allows it; a btrfs subvolume before
  // Linux 6.8 allows only its mount.
  if (::fanotify_mark(fanotify_.Get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC, fd,
                      nullptr) != 0) {
    ::fanotify_mark(fanotify_.Get(), FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_EXEC, fd, nullptr);
  }
}

void ExecWatch::Run() {
  std::array<pollfd, 2> ready{{{fanotify_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}}};
  while (::poll(ready.data(), ready.size(), -1) >= 0 || errno == EINTR) {
    // Stop is checked first, so a pending stop wins over queued events.
    if (ready[1].revents != 0) return;
    if (ready[0].revents != 0) CatchUp();
  }
}

void ExecWatch::CatchUp() {
  std::lock_guard lock(mutex_);
  DrainLocked();
}

void ExecWatch::DrainLocked() {
  alignas(fanotify_event_metadata) char buffer[16 * 1024];
  for (;;) {
    const ssize_t size = ::read(fanotify_.Get(), buffer, sizeof buffer);
    if (size <= 0) return;
    auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
    ssize_t left = size;
    for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      // Each event carries an open descriptor to the executed file, and wrapping it closes that
      // descriptor once this event is handled.
      linux_backend::UniqueFd file(event->fd);
      if (event->mask & FAN_Q_OVERFLOW) {
        // Execs went unseen: any record may now be out of date, and a stale
        // name is worse than none.
        records_.clear();
        pending_.clear();
        order_.clear();
      } else if (file.Valid()) {
        NoteExec(event->pid, file.Get());
      }
    }
  }
}

void ExecWatch::NoteExec(pid_t pid, int fd) {
  if (pending_.size() >= kRecords) pending_.clear();  // loaders never seen: nothing to wait for
  Pending& pending = pending_[pid];
  if (pending.loaderNext) {  // the program's loader, not a program of its own
    pending_.erase(pid);
    return;
  }
  const FileKind kind = KindOf(fd);
  const std::string path = PathOf(fd);
  // A script's own exec arrives first. Its name becomes the comm, and the record waits for the
  // interpreter's exec. For example, ./build.sh followed by /usr/bin/bash records exe
  // /usr/bin/bash with comm build.sh.
  if (kind == FileKind::Script) {
    if (pending.scriptComm.empty()) pending.scriptComm = CommOf(path);
    return;
  }
  ExecRecord record;
  record.exe = path;
  record.comm = pending.scriptComm.empty() ? CommOf(path) : pending.scriptComm;
  if (const auto ids = ReadUserIds(pid)) {
    record.uid = ids->real;
    record.uidKnown = true;
    record.plainIds = ids->real == ids->effective && ids->real == ids->saved;
  }
  if (kind == FileKind::DynamicProgram) {
    // A dynamic program's exec is followed by its loader's exec for the same pid, which loaderNext
    // lets NoteExec skip.
    pending = Pending{{}, true};
  } else {
    pending_.erase(pid);
  }
  Store(pid, std::move(record));
}

void ExecWatch::Store(pid_t pid, ExecRecord record) {
  auto found = records_.find(pid);
  if (found != records_.end()) {
    // A pid that execs again is updated in place and keeps its first place in order_, so its
    // eviction age does not reset.
    found->second = std::move(record);
    return;
  }
  if (records_.size() >= kRecords) {
    // The oldest pid leaves records_ and pending_ together.
    records_.erase(order_.front());
    pending_.erase(order_.front());
    order_.pop_front();
  }
  records_.emplace(pid, std::move(record));
  order_.push_back(pid);
}

std::optional<ExecRecord> ExecWatch::Find(pid_t pid) {
  std::lock_guard lock(mutex_);
  const auto found = records_.find(pid);
  if (found == records_.end()) return std::nullopt;
  // A copy is returned, so the caller holds nothing once the lock is released.
  return found->second;
}

}  // namespace origins
