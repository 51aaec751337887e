// systemd-journald started standalone (it needs no systemd as process 1) in a
// mount namespace of the process's own: tmpfs over /run/systemd, /run/log and
// /var/log/journal, so the machine's journal is never touched; and in a network
// namespace of its own, with its loopback up. Needs root.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace test_support {

inline constexpr char kJournald[] = "/lib/systemd/systemd-journald";
inline constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

// Enters the namespaces and mounts the tmpfs; before any thread exists. Empty
// when done, else why it cannot be.
std::string EnterOwnJournalNamespace();

// Whether journald takes datagrams on its socket.
bool JournalTakes();

// Starts a program with its output appended to a file of /run/log (the
// namespace's tmpfs); its id, or 0.
pid_t SpawnIntoRunLog(const std::vector<std::string>& args);
// SIGTERM, then waits for it; pid is 0 after.
void StopProcess(pid_t& pid);

// journald's own lines saying what its rate limit dropped ("Suppressed N
// messages from <unit>"), oldest first.
std::vector<std::string> SuppressedLines();

// This process moved into a cgroup named like the app scope a desktop starts a
// program in (in the unified hierarchy, and systemd's own where both are
// mounted): journald applies its rate limit only to a sender in a unit, which it
// reads from the sender's cgroup. Moved back, and the scope removed, at the end.
class AppScope {
 public:
  explicit AppScope(std::string name) : name_(std::move(name)) {}
  ~AppScope();
  AppScope(const AppScope&) = delete;
  AppScope& operator=(const AppScope&) = delete;
  // Why it could not be entered, or empty.
  std::string Enter();

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> moved_;  // where from, where to
};

// journald, stopped by its id. A drop-in written to /run/systemd/journald.conf.d
// before Start() is read by it.
class Journald {
 public:
  Journald() { Start(); }
  ~Journald() { Stop(); }
  Journald(const Journald&) = delete;
  Journald& operator=(const Journald&) = delete;
  bool Running() const { return pid_ > 0; }

  void Start();
  void Stop() { StopProcess(pid_); }
  // Held up: it reads nothing until it goes on, as a journald busy elsewhere.
  void Pause();
  void GoOn();

 private:
  pid_t pid_ = 0;
};

}  // namespace test_support
