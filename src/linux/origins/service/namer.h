// Who made a change, as one client may be told: read live from /proc acting as
// that client, or from the process's exec when it has ended; never guessed.
#pragma once

#include <sys/types.h>

#include <string>

#include "exec_watch.h"
#include "linux/origins/protocol.h"

namespace origins {

struct Origin {
  Known known = Known::Ended;
  pid_t pid = 0;
  uid_t uid = 0;
  std::string comm;
  std::string exe;
};

class Namer {
 public:
  Namer(ExecWatch& execs, bool procHidesOtherUsers)
      : execs_(execs), procHidesOtherUsers_(procHidesOtherUsers) {}
  // The calling thread acts as the client already (ActingAs).
  Origin Describe(pid_t pid, int pidfd, uid_t client) const;

 private:
  Origin FromExec(pid_t pid, uid_t client) const;

  ExecWatch& execs_;
  bool procHidesOtherUsers_;
};

}  // namespace origins
