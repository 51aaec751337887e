// The origins service and its clients as real processes for the tests and the
// bench: the service started on a socket of the run's own, clients held by
// forked children acting as ordinary users, and processes that make changes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "linux/origins/packets.h"
#include "linux/posix/unique_fd.h"

namespace origins_test {

using namespace std::chrono_literals;

// Root in the machine's user namespace, where fanotify may report pidfds.
bool CanRunService();

// The service, running until killed or destroyed. With procHidesOthers it runs
// in a mount namespace of its own whose /proc is mounted hidepid=invisible, as
// on a system that hides users' processes from each other.
class ServiceProcess {
 public:
  ServiceProcess(const std::string& executable, const std::string& socketPath,
                 bool procHidesOthers = false);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  // Accepting clients on its socket within the deadline.
  bool Ready(std::chrono::milliseconds deadline = 20s) const;
  pid_t Pid() const { return pid_; }
  // A field of /proc/<pid>/status in kB (VmRSS, VmHWM); -1 when unread.
  long StatusKb(const std::string& field) const;
  void Kill();

 private:
  std::string socketPath_;
  pid_t pid_ = -1;
};

// An OriginsClient held by a forked child acting as uid/gid, which reports
// each packet it reads back to the test as the packet itself.
class ClientProcess {
 public:
  ClientProcess(const std::string& socketPath, uid_t uid, gid_t gid);
  ~ClientProcess();
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  // The child's Connect() answered, within the deadline.
  bool Connected(std::chrono::milliseconds deadline = 20s);
  // The child opens path as its user and hands it; the service's answer.
  std::optional<origins::parsed::Watched> Watch(std::uint32_t folder, const std::string& path,
                                                std::chrono::milliseconds deadline = 20s);
  void Unwatch(std::uint32_t folder);
  // The child stops reading the service (and resumes).
  void Pause();
  void Resume();

  // Waits until a message read so far holds; nullopt past the deadline.
  std::optional<origins::Message> WaitFor(const std::function<bool(const origins::Message&)>& wanted,
                                          std::chrono::milliseconds deadline = 20s);
  // Waits until the child saw the service close the connection.
  bool WaitClosed(std::chrono::milliseconds deadline = 20s);
  const std::vector<origins::Message>& Received() const { return received_; }

 private:
  bool Pump(std::chrono::milliseconds wait);
  void Command(const std::string& text);

  linux_backend::UniqueFd link_;
  pid_t pid_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::vector<origins::Message> received_;
};

// The first Change in folder naming name whose mask has any of mask's bits.
std::function<bool(const origins::Message&)> ChangeOf(std::uint32_t folder, const std::string& name,
                                                      std::uint32_t mask);
const origins::parsed::Change& AsChange(const origins::Message& message);

// A process of uid's that creates a file for each name it is given, alive
// until destroyed: a shell reading names on its standard input.
class LongLivedWriter {
 public:
  LongLivedWriter(uid_t uid, gid_t gid);
  ~LongLivedWriter();
  LongLivedWriter(const LongLivedWriter&) = delete;
  LongLivedWriter& operator=(const LongLivedWriter&) = delete;
  void Create(const std::string& path);
  pid_t Pid() const { return pid_; }

 private:
  linux_backend::UniqueFd input_;
  pid_t pid_ = -1;
};

// In a forked child: acting as uid/gid for good (supplementary groups dropped),
// and running argv from the PATH in place of the child.
void BecomeUser(uid_t uid, gid_t gid);
[[noreturn]] void Exec(const std::vector<std::string>& argv);

// Runs argv as uid/gid to its end; its pid, or -1 when it failed.
pid_t RunAs(uid_t uid, gid_t gid, const std::vector<std::string>& argv);
// count files created, written and deleted in folder by a child acting as
// uid/gid, named prefix0, prefix1 ...; waits for its end. With whileAlive, the
// child, done writing, waits for it to return before it ends (so the service
// finds it alive). False when it failed.
bool Churn(uid_t uid, gid_t gid, const std::string& folder, long count,
           const std::string& prefix = "churn", const std::function<void()>& whileAlive = {});

// What the link of /proc/self/exe would show for a program on the PATH.
std::string ProgramPath(const std::string& name);

}  // namespace origins_test
