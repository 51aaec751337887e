/*
 * Runs a private systemd-journald for tests. EnterOwnJournalNamespace must run first: it moves the
 * process into its own mount and network namespaces and lays tmpfs over journald's folders.
 * Journald then spawns the daemon with its output sent to /run/log, and polls its socket until it
 * accepts a connection. AppScope moves the process into a cgroup of the given name in each systemd
 * hierarchy that /proc/self/cgroup lists, and undoes the moves when it is destroyed.
 * SuppressedLines reads journald's own driver messages back through journalctl.
 */
#include "test_support/journald.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

// Brings up "lo" by reading its flags and writing them back with IFF_UP added; an empty result
// means it is up.
std::string LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  // errno is kept before close can change it; when socket failed, up is false from the start and
  // this holds socket's error.
  const int error = errno;
  if (fd >= 0) close(fd);
  return up ? std::string() : std::string("cannot bring up the loopback: ") + std::strerror(error);
}

}  // namespace

std::string EnterOwnJournalNamespace() {
  if (geteuid() != 0) return "needs root: runs systemd-journald in a mount namespace of its own";
  if (access(kJournald, X_OK) != 0) return std::string("no ") + kJournald + " (package systemd)";
  if (std::system("journalctl --version >/dev/null 2>&1") != 0) {
    return "no journalctl (package systemd)";
  }
  // Making every mount private keeps the tmpfs mounts below from propagating into the machine's
  // namespace.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("no mount namespace of its own: ") + std::strerror(errno);
  }
  // A network namespace too, whose sysctls (the queue of journald's socket) are
  // the process's own to set; its loopback carries what a collector is sent.
  if (unshare(CLONE_NEWNET) != 0) {
    return std::string("no network namespace of its own: ") + std::strerror(errno);
  }
  const std::string lo = LoopbackUp();
  if (!lo.empty()) return lo;
  for (const char* folder : {"/run/systemd", "/run/log", "/var/log/journal"}) {
    // A folder that is not there is not made: journald keeps its files in /run then.
    if (std::filesystem::is_directory(folder) &&
        mount("tmpfs", folder, "tmpfs", 0, "mode=755") != 0) {
      return std::string("cannot mount a tmpfs over ") + folder + ": " + std::strerror(errno);
    }
  }
  // Made inside the fresh tmpfs over /run/systemd, where journald binds kJournalSocket.
  std::filesystem::create_directories("/run/systemd/journal");
  return {};
}

bool JournalTakes() {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kJournalSocket);
  // A datagram connect succeeds only once a socket is bound at the path; a failed socket() leaves
  // fd -1, so connect fails and the result is false.
  const bool takes = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return takes;
}

pid_t SpawnIntoRunLog(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened for appending and then duplicated onto 2, so output and errors share
  // one file; argv[0] is used as a path, with no PATH search.
  posix_spawn_file_actions_addopen(&actions, 1, "/run/log/spawned.out",
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // On failure pid is set back to 0, the value Running() and StopProcess read as no process.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void StopProcess(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Waiting reaps the child so it leaves no zombie; pid 0 afterwards makes a second call do
  // nothing.
  waitpid(pid, nullptr, 0);
  pid = 0;
}

void Journald::Start() {
  // Polls every 20 ms for up to 20 s; if the socket never takes, Stop() kills and reaps journald
  // and sets pid_ to 0, which ends the loop and leaves Running() false.
  pid_ = SpawnIntoRunLog({kJournald});
  // Its socket is there within a moment; no event loop is needed to wait for it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pid_ > 0 && !JournalTakes()) {
    if (std::chrono::steady_clock::now() > limit) {
      Stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> SuppressedLines() {
  std::vector<std::string> lines;
  // journald's own messages come by the "driver" transport.
  FILE* out = popen("journalctl --no-pager -o cat _TRANSPORT=driver 2>/dev/null", "r");
  if (out == nullptr) return lines;
  char* line = nullptr;
  std::size_t size = 0;
  // getline grows the buffer as needed; only lines containing "Suppressed" are kept, each without
  // its newline.
  while (getline(&line, &size, out) > 0) {
    std::string text(line);
    if (text.find("Suppressed") == std::string::npos) continue;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  free(line);
  pclose(out);
  return lines;
}

namespace {

bool MoveTo(const std::string& folder) {
  // Writing the pid into cgroup.procs moves the whole process; flushing makes the write reach the
  // kernel now, so a refused move shows up as a failed stream.
  std::ofstream procs(folder + "/cgroup.procs");
  procs << getpid() << "\n";
  procs.flush();
  return static_cast<bool>(procs);
}

}  // namespace

std::string AppScope::Enter() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    std::string hierarchy;
    // "0::/path" is the unified hierarchy and ":name=systemd:" the named systemd one; other
    // controllers' lines are skipped.
    if (line.starts_with("0::")) hierarchy = "unified";
    if (line.find(":name=systemd:") != std::string::npos) hierarchy = "systemd";
    if (hierarchy.empty()) continue;
    std::string mount = "/sys/fs/cgroup/" + hierarchy;
    // Where /sys/fs/cgroup/<hierarchy> has no cgroup.procs, the hierarchy is taken to be mounted
    // at /sys/fs/cgroup itself; "0::/user.slice/x.scope" then gives from =
    // "/sys/fs/cgroup/user.slice/x.scope".
    if (!std::filesystem::exists(mount + "/cgroup.procs")) mount = "/sys/fs/cgroup";
    const std::string from = mount + line.substr(line.rfind(':') + 1);
    const std::string folder = mount + "/" + name_;
    std::error_code error;
    // Creation errors, an existing folder among them, are ignored; only the move decides success.
    std::filesystem::create_directory(folder, error);
    // A failed move returns at once, leaving earlier moves in moved_ for the destructor to undo.
    if (!MoveTo(folder)) return "cannot move the process into " + folder;
    moved_.push_back({from, folder});
  }
  return moved_.empty() ? "no cgroup hierarchy of systemd's here" : "";
}

AppScope::~AppScope() {
  for (const auto& [from, folder] : moved_) {
    // Moves back first, because rmdir removes a cgroup only once it holds no process.
    MoveTo(from);
    rmdir(folder.c_str());
  }
}

// SIGSTOP holds journald without ending it, so datagrams stay queued on its socket until GoOn
// sends SIGCONT.
void Journald::Pause() { kill(pid_, SIGSTOP); }
void Journald::GoOn() { kill(pid_, SIGCONT); }

}  // namespace test_support
