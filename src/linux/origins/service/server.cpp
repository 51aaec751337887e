/*
 * Runs the service's single-threaded epoll loop. Tags 0 to 3 mark the listener, the fanotify
 * change descriptor, the idle timer and the signalfd, and each session uses its id, from 16 up, as
 * its tag. Requests read from a session hand or withdraw folders, and folders_ maps each folder
 * key to its watchers: only the first watcher marks a folder, and only the last one's leaving
 * unmarks it. Each change read is passed to the watchers that may still read its folder, named by
 * Namer while the thread acts as that client, and queued in their Session. FlushTouched sends what
 * was queued after each pass, and Start must come before Run.
 */
#include "server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "acting_as.h"
#include "proc_files.h"

namespace origins {
namespace {

using linux_backend::UniqueFd;

// nextId_ starts at 16, so any tag of 16 or more is a session id and cannot be taken for one of
// these four.
enum Tag : std::uint64_t { kListener = 0, kChanges = 1, kIdle = 2, kSignals = 3 };

// Monotonic nanoseconds: 3 s and 5 ns give 3000000005. These stamp changes and bound the spans of
// Unknown.
std::uint64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Level-triggered EPOLLIN by default; the tag comes back in each event's data and is how Run tells
// the sources apart.
void Add(int epoll, int fd, std::uint64_t tag, std::uint32_t events = EPOLLIN) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}

// Checked by the kernel, the thread acting as the client: the folder itself
// readable by that user now. (No path is walked: the service sees no one's home.)
int MayRead(int dir) {
  constexpr int kEmptyPath = 0x1000;  // AT_EMPTY_PATH
  // AT_EACCESS checks with the effective ids, which are the ones ActingAs has taken on, rather
  // than the real ones. Failure returns errno, such as EACCES.
  if (::syscall(SYS_faccessat2, dir, "", R_OK, AT_EACCESS | kEmptyPath) == 0) return 0;
  return errno;
}

// What a handed descriptor must be: a directory opened for reading.
int CheckHanded(int dir) {
  // Negative or unstattable descriptors give EBADF. So do O_PATH and write-opened descriptors,
  // since only a directory opened read-only is accepted.
  struct stat status {};
  if (dir < 0 || ::fstat(dir, &status) != 0) return EBADF;
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  const int flags = ::fcntl(dir, F_GETFL);
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) != O_RDONLY) return EBADF;
  return 0;
}

// SO_PEERCRED gives the ids the peer had when it connected. Groups start with 64 slots, and on
// ERANGE the kernel writes the bytes it needs: a peer in 100 groups gets 400 bytes, the vector is
// resized to 100, and the second call succeeds. Failure returns uid ~0u, which Accept takes as a
// refusal.
Credentials PeerOf(int socket) {
  Credentials who;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return {~0u, ~0u, {}};
  who.uid = peer.uid;
  who.gid = peer.gid;
  who.groups.resize(64);
  for (;;) {
    socklen_t bytes = static_cast<socklen_t>(who.groups.size() * sizeof(gid_t));
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, who.groups.data(), &bytes) == 0) {
      who.groups.resize(bytes / sizeof(gid_t));
      return who;
    }
    if (errno != ERANGE) return {~0u, ~0u, {}};
    who.groups.resize(bytes / sizeof(gid_t));
  }
}

}  // namespace

bool Server::Start() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the exec reader's thread
  signals_.Reset(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
  epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
  idle_.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!signals_.Valid() || !epoll_.Valid() || !idle_.Valid()) return false;
  if (!changes_.Start() || !execs_.Start()) {
    std::fprintf(stderr, "shellwatch-origins: fanotify: %s\n", std::strerror(errno));
    return false;
  }
  // The system's programs, wherever the clients' folders are.
  for (const char* programs : {"/", "/usr", "/usr/local", "/opt"}) {
    // A folder that cannot be opened is skipped; the rest are still watched.
    UniqueFd dir(::open(programs, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) execs_.WatchFileSystemOf(dir.Get());
  }
  // Whether /proc hides other users is checked once here and kept for the service's life.
  namer_ = std::make_unique<Namer>(execs_, ProcHidesOtherUsers());
  Add(epoll_.Get(), listener_.Get(), kListener);
  Add(epoll_.Get(), changes_.Fd(), kChanges);
  Add(epoll_.Get(), idle_.Get(), kIdle);
  Add(epoll_.Get(), signals_.Get(), kSignals);
  // No session yet, so the idle countdown starts now.
  ArmIdle();
  return true;
}

void Server::Run() {
  epoll_event events[64];
  for (;;) {
    const int count = ::epoll_wait(epoll_.Get(), events, 64, -1);
    // Any error other than EINTR ends Run, as a signal does.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      // The idle timer ends the loop only while no client is connected; a signal ends it at once.
      if (tag == kListener) Accept();
      else if (tag == kChanges) ReadChanges();
      else if (tag == kSignals) return;
      else if (tag == kIdle && sessions_.empty()) return;
      else if (tag >= 16) OnSession(tag, events[i].events);
    }
    // Whatever this batch of events queued is sent before the next wait.
    FlushTouched();
  }
}

void Server::FlushTouched() {
  for (const std::uint64_t id : touched_) {
    // Sessions dropped since being touched are skipped by the lookup.
    if (const auto found = sessions_.find(id); found != sessions_.end()) Flush(id, *found->second);
  }
  touched_.clear();
}

void Server::ArmIdle() {
  itimerspec when{};
  // With sessions, or with idleExit 0, it_value is zero and the timer is disarmed. With idleExit
  // 60 and none, it fires once after 60 s, since no interval is set.
  when.it_value.tv_sec = sessions_.empty() ? idleExit_.count() : 0;
  ::timerfd_settime(idle_.Get(), 0, &when, nullptr);
}

void Server::Accept() {
  UniqueFd socket(::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  // The connection is accepted even beyond kClients (256) so the listener does not stay readable;
  // UniqueFd then closes it.
  if (!socket.Valid() || sessions_.size() >= kClients) return;
  Credentials who = PeerOf(socket.Get());
  if (who.uid == ~0u) return;
  const std::uint64_t id = nextId_++;
  Add(epoll_.Get(), socket.Get(), id);
  sessions_.emplace(id, std::make_unique<Session>(std::move(socket), std::move(who)));
  ArmIdle();
}

void Server::OnSession(std::uint64_t id, std::uint32_t events) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  Session& session = *found->second;
  // Requests are read before a hangup is acted on, so those sent just before closing are still
  // handled.
  if ((events & EPOLLIN) && !ReadRequests(id, session)) return Drop(id);
  if (events & (EPOLLHUP | EPOLLERR)) return Drop(id);
  // EPOLLOUT means the socket has room again; the session is flushed after this pass.
  if (events & EPOLLOUT) touched_.insert(id);
}

bool Server::ReadRequests(std::uint64_t id, Session& session) {
  std::vector<char> packet(kMaxPacket);
  for (;;) {
    iovec part{packet.data(), packet.size()};
    // Room for up to 8 descriptors in one message; more sets MSG_CTRUNC and ends the session
    // below.
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(session.Fd(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0 && errno == EAGAIN) return true;
    // Every descriptor that came is owned here, used or not.
    std::vector<UniqueFd> passed;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); size >= 0 && c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // Bytes after the header divided by sizeof(int): CMSG_LEN(8) minus CMSG_LEN(0) is 8 bytes,
      // so 2 descriptors.
      const std::size_t fds = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < fds; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        passed.emplace_back(fd);
      }
    }
    // A size of 0 means the peer closed. Truncated data or descriptors, or more than one
    // descriptor, also end the session, and every passed descriptor is closed with it.
    if (size <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || passed.size() > 1) return false;
    const auto request = ParseRequest(std::span<const char>(packet.data(), static_cast<std::size_t>(size)));
    if (!request) return false;  // a client that speaks nonsense is let go
    if (!Handle(id, session, *request, passed.empty() ? UniqueFd() : std::move(passed[0]))) return false;
  }
}

bool Server::Handle(std::uint64_t id, Session& session, const Request& request, UniqueFd passed) {
  if (const auto* hello = std::get_if<parsed::Hello>(&request)) {
    // A repeated Hello is ignored. A wrong version, or any request before a Hello, ends the
    // session.
    if (session.greeted) return true;
    if (hello->version != kVersion) return false;
    session.greeted = true;
    const std::string answer = Encode(parsed::Hello{});
    // The answer is sent at once, not queued, and a failed send drops the client.
    return ::send(session.Fd(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0;
  }
  if (!session.greeted) return false;
  if (const auto* watch = std::get_if<parsed::Watch>(&request)) {
    Watch(id, session, watch->folder, std::move(passed));
  } else if (const auto* unwatch = std::get_if<parsed::Unwatch>(&request)) {
    Unwatch(id, session, unwatch->folder);
  }
  return true;
}

void Server::Watch(std::uint64_t id, Session& session, std::uint32_t folder, UniqueFd dir) {
  // Handing a folder number again withdraws what it held first. Every outcome, error or not, is
  // answered with Watched.
  Unwatch(id, session, folder);
  int error = CheckHanded(dir.Get());
  if (error == 0 && session.folders.size() >= Session::kFolders) error = ENOSPC;
  FolderKey key = error == 0 ? KeyOf(dir.Get()) : FolderKey();
  // KeyOf gives an empty key on failure, and its errno is reported; EOPNOTSUPP stands in when
  // errno is 0.
  if (error == 0 && key.empty()) error = errno != 0 ? errno : EOPNOTSUPP;
  auto& watchers = folders_[key];
  if (error == 0) {
    // The marks too are made as the client: the kernel marks only a folder its
    // maker may read, and the service by itself may read no one's home (0700).
    ActingAs client(session.Who());
    error = client.Ok() ? MayRead(dir.Get()) : EPERM;
    // Only the first watcher of a key marks it.
    if (error == 0 && watchers.empty()) error = changes_.Mark(dir.Get());
    if (error == 0) execs_.WatchFileSystemOf(dir.Get());
  }
  if (error == 0) {
    watchers.emplace_back(id, folder);
    session.folders.emplace(folder, HandedFolder{std::move(key), std::move(dir)});
  } else if (watchers.empty()) {
    folders_.erase(key);
  }
  session.QueueWatched(parsed::Watched{folder, error});
  touched_.insert(id);
}

void Server::Unwatch(std::uint64_t id, Session& session, std::uint32_t folder) {
  const auto handed = session.folders.find(folder);
  if (handed == session.folders.end()) return;
  const auto watchers = folders_.find(handed->second.key);
  if (watchers != folders_.end()) {
    std::erase(watchers->second, Watcher{id, folder});
    if (watchers->second.empty()) {
      // The last watcher's own descriptor is used to unmark the folder.
      changes_.Unmark(handed->second.dir.Get());
      folders_.erase(watchers);
    }
  }
  session.folders.erase(handed);
}

void Server::Drop(std::uint64_t id) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  Session& session = *found->second;
  while (!session.folders.empty()) Unwatch(id, session, session.folders.begin()->first);
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, session.Fd(), nullptr);
  // Removed from epoll above before this closes the socket with the session.
  sessions_.erase(found);
  ArmIdle();
}

void Server::Flush(std::uint64_t id, Session& session) {
  epoll_event event{};
  event.data.u64 = id;
  switch (session.Flush()) {
    case Session::Flushed::Broken:
      return Drop(id);
    case Session::Flushed::Blocked:
      // Ask for EPOLLOUT so the loop wakes when the socket has room again.
      event.events = EPOLLIN | EPOLLOUT;
      break;
    case Session::Flushed::Done:
      // Back to EPOLLIN only, so a writable socket with nothing to send does not keep waking the
      // loop.
      event.events = EPOLLIN;
      break;
  }
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, session.Fd(), &event);
}

void Server::ReadChanges() {
  // A bounded share of the loop at a time: clients are served between reads.
  for (int read = 0; read < 16; ++read) {
    execs_.CatchUp();  // every exec queued before these changes, recorded first
    const std::uint64_t now = NowNs();
    if (!changes_.ReadSome([&](RawChange& change) { Route(change, now); })) break;
    // Used on overflow as the start of the span told Unknown.
    lastReadNs_ = now;
    // Sent as each read is routed: a client that keeps reading never meets
    // its queue's bound, however long the burst.
    FlushTouched();
  }
}

void Server::Route(RawChange& change, std::uint64_t now) {
  // An overflow can have lost a change in any folder, so every session is told it knows nothing
  // from the last read until now.
  if (change.overflow) {
    for (auto& [id, session] : sessions_) {
      session->QueueUnknown(lastReadNs_, now);
      touched_.insert(id);
    }
    return;
  }
  const auto watchers = folders_.find(change.folder);
  if (watchers == folders_.end()) return;  // a folder no client watches: nothing kept
  for (const auto& [id, folder] : watchers->second) {
    Session& session = *sessions_.at(id);
    const HandedFolder& handed = session.folders.at(folder);
    ActingAs client(session.Who());
    // A watcher that can no longer read the folder it handed, under its ids now, is told nothing
    // of it.
    if (!client.Ok() || MayRead(handed.dir.Get()) != 0) continue;
    Origin origin = namer_->Describe(change.pid, change.pidfd.Get(), session.Who().uid);
    session.QueueChange(parsed::Change{folder, change.mask, origin.pid, origin.uid, origin.known, now,
                                       change.name, std::move(origin.comm), std::move(origin.exe)});
    touched_.insert(id);
  }
}

}  // namespace origins
