// What each process ran, as seen at its exec: fanotify's FAN_OPEN_EXEC (a
// notification, never a permission event: no exec waits for the service), on a
// thread of its own so that a short-lived process is still there when its exec
// is read, and caught up with before changes are named, so the record a change
// meets is the last exec its process made before it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "linux/posix/unique_fd.h"

namespace origins {

struct ExecRecord {
  std::string exe;
  std::string comm;
  uid_t uid = 0;
  bool uidKnown = false;
  // Real, effective and saved user the same: only then does /proc show the
  // executable to that user.
  bool plainIds = false;
};

class ExecWatch {
 public:
  // Bounded: the oldest record goes first.
  static constexpr std::size_t kRecords = 16384;

  ExecWatch() = default;
  ~ExecWatch();
  ExecWatch(const ExecWatch&) = delete;
  ExecWatch& operator=(const ExecWatch&) = delete;

  bool Start();
  // Watches execs of programs on the file system that holds fd (once each).
  void WatchFileSystemOf(int fd);
  // Reads every exec queued until now.
  void CatchUp();
  std::optional<ExecRecord> Find(pid_t pid);

 private:
  // What the last exec of a process still waits for: a script's interpreter,
  // or a program's dynamic loader (which is no program of its own).
  struct Pending {
    std::string scriptComm;
    bool loaderNext = false;
  };
  void Run();
  void DrainLocked();
  void NoteExec(pid_t pid, int fd);
  void Store(pid_t pid, ExecRecord record);

  linux_backend::UniqueFd fanotify_;
  linux_backend::UniqueFd stop_;
  std::thread reader_;
  std::mutex mutex_;
  std::unordered_map<pid_t, ExecRecord> records_;
  std::unordered_map<pid_t, Pending> pending_;
  std::deque<pid_t> order_;
  std::set<std::uint64_t> devices_;
};

}  // namespace origins
