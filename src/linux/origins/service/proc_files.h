// A process as /proc shows it to the calling thread's file-system user.
#pragma once

#include <sys/types.h>

#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace origins {

struct UserIds {
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
};

// The "Uid:" line of a status file.
std::optional<UserIds> ParseUserIds(std::string_view status);
// /proc/<pid>/status's, read now.
std::optional<UserIds> ReadUserIds(pid_t pid);

struct LiveProcess {
  enum class State {
    Read,    // alive and shown: ids and comm, exe where ptrace's rules allow
    Hidden,  // alive, but /proc does not show it to this user
    Gone,    // ended (or a zombie, which has no executable left to show)
  };
  State state = State::Gone;
  UserIds ids;
  std::string comm;
  std::string exe;
};

// The process the pidfd holds, read through /proc/<pid>. The pidfd proves the
// pid was not reused: the folder of /proc/<pid> is opened first and the pidfd's
// process found alive after, so what is read there is that process's.
LiveProcess ReadLive(pid_t pid, int pidfd);

// Whether the /proc a mount table (mountinfo's lines) shows last is mounted
// with hidepid=, hiding other users' processes.
bool MountsHideOtherUsers(std::istream& mountinfo);
// Whether the service's own /proc, or the system's (PID 1's), hides other
// users' processes: either one, and the service tells no user of them.
bool ProcHidesOtherUsers();

}  // namespace origins
