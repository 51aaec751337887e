#include "acting_as.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace origins {
namespace {

// The raw calls: glibc's setgroups changes every thread of the process, and
// only the calling thread may act as the client.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid answers with the previous value either way: asking again tells
// whether the switch took.
bool SetFsIds(uid_t uid, gid_t gid) {
  ::syscall(SYS_setfsgid, gid);
  ::syscall(SYS_setfsuid, uid);
  return static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == uid &&
         static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == gid;
}

}  // namespace

ActingAs::ActingAs(const Credentials& user) {
  ok_ = SetThreadGroups(user.groups) && SetFsIds(user.uid, user.gid);
}

ActingAs::~ActingAs() {
  // Back to the service's own identity; a thread that cannot go back must not
  // go on acting for the next client with the last one's rights.
  if (!SetFsIds(::geteuid(), ::getegid()) || !SetThreadGroups({})) std::abort();
}

}  // namespace origins
