/*
 * Reads a process's user ids, command name and executable link out of /proc/<pid> with the calling
 * thread's rights, and tells from the mount table whether /proc hides other users' processes.
 * ReadLive opens the pid's folder first and only then checks the pidfd. Status text goes through
 * ParseUserIds for the ids and through IsZombie, and a zombie counts as ended. ReadUserIds reads
 * by pid alone, with no pidfd to check against.
 */
#include "proc_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "linux/posix/unique_fd.h"

namespace origins {
namespace {

using linux_backend::UniqueFd;

// One read of at most 4096 bytes: a longer file is cut at that bound, a file that cannot be opened
// or read gives nullopt, and an empty one gives an empty string.
std::optional<std::string> ReadSmall(int dir, const char* name) {
  UniqueFd file(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return std::nullopt;
  std::string text(4096, '\0');
  const ssize_t size = ::read(file.Get(), text.data(), text.size());
  if (size < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// Any other failure, such as ESRCH once the process has been reaped, counts as not alive.
bool Alive(int pidfd) {
  // Signal 0 delivers nothing; EPERM still says the process is there. (The raw
  // call: glibc 2.36's header declares it without C linkage.)
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
}

// Looks for a 'Z' between "\nState:" and the end of that line: "\nState:\tZ (zombie)" gives true,
// "\nState:\tS (sleeping)" false.
bool IsZombie(std::string_view status) {
  const auto at = status.find("\nState:");
  return at != std::string_view::npos && status.find('Z', at + 7) < status.find('\n', at + 1);
}

}  // namespace

// Reads the first three numbers after "\nUid:": "\nUid:\t1000\t1000\t1000\t1000" gives real,
// effective and saved 1000, and the fourth number is left unread; fewer than three numbers give
// nullopt.
std::optional<UserIds> ParseUserIds(std::string_view status) {
  const auto at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::istringstream line(std::string(status.substr(at + 5, status.find('\n', at + 1) - at - 5)));
  UserIds ids;
  if (!(line >> ids.real >> ids.effective >> ids.saved)) return std::nullopt;
  return ids;
}

std::optional<UserIds> ReadUserIds(pid_t pid) {
  UniqueFd dir(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return std::nullopt;
  const auto status = ReadSmall(dir.Get(), "status");
  if (!status || IsZombie(*status)) return std::nullopt;
  return ParseUserIds(*status);
}

LiveProcess ReadLive(pid_t pid, int pidfd) {
  LiveProcess process;
  UniqueFd dir(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An ended process is Gone even when its folder opened.
  if (!Alive(pidfd)) return process;
  if (!dir.Valid()) {
    process.state = LiveProcess::State::Hidden;
    return process;
  }
  const auto status = ReadSmall(dir.Get(), "status");
  const auto ids = status ? ParseUserIds(*status) : std::nullopt;
  auto comm = ReadSmall(dir.Get(), "comm");
  // Unreadable status or comm, no Uid line, or a zombie: all are reported as Gone.
  if (!ids || !comm || IsZombie(*status)) return process;
  if (!comm->empty() && comm->back() == '\n') comm->pop_back();
  char exe[PATH_MAX];
  // readlinkat writes no terminating NUL, so only size bytes are kept.
  const ssize_t size = ::readlinkat(dir.Get(), "exe", exe, sizeof exe);
  // ENOENT: the process let go of its memory, ending; EACCES as well once it has
  // been reaped since the folder was opened. Its exec's record knows more.
  if (size < 0 && (errno == ENOENT || !Alive(pidfd))) return process;
  process.state = LiveProcess::State::Read;
  process.ids = *ids;
  process.comm = std::move(*comm);
  if (size > 0) process.exe.assign(exe, static_cast<std::size_t>(size));
  return process;
}

// Each /proc mount of type proc overrides the one before. "hidepid=2" or "hidepid=invisible" hide,
// "0" or "off" do not, and no /proc line at all gives false.
bool ProcHidesOtherUsers() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  bool hides = false;  // the last /proc mounted is the one seen
  while (std::getline(mounts, line)) {
    // "... <mount point> <options> ... - proc proc <super options>"
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point != "/proc" || line.find(" - proc ") == std::string::npos) continue;
    const auto hidepid = line.find("hidepid=", line.find(" - proc "));
    if (hidepid == std::string::npos) {
      hides = false;
      continue;
    }
    const std::string value = line.substr(hidepid + 8, line.find_first_of(", ", hidepid) - hidepid - 8);
    hides = value != "0" && value != "off";
  }
  return hides;
}

}  // namespace origins
