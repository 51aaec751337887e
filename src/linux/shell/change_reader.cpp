#include "linux/shell/change_reader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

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

bool Holds(const std::string& top, const std::string& path) {
  return path == top || top == "/" ||
         (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
          path[top.size()] == '/');
}

}  // namespace

SystemSources SystemSources::FromEnvironment() {
  SystemSources sources;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  sources.gvfs =
      (runtime != nullptr && runtime[0] == '/' ? std::string(runtime)
                                               : "/run/user/" + std::to_string(getuid())) +
      "/gvfs";
  sources.userShares = "/var/lib/samba/usershares";  // Samba's default "usershare path"
  return sources;
}

ChangeReader::ChangeReader(std::string root, bool recursive, AssociationFolders associations,
                           SystemSources system, ChangeSink& sink, ChangeSinks& sinks)
    : sink_(sink),
      root_(root),
      recursive_(recursive),
      desktop_(std::move(root), recursive, sink),
      mounts_(sink, std::move(system.mounts)),
      associations_(std::move(associations), sink),
      gvfs_(std::move(system.gvfs), sinks),
      userShares_(std::move(system.userShares), sink) {}

ChangeReader::~ChangeReader() { Stop(); }

template <typename Visit>
void ChangeReader::ForEachTree(Visit visit) {
  visit(desktop_);
  for (auto& [point, drive] : drives_) visit(*drive);
}

bool ChangeReader::SettingUp() const {
  if (desktop_.tree.SettingUp()) return true;
  for (const auto& [point, drive] : drives_) {
    if (drive->tree.SettingUp()) return true;
  }
  return false;
}

ChangeReader::Tree* ChangeReader::TreeHolding(const std::string& path) {
  if (Holds(root_, path)) return &desktop_;
  for (auto& [point, drive] : drives_) {
    if (Holds(point, path)) return drive.get();
  }
  return nullptr;
}

bool ChangeReader::Start() {
  stop_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_.Valid()) return false;
  // A source that cannot run has told why; the others run, and it is tried again.
  desktop_.tree.Start();
  const auto deadline = std::chrono::steady_clock::now() + kSetUpBeforeShowing;
  while (desktop_.tree.SettingUp() && std::chrono::steady_clock::now() < deadline) {
    desktop_.tree.ContinueSetUp(kSetUpStep / 8);
  }
  // The drives mounted already: their top folders now, the rest in the background.
  mounts_.Start();
  for (const std::string& point : mounts_.Drives()) {
    if (TreeHolding(point) == nullptr) WatchDrive(point, FileClockNow());
  }
  associations_.Start();
  gvfs_.Start();
  userShares_.Start();
  sink_.Flush();
  thread_ = std::thread([this] { Run(); });
  pthread_setname_np(thread_.native_handle(), kReaderThreadName);
  return true;
}

void ChangeReader::Stop() {
  gvfs_.Stop();
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_.Get(), &one, sizeof one);
    thread_.join();
  }
  stop_.Reset();
}

std::size_t ChangeReader::ReadTree(Tree& tree) {
  alignas(inotify_event) char buffer[64 * 1024];
  std::size_t events = 0;
  const auto handle = [&tree, &events](const inotify_event& event) {
    ++events;
    return tree.tree.Handle(event.wd, event.mask, event.cookie,
                            event.len > 0 ? std::string_view(event.name) : std::string_view());
  };
  const DrainEnd end =
      DrainInotify([&tree] { return tree.folders.Descriptor(); }, stop_.Get(), buffer, handle,
                   [this, &tree](BatchResult result) {
                     // A descriptor that failed is replaced, its watches made again.
                     if (result == BatchResult::kBroken) tree.tree.Rebuild();
                     if (!tree.tree.Running())
                       return false;  // no instance for now: tried again later
                     sink_.Flush();
                     return true;
                   });
  if (end == DrainEnd::kEmpty) tree.tree.QueueDrained();
  return events;
}

void ChangeReader::WatchDrive(const std::string& point, std::int64_t madeSince) {
  auto drive = std::make_unique<Tree>(point, recursive_, sink_);
  drive->tree.StartSince(madeSince);
  drives_[point] = std::move(drive);
}

void ChangeReader::MountsChanged(const std::vector<MountChange>& changes) {
  for (const MountChange& change : changes) {
    auto own = drives_.find(change.point);
    if (!change.added && own != drives_.end() && !mounts_.IsDrive(change.point)) {
      // Its watches went with the file system; the instance goes with the tree.
      drives_.erase(own);
      continue;
    }
    // A file system mounted on a watched folder, or taken off it: its watches
    // are made again for what is there now.
    Tree* holding = TreeHolding(change.point);
    if (holding != nullptr)
      holding->tree.Refresh(change.point, change.added ? change.madeSince : 0);
    if (change.added && change.kind != DriveKind::kNone && holding == nullptr) {
      WatchDrive(change.point, change.madeSince);
    }
  }
}

void ChangeReader::RetryStopped() {
  ForEachTree([](Tree& tree) {
    if (!tree.tree.Running()) tree.tree.Rebuild();
  });
  if (!mounts_.Running() && mounts_.Start()) MountsChanged(mounts_.Reread());
  if (!associations_.Running()) associations_.Start();
  if (userShares_.Down()) userShares_.Poll();
}

void ChangeReader::Run() {
  auto nextRetry = std::chrono::steady_clock::now() + kRetryEvery;
  std::chrono::steady_clock::time_point lastRead{};
  std::vector<pollfd> fds;
  std::vector<Tree*> polled;
  constexpr std::size_t kFirstTree = 4;
  for (;;) {
    if (!SettingUp() && StopSignalledBefore(stop_.Get(), lastRead + kGatherFor)) break;
    // poll() skips a negative descriptor: a source that is not running.
    fds = {
        {stop_.Get(), POLLIN, 0},
        {mounts_.Descriptor(), POLLPRI, 0},
        {associations_.Descriptor(), POLLIN, 0},
        {userShares_.Descriptor(), POLLIN, 0},
    };
    polled.clear();
    int timeout = associations_.MillisecondsUntilDue();
    bool allRunning = mounts_.Running() && associations_.Running() && !userShares_.Down();
    ForEachTree([&](Tree& tree) {
      fds.push_back({tree.folders.Descriptor(), POLLIN, 0});
      polled.push_back(&tree);
      if (tree.tree.HasPendingMove()) {
        timeout = Sooner(timeout, MillisecondsUntil(tree.tree.PendingSince() + kRenamePairWait));
      }
      allRunning = allRunning && tree.tree.Running();
    });
    // Nothing to retry: asleep until something happens.
    if (!allRunning) timeout = Sooner(timeout, MillisecondsUntil(nextRetry));
    if (SettingUp()) timeout = 0;
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      // Out of kernel memory for the moment: wait a little rather than give up.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (ready > 0 && fds[0].revents != 0) break;
    // An error or a closed descriptor shows as well: reading then finds it failed.
    constexpr short kFailed = POLLERR | POLLHUP | POLLNVAL;
    bool busy = false;
    bool read = false;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if ((fds[kFirstTree + i].revents & (POLLIN | kFailed)) == 0) continue;
      read = true;
      busy = ReadTree(*polled[i]) >= kBusyQueue || busy;
    }
    if (read)
      lastRead = busy ? std::chrono::steady_clock::time_point{} : std::chrono::steady_clock::now();
    ForEachTree([](Tree& tree) {
      if (tree.tree.HasPendingMove() &&
          std::chrono::steady_clock::now() - tree.tree.PendingSince() >= kRenamePairWait) {
        tree.tree.ResolvePendingMove();
      }
    });
    if (fds[1].revents & (POLLPRI | kFailed)) MountsChanged(mounts_.Reread());
    if (fds[2].revents & (POLLIN | kFailed)) associations_.ReadEvents();
    if (fds[3].revents & (POLLIN | kFailed)) userShares_.ReadEvents();
    // A slice of each tree's set-up, unless a close is waiting.
    ForEachTree([this](Tree& tree) {
      if (!Signalled(stop_.Get())) tree.tree.ContinueSetUp(kSetUpStep);
    });
    associations_.ReportIfDue();
    if (std::chrono::steady_clock::now() >= nextRetry) {
      if (!allRunning) RetryStopped();
      nextRetry = std::chrono::steady_clock::now() + kRetryEvery;
    }
    sink_.Flush();
  }
}

}  // namespace linux_backend
