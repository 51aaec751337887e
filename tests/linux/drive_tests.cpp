/*
 * Decides once, before any test, whether file systems can be mounted here, keeping the reason in
 * cannotMount when they cannot, then runs the tests; MediaFolder gives each test a fresh tmpfs
 * /media holding the user's folder.
 */
#include "drive_tests.h"

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "running_program.h"

namespace shellwatch_test {
namespace {

std::string cannotMount;

}  // namespace

const std::string& CannotMount() { return cannotMount; }

MediaFolder::MediaFolder() {
  std::error_code ignored;
  std::filesystem::create_directories("/media", ignored);
  // If this mount fails, mounted_ stays false and the destructor leaves /media alone.
  mounted_ = mount("tmpfs", "/media", "tmpfs", 0, "size=1m,mode=755") == 0;
  const passwd* user = getpwuid(getuid());
  // Falls back to "user" when the uid has no passwd entry.
  user_ = std::string("/media/") + (user != nullptr ? user->pw_name : "user");
  std::filesystem::create_directories(user_);
}

MediaFolder::~MediaFolder() {
  if (mounted_) umount2("/media", MNT_DETACH);
}

}  // namespace shellwatch_test

int main(int argc, char** argv) {
  using shellwatch_test::cannotMount;
  // Loop devices and ext4 need root outside any user namespace; the mounts stay
  // in a mount namespace of this process's own.
  if (geteuid() != 0) {
    cannotMount = "drives need root (loop devices, ext4, FUSE)";
  } else if (unshare(CLONE_NEWNS) != 0 ||
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    cannotMount = "no mount namespace of our own here";
  }
  if (!cannotMount.empty()) std::fprintf(stderr, "drive tests skip: %s\n", cannotMount.c_str());
  // The tests still run when cannotMount is set; each one skips itself.
  return shellwatch_test::RunQtTests(argc, argv);
}
