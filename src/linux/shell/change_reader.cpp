#include "linux/shell/change_reader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "linux/shell/inotify_reader.h"

namespace linux_backend {
namespace {

// How long the first half of a rename waits for its second half.
constexpr auto kRenamePairWait = std::chrono::milliseconds(5);
// Folders watched per turn of the set-up, between readings of the queue.
constexpr std::size_t kSetUpStep = 256;
// How long the start may spend on the set-up before the window is shown: a
// usual home folder is watched whole by then, a large one goes on in the
// background.
constexpr auto kSetUpBeforeShowing = std::chrono::milliseconds(150);
// How often a source that cannot run is tried again.
constexpr auto kRetryEvery = std::chrono::seconds(2);
// While changes keep coming, the queue is read at most this often: what comes
// meanwhile waits in the kernel's queue and is read, handed over and painted in
// one go (a stream is shown at 30 frames a second, each change within a frame or
// two), instead of a wake-up of both threads and a frame for every few changes.
// A change after a quiet spell is read at once, and so is the queue after a
// reading that found it this full, so that a flood never waits to overflow it
// (the kernel queues 16,384 events by default).
constexpr auto kGatherFor = std::chrono::milliseconds(33);
constexpr std::size_t kBusyQueue = 1024;

int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      when - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()) + 1);
}

int Sooner(int timeout, int other) { return timeout < 0 ? other : std::min(timeout, other); }

// Waits until `until` unless the stop descriptor is signalled first; true if it was.
bool StopSignalledBefore(int stop, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
    pollfd fd{stop, POLLIN, 0};
    const int ready = ppoll(&fd, 1, &wait, nullptr);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

ChangeReader::ChangeReader(std::string root, bool recursive, AssociationFolders associations,
                           ChangeSink& sink)
    : sink_(sink),
      tree_(std::move(root), recursive, folders_, sink),
      mounts_(sink),
      associations_(std::move(associations), sink) {}

ChangeReader::~ChangeReader() { Stop(); }

bool ChangeReader::Start() {
  stop_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_.Valid()) return false;
  // A source that cannot run has told why; the others run, and it is tried again.
  tree_.Start();
  const auto deadline = std::chrono::steady_clock::now() + kSetUpBeforeShowing;
  while (tree_.SettingUp() && std::chrono::steady_clock::now() < deadline) {
    tree_.ContinueSetUp(kSetUpStep / 8);
  }
  mounts_.Start();
  associations_.Start();
  sink_.Flush();
  thread_ = std::thread([this] { Run(); });
  pthread_setname_np(thread_.native_handle(), kReaderThreadName);
  return true;
}

void ChangeReader::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_.Get(), &one, sizeof one);
    thread_.join();
  }
  stop_.Reset();
}

std::size_t ChangeReader::ReadTree() {
  alignas(inotify_event) char buffer[64 * 1024];
  std::size_t events = 0;
  const auto handle = [this, &events](const inotify_event& event) {
    ++events;
    return tree_.Handle(event.wd, event.mask, event.cookie,
                        event.len > 0 ? std::string_view(event.name) : std::string_view());
  };
  for (;;) {
    const BatchResult result = ReadInotifyBatch(folders_.Descriptor(), buffer, handle);
    if (result == BatchResult::kEmpty) {
      tree_.QueueDrained();
      return events;
    }
    // A descriptor that failed is replaced, its watches made again.
    if (result == BatchResult::kBroken) tree_.Rebuild();
    if (!tree_.Running()) return events;  // no instance for now: tried again later
    sink_.Flush();
  }
}

void ChangeReader::RetryStopped() {
  if (!tree_.Running()) tree_.Rebuild();
  if (!mounts_.Running() && mounts_.Start()) {
    for (const std::string& point : mounts_.Reread()) tree_.Refresh(point);
  }
  if (!associations_.Running()) associations_.Start();
}

void ChangeReader::Run() {
  auto nextRetry = std::chrono::steady_clock::now() + kRetryEvery;
  std::chrono::steady_clock::time_point lastRead{};
  for (;;) {
    if (!tree_.SettingUp() && StopSignalledBefore(stop_.Get(), lastRead + kGatherFor)) break;
    // poll() skips a negative descriptor: a source that is not running.
    pollfd fds[4] = {
        {stop_.Get(), POLLIN, 0},
        {folders_.Descriptor(), POLLIN, 0},
        {mounts_.Descriptor(), POLLPRI, 0},
        {associations_.Descriptor(), POLLIN, 0},
    };
    int timeout = associations_.MillisecondsUntilDue();
    if (tree_.HasPendingMove()) {
      timeout = Sooner(timeout, MillisecondsUntil(tree_.PendingSince() + kRenamePairWait));
    }
    const bool allRunning = tree_.Running() && mounts_.Running() && associations_.Running();
    if (!allRunning) timeout = Sooner(timeout, MillisecondsUntil(nextRetry));
    if (tree_.SettingUp()) timeout = 0;
    const int ready = poll(fds, 4, timeout);
    if (ready < 0 && errno != EINTR) {
      // Out of kernel memory for the moment: wait a little rather than give up.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (ready > 0 && fds[0].revents != 0) break;
    // An error or a closed descriptor shows as well: reading then finds it failed.
    constexpr short kFailed = POLLERR | POLLHUP | POLLNVAL;
    if (fds[1].revents & (POLLIN | kFailed)) {
      lastRead = std::chrono::steady_clock::now();
      if (ReadTree() >= kBusyQueue) lastRead = {};
    }
    if (tree_.HasPendingMove() &&
        std::chrono::steady_clock::now() - tree_.PendingSince() >= kRenamePairWait) {
      tree_.ResolvePendingMove();
    }
    if (fds[2].revents & (POLLPRI | kFailed)) {
      for (const std::string& point : mounts_.Reread()) tree_.Refresh(point);
    }
    if (fds[3].revents & (POLLIN | kFailed)) associations_.ReadEvents();
    tree_.ContinueSetUp(kSetUpStep);
    associations_.ReportIfDue();
    if (!allRunning && std::chrono::steady_clock::now() >= nextRetry) {
      RetryStopped();
      nextRetry = std::chrono::steady_clock::now() + kRetryEvery;
    }
    sink_.Flush();
  }
}

}  // namespace linux_backend
