// The service's one loop: clients come and go on the listening socket, hand
// and withdraw folders, and each change fanotify reads goes to the clients
// that handed its folder and may read it, named as each of them may be told.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "change_watch.h"
#include "exec_watch.h"
#include "linux/origins/packets.h"
#include "linux/posix/unique_fd.h"
#include "namer.h"
#include "session.h"

namespace origins {

class Server {
 public:
  static constexpr std::size_t kClients = 256;

  // idleExit: how long without a client before the service ends (0: never).
  Server(linux_backend::UniqueFd listener, std::chrono::seconds idleExit)
      : listener_(std::move(listener)), idleExit_(idleExit) {}
  // False, said on stderr, when fanotify or the loop cannot be set up.
  bool Start();
  // Returns once idle for idleExit, or on SIGTERM/SIGINT.
  void Run();

 private:
  using Watcher = std::pair<std::uint64_t, std::uint32_t>;  // session id, its folder number

  void Accept();
  void OnSession(std::uint64_t id, std::uint32_t events);
  bool ReadRequests(std::uint64_t id, Session& session);
  bool Handle(std::uint64_t id, Session& session, const Request& request,
              linux_backend::UniqueFd passed);
  void Watch(std::uint64_t id, Session& session, std::uint32_t folder, linux_backend::UniqueFd dir);
  void Unwatch(std::uint64_t id, Session& session, std::uint32_t folder);
  void Drop(std::uint64_t id);
  void Flush(std::uint64_t id, Session& session);
  void FlushTouched();
  void ReadChanges();
  void Route(RawChange& change, std::uint64_t now);
  void ArmIdle();

  linux_backend::UniqueFd listener_;
  std::chrono::seconds idleExit_;
  linux_backend::UniqueFd epoll_;
  linux_backend::UniqueFd idle_;
  linux_backend::UniqueFd signals_;
  ChangeWatch changes_;
  ExecWatch execs_;
  std::unique_ptr<Namer> namer_;
  std::map<std::uint64_t, std::unique_ptr<Session>> sessions_;
  std::unordered_map<FolderKey, std::vector<Watcher>> folders_;
  std::uint64_t nextId_ = 16;
  std::uint64_t lastReadNs_ = 0;
  std::set<std::uint64_t> touched_;  // sessions with something new to send
};

}  // namespace origins
