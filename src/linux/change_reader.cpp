/*
 * Runs the tree, mount and association sources on one background thread. Start opens a stop
 * eventfd, starts the sources and flushes their first reports. Run then polls all four descriptors
 * and, on each wakeup, lets each ready source read while holding readLock_, then flushes the sink.
 * Stop wakes the thread through the eventfd and joins it.
 */
#include "linux/change_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace linux_backend {
namespace {

// How long the first half of a rename waits for its second half.
constexpr auto kRenamePairWait = std::chrono::milliseconds(5);

}  // namespace

ChangeReader::ChangeReader(std::string root, bool recursive, AssociationFolders associations,
                           ChangeSink& sink)
    : sink_(sink),
      tree_(std::move(root), recursive, sink),
      mounts_(sink),
      associations_(std::move(associations), sink) {}

ChangeReader::~ChangeReader() { Stop(); }

bool ChangeReader::Start() {
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return false;
  // On failure here stopFd_ stays open until Stop closes it, which the destructor calls.
  if (!tree_.Start()) return false;
  mounts_.Start();
  associations_.Start();
  sink_.Flush();
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ChangeReader::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (stopFd_ >= 0) {
    close(stopFd_);
    stopFd_ = -1;
  }
}

void ChangeReader::Run() {
  for (;;) {
    pollfd fds[4] = {
        {stopFd_, POLLIN, 0},
        {tree_.Descriptor(), POLLIN, 0},
        {mounts_.Descriptor(), POLLPRI, 0},
        {associations_.Descriptor(), POLLIN, 0},
    };
    // A negative value makes poll wait with no time limit.
    int timeout = associations_.MillisecondsUntilDue();
    if (tree_.HasPendingMove()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          tree_.PendingSince() + kRenamePairWait - std::chrono::steady_clock::now());
      // The extra millisecond keeps poll from waking just before the pair wait ends: a move
      // pending for 2 ms gives left 3 and wait 4.
      const int wait = static_cast<int>(std::max<long long>(0, left.count()) + 1);
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    const int ready = poll(fds, 4, timeout);
    // EINTR just starts another round; any other poll error ends the thread.
    if (ready < 0 && errno != EINTR) break;
    // Stop is checked before anything is read, so no source is touched once stopping has been
    // signalled.
    if (fds[0].revents != 0) break;
    std::lock_guard hold(readLock_);
    if (fds[1].revents & POLLIN) tree_.ReadEvents();
    if (tree_.HasPendingMove() &&
        std::chrono::steady_clock::now() - tree_.PendingSince() >= kRenamePairWait) {
      tree_.ResolvePendingMove();
    }
    if (fds[2].revents & (POLLPRI | POLLERR)) {
      for (const std::string& point : mounts_.Reread()) tree_.Refresh(point);
    }
    if (fds[3].revents & POLLIN) associations_.ReadEvents();
    associations_.ReportIfDue();
    sink_.Flush();
  }
}

}  // namespace linux_backend
