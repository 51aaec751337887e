#include "namer.h"

#include "proc_files.h"

namespace origins {

Origin Namer::Describe(pid_t pid, int pidfd, uid_t client) const {
  // 0: a process of a pid namespace the service cannot see into.
  if (pid <= 0) return {};
  if (pidfd < 0) return FromExec(pid, client);
  LiveProcess live = ReadLive(pid, pidfd);
  switch (live.state) {
    case LiveProcess::State::Hidden:
      return Origin{Known::Hidden, 0, 0, {}, {}};
    case LiveProcess::State::Gone:
      return FromExec(pid, client);
    case LiveProcess::State::Read:
      break;
  }
  // Where /proc hides other users' processes, the user sees only those wholly
  // theirs (ptrace's rule): the kernel hides the rest in the service's /proc
  // too only when that /proc is the system's, which under systemd it is not.
  const bool wholly = live.ids.real == client && live.ids.effective == client &&
                      live.ids.saved == client;
  if (procHidesOtherUsers_ && !wholly) return Origin{Known::Hidden, 0, 0, {}, {}};
  // The kernel chose what the executable's link shows this user; another
  // user's process is said to be one, whatever it showed.
  const bool own = live.ids.real == client;
  return Origin{own ? Known::Live : Known::OtherUser, pid, live.ids.real, std::move(live.comm),
                own ? std::move(live.exe) : std::string()};
}

Origin Namer::FromExec(pid_t pid, uid_t client) const {
  const auto record = execs_.Find(pid);
  if (!record || !record->uidKnown) return {};
  if (record->uid == client && record->plainIds) {
    return Origin{Known::AtExec, pid, record->uid, record->comm, record->exe};
  }
  // As /proc would have shown it: another user's name where every process is
  // listed, nothing but "another user's" where /proc hides them.
  if (procHidesOtherUsers_ && record->uid != client) return Origin{Known::Hidden, 0, 0, {}, {}};
  return Origin{Known::OtherUser, pid, record->uid, record->comm, {}};
}

}  // namespace origins
