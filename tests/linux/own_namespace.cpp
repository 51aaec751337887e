/*
 * Moves the calling process into a new user namespace and a new mount namespace, where it is root.
 * Inside, ids map back to the caller's own uid and gid, and all mounts are made private.
 * WriteProcFile carries each map in a single write.
 */
#include "own_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace shellwatch_test {

bool WriteProcFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short write counts as failure, since the kernel takes each map in one write.
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool EnterOwnNamespace() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // Refusing setgroups must come before the gid map can be written without privilege. Its own
  // result is not checked.
  WriteProcFile("/proc/self/setgroups", "deny");
  // Maps id 0 inside to the caller's uid outside, for a range of one id.
  if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return false;
  if (!WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return false;
  // Mounts made here stay here.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace shellwatch_test
