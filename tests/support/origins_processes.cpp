/*
 * Runs the origins service and its clients as separate processes. ServiceProcess forks and execs
 * the service on a given socket path, optionally under a /proc that hides other users, and Ready
 * probes that socket. ClientProcess forks a child that drops to a user and runs ClientChild, which
 * relays the test's text commands to an OriginsClient and re-encodes every packet from the service
 * back over a seqpacket socketpair. The parent parses those packets into received_ in Pump, which
 * every wait goes through. LongLivedWriter, RunAs and Churn are forked children acting as a user
 * to make file changes.
 */
#include "test_support/origins_processes.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "linux/origins/client.h"

namespace origins_test {
namespace {

using linux_backend::UniqueFd;
using Clock = std::chrono::steady_clock;

// Milliseconds left, never below 0, so a passed deadline gives a poll that returns at once.
int Remaining(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<long>(0, left.count()));
}

// The client child: commands from the test on link, packets from the service
// forwarded whole, kept in memory meanwhile so the child never stops reading
// the service because the test is busy.
class ClientChild {
 public:
  ClientChild(int link, const std::string& socketPath) : link_(link), client_(socketPath) {}
  [[noreturn]] void Run() {
    // Exit codes 3, 4 and 5 mark a failed connect, poll or send; the Hello queued next is what
    // sets the parent's connected_.
    if (!client_.Connect()) ::_exit(3);
    outbox_.push_back(origins::Encode(origins::parsed::Hello{}));
    for (;;) {
      // POLLOUT is asked for only while the outbox holds packets; while paused, the service's fd
      // is given as -1, which poll skips, so its packets wait in the socket.
      pollfd ready[2] = {{link_, static_cast<short>(POLLIN | (outbox_.empty() ? 0 : POLLOUT)), 0},
                         {paused_ ? -1 : client_.Fd(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) ::_exit(4);
      if (ready[0].revents & POLLIN) Command();
      if (ready[0].revents & (POLLHUP | POLLERR)) ::_exit(0);
      if (ready[1].revents) Forward();
      Send();
      // Once the service has closed and all it sent has been passed on, the child exits, and the
      // parent reads the link's end as closed_.
      if (client_.Closed() && outbox_.empty()) ::_exit(0);
    }
  }

 private:
  void Command() {
    char text[PATH_MAX + 32];
    // Each command is one seqpacket datagram, sized for a PATH_MAX path plus its letter and
    // folder; a failed or empty read means the test's end is gone.
    const ssize_t size = ::recv(link_, text, sizeof text - 1, 0);
    if (size <= 0) ::_exit(0);
    text[size] = '\0';
    std::istringstream command(text);
    char kind = 0;
    std::uint32_t folder = 0;
    // Commands are "W folder path", "U folder", "P 0" and "R 0"; any letter but W or U sets
    // paused_ to whether it is P.
    command >> kind >> folder;
    if (kind == 'W') {
      std::string path;
      // The path is the rest of the line, spaces included.
      std::getline(command >> std::ws, path);
      UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      // The child's own failure: a negative error, told as the service's answer is.
      const int error = errno;
      // A failed open or Watch is answered with a Watched holding the negated errno, so the test's
      // wait gets an answer either way.
      if (!dir.Valid() || !client_.Watch(folder, dir.Get())) {
        outbox_.push_back(origins::Encode(origins::parsed::Watched{folder, -error}));
      }
    } else if (kind == 'U') {
      client_.Unwatch(folder);
    } else {
      paused_ = kind == 'P';
    }
  }
  void Forward() {
    // Drains every message the client has read, each re-encoded into one outbox packet.
    while (auto message = client_.Read()) {
      std::visit([&](const auto& value) {
        if (auto bytes = std::optional<std::string>(origins::Encode(value))) outbox_.push_back(*bytes);
      }, *message);
    }
  }
  void Send() {
    while (!outbox_.empty()) {
      const std::string& packet = outbox_.front();
      // MSG_DONTWAIT keeps the child from blocking on a full link: on EAGAIN the rest stays queued
      // until poll reports the link writable; MSG_NOSIGNAL turns a closed link into an error
      // instead of SIGPIPE.
      if (::send(link_, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        if (errno == EAGAIN) return;
        ::_exit(5);
      }
      outbox_.pop_front();
    }
  }

  int link_;
  origins::OriginsClient client_;
  std::deque<std::string> outbox_;
  bool paused_ = false;
};

}  // namespace

bool CanRunService() { return ::geteuid() == 0; }

void BecomeUser(uid_t uid, gid_t gid) {
  // Groups and gid are changed before the uid, since after setresuid the process may no longer be
  // allowed to change them; any failure exits 120.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(uid, uid, uid) != 0) {
    ::_exit(120);
  }
}

// execvp searches PATH; 127 is the exit when nothing starts.
void Exec(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

ServiceProcess::ServiceProcess(const std::string& executable, const std::string& socketPath,
                               bool procHidesOthers)
    : socketPath_(socketPath) {
  // In the child, a failed namespace or /proc setup exits 126 and a failed exec 127; a failed fork
  // leaves pid_ -1, which Kill treats as no process.
  pid_ = ::fork();
  if (pid_ == 0) {
    if (procHidesOthers &&
        (::unshare(CLONE_NEWNS) != 0 ||
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=invisible") != 0)) {
      ::_exit(126);
    }
    ::execl(executable.c_str(), executable.c_str(), "--socket", socketPath.c_str(), "--idle-exit",
            "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

ServiceProcess::~ServiceProcess() { Kill(); }

// Tries a connect every 20 ms and gives up early once waitpid with WNOHANG reaps an exited
// service; the do loop tries once even with a zero deadline.
bool ServiceProcess::Ready(std::chrono::milliseconds deadline) const {
  const auto until = Clock::now() + deadline;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
  do {
    UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (::connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
    ::poll(nullptr, 0, 20);
  } while (Clock::now() < until);
  return false;
}

long ServiceProcess::StatusKb(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps one field from matching a longer name it begins; strtol skips the spaces and
    // stops at " kB".
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

void ServiceProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

ClientProcess::ClientProcess(const std::string& socketPath, uid_t uid, gid_t gid) {
  int ends[2];
  // On failure no child is made and pid_ stays -1.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  link_.Reset(ends[0]);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ends[0]);
    BecomeUser(uid, gid);
    // Run never returns; the parent then closes the child's end, so the child's exit reads as the
    // link's end.
    ClientChild(ends[1], socketPath).Run();
  }
  ::close(ends[1]);
}

ClientProcess::~ClientProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool ClientProcess::Pump(std::chrono::milliseconds wait) {
  pollfd ready{link_.Get(), POLLIN, 0};
  // Once closed, it returns false without waiting; otherwise it waits for one packet, then drains
  // the queued ones without blocking.
  if (closed_ || ::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
  std::vector<char> packet(origins::kMaxPacket);
  for (;;) {
    const ssize_t size = ::recv(link_.Get(), packet.data(), packet.size(), MSG_DONTWAIT);
    // EAGAIN means the link is drained; a zero-length read or an error marks closed_.
    if (size < 0 && errno == EAGAIN) return true;
    if (size <= 0) {
      closed_ = true;
      return false;
    }
    const std::span<const char> bytes(packet.data(), static_cast<std::size_t>(size));
    // The child's Hello only sets connected_; every other parsed packet is kept.
    if (auto message = origins::ParseMessage(bytes)) {
      received_.push_back(std::move(*message));
    } else if (origins::ParseHello(bytes)) {
      connected_ = true;
    }
  }
}

bool ClientProcess::Connected(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (!connected_ && !closed_ && Clock::now() < until) Pump(std::chrono::milliseconds(Remaining(until)));
  return connected_;
}

// A failed send goes unseen here, and MSG_NOSIGNAL keeps a dead child from raising SIGPIPE.
void ClientProcess::Command(const std::string& text) {
  ::send(link_.Get(), text.data(), text.size(), MSG_NOSIGNAL);
}

std::optional<origins::parsed::Watched> ClientProcess::Watch(std::uint32_t folder,
                                                             const std::string& path,
                                                             std::chrono::milliseconds deadline) {
  // The answer is matched by folder, whether it comes from the service or from the child's own
  // failure.
  Command("W " + std::to_string(folder) + " " + path);
  const auto answer = WaitFor([folder](const origins::Message& message) {
    const auto* watched = std::get_if<origins::parsed::Watched>(&message);
    return watched && watched->folder == folder;
  }, deadline);
  if (!answer) return std::nullopt;
  return std::get<origins::parsed::Watched>(*answer);
}

void ClientProcess::Unwatch(std::uint32_t folder) { Command("U " + std::to_string(folder)); }
void ClientProcess::Pause() { Command("P 0"); }
void ClientProcess::Resume() { Command("R 0"); }

std::optional<origins::Message> ClientProcess::WaitFor(
    const std::function<bool(const origins::Message&)>& wanted, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  // seen keeps each pump testing only new messages; messages read before this call are tested too,
  // and the earliest match wins.
  std::size_t seen = 0;
  for (;;) {
    for (; seen < received_.size(); ++seen) {
      if (wanted(received_[seen])) return received_[seen];
    }
    // Closure and the deadline are checked only after scanning, so a match already read is
    // returned even past either.
    if (closed_ || Clock::now() >= until) return std::nullopt;
    Pump(std::chrono::milliseconds(Remaining(until)));
  }
}

bool ClientProcess::WaitClosed(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (!closed_ && Clock::now() < until) Pump(std::chrono::milliseconds(Remaining(until)));
  return closed_;
}

std::function<bool(const origins::Message&)> ChangeOf(std::uint32_t folder, const std::string& name,
                                                      std::uint32_t mask) {
  return [=](const origins::Message& message) {
    const auto* change = std::get_if<origins::parsed::Change>(&message);
    return change && change->folder == folder && change->name == name && (change->mask & mask) != 0;
  };
}

const origins::parsed::Change& AsChange(const origins::Message& message) {
  // Throws std::bad_variant_access when the message is no Change.
  return std::get<origins::parsed::Change>(message);
}

LongLivedWriter::LongLivedWriter(uid_t uid, gid_t gid) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  // The parent keeps the write end; dup2 gives the child a stdin without O_CLOEXEC, which survives
  // the exec of sh.
  input_.Reset(ends[1]);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(ends[0], STDIN_FILENO);
    // As the user, the shell creates or truncates a file for each line it reads, until its input
    // ends.
    BecomeUser(uid, gid);
    ::execl("/bin/sh", "sh", "-c", "while read -r name; do : > \"$name\"; done",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[0]);
}

LongLivedWriter::~LongLivedWriter() {
  // Closing the pipe ends the shell's read loop, so waitpid can reap it.
  input_.Reset();
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

void LongLivedWriter::Create(const std::string& path) {
  const std::string line = path + "\n";
  // The write's result is discarded.
  if (::write(input_.Get(), line.data(), line.size()) < 0) {}
}

pid_t RunAs(uid_t uid, gid_t gid, const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    BecomeUser(uid, gid);
    Exec(argv);
  }
  int status = 0;
  // Only an exit with status 0 counts; a failed BecomeUser (120) or exec (127) gives -1.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return pid;
}

bool Churn(uid_t uid, gid_t gid, const std::string& folder, long count, const std::string& prefix,
           const std::function<void()>& whileAlive) {
  int done[2], release[2];
  // done tells the parent every file was written; release keeps the child alive until the parent
  // closes its write end.
  if (::pipe2(done, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(done[0]);
    ::close(release[1]);  // its end of the wait comes when the test closes its own
    BecomeUser(uid, gid);
    // A name of its own each time: the kernel merges a change into an earlier
    // one of the same name still queued, and a flood must not shrink that way.
    for (long i = 0; i < count; ++i) {
      const std::string path = folder + "/" + prefix + std::to_string(i);
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, "x", 1) != 1) ::_exit(1);
      ::close(fd);
      ::unlink(path.c_str());
    }
    char byte = 0;
    // The read returns 0 when release's write end closes; only an error exits 2.
    if (::write(done[1], "d", 1) != 1 || ::read(release[0], &byte, 1) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(done[1]);
  ::close(release[0]);
  char byte = 0;
  // A failed fork or a child that died before writing "d" leaves wrote false, and whileAlive is
  // not called.
  const bool wrote = pid > 0 && ::read(done[0], &byte, 1) == 1;
  if (wrote && whileAlive) whileAlive();
  ::close(done[0]);
  ::close(release[1]);
  // Closing release[1] just above lets the child end; reaping it checks that every file was
  // written (exit 0).
  int status = 0;
  return wrote && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ProgramPath(const std::string& name) {
  // With no PATH set, "/usr/bin:/bin" is searched; the first executable found in folder order
  // wins.
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(path, dir, ':')) {
    char resolved[PATH_MAX];
    // realpath follows symlinks to the target, as /proc/self/exe shows it; an empty result means
    // none was found.
    if (::realpath((dir + "/" + name).c_str(), resolved) && ::access(resolved, X_OK) == 0) {
      return resolved;
    }
  }
  return {};
}

}  // namespace origins_test
