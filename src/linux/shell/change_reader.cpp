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
#include <functional>
#include <thread>
#include <vector>

#include "linux/shell/kernel_folders.h"
#include "linux/shell/waits.h"

namespace linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// How long the start may spend on the set-up before the window is shown: a
// usual home folder is watched whole by then, a large one goes on in the
// background. Trees that have not watched their top folder by then (a drive that
// does not answer) are not waited for.
constexpr auto kSetUpBeforeShowing = std::chrono::milliseconds(150);
// How often a source that cannot run is tried again.
constexpr auto kRetryEvery = std::chrono::seconds(2);
// How long a close waits for the trees, all together: a tree stuck in the kernel
// is let go.
constexpr auto kCloseWait = std::chrono::milliseconds(200);
// How often a drive served from elsewhere is asked whether it answers.
constexpr auto kAskServedEvery = std::chrono::seconds(10);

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
                           SystemSources system, ChangeSinks& sinks,
                           std::shared_ptr<OriginFolders> origins)
    : sinks_(sinks),
      sink_(sinks.NewSink()),
      root_(std::move(root)),
      recursive_(recursive),
      origins_(std::move(origins)),
      mounts_(*sink_, std::move(system.mounts)),
      associations_(std::move(associations), *sink_),
      gvfs_(std::move(system.gvfs), sinks),
      userShares_(std::move(system.userShares), *sink_) {}

ChangeReader::~ChangeReader() { Stop(); }

template <typename Visit>
void ChangeReader::ForEachTree(Visit visit) {
  if (top_) visit(*top_);
  for (auto& [point, drive] : drives_) visit(*drive);
}

TreeWatch* ChangeReader::TreeHolding(const std::string& path) {
  TreeWatch* holding = nullptr;
  ForEachTree([&](TreeWatch& tree) {
    if (Holds(tree.Top(), path) && (holding == nullptr || tree.Top().size() > holding->Top().size()))
      holding = &tree;
  });
  return holding;
}

std::vector<std::string> ChangeReader::DrivesBelow(const std::string& top) const {
  std::vector<std::string> below;
  for (const std::string& point : mounts_.Drives()) {
    if (point != top && Holds(top, point)) below.push_back(point);
  }
  return below;
}

void ChangeReader::StartDrive(const std::string& point, std::int64_t madeSince,
                              Clock::time_point setUpUntil) {
  TreeWatch::Options options;
  options.top = point;
  options.recursive = recursive_;
  options.drive = true;
  options.served = mounts_.IsServed(point);
  options.askEvery = kAskServedEvery;
  options.madeSince = madeSince;
  options.inner = DrivesBelow(point);
  options.setUpUntil = setUpUntil;
  options.origins = origins_;
  drives_[point] = std::make_unique<TreeWatch>(std::move(options), sinks_);
}

bool ChangeReader::Start() {
  stop_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_.Valid()) return false;
  const std::int64_t now = FileClockNow();
  const Clock::time_point setUpUntil = Clock::now() + kSetUpBeforeShowing;
  // The drives first: the top folder's tree leaves those inside it to them.
  mounts_.Start();
  TreeWatch::Options top;
  top.top = root_;
  top.recursive = recursive_;
  top.madeSince = now;
  top.inner = DrivesBelow(root_);
  top.setUpUntil = setUpUntil;
  top.origins = origins_;
  top_ = std::make_unique<TreeWatch>(std::move(top), sinks_);
  for (const std::string& point : mounts_.Drives()) {
    if (point != root_ && drives_.count(point) == 0) StartDrive(point, now);
  }
  // The trees set up meanwhile, each on its own thread; none is waited for longer.
  ForEachTree([&](TreeWatch& tree) { tree.AwaitStart(setUpUntil + std::chrono::milliseconds(20)); });
  associations_.Start();
  gvfs_.Start();
  userShares_.Start();
  sink_->Flush();
  thread_ = std::thread([this] { Run(); });
  pthread_setname_np(thread_.native_handle(), kReaderThreadName);
  return true;
}

void ChangeReader::Stop() {
  gvfs_.Stop();
  if (thread_.joinable()) {
    Raise(stop_.Get());
    thread_.join();
  }
  ForEachTree([](TreeWatch& tree) { tree.RequestStop(); });
  const Clock::time_point until = Clock::now() + kCloseWait;
  ForEachTree([&](TreeWatch& tree) {
    tree.Stop(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(Clock::duration::zero(), until - Clock::now())));
  });
  drives_.clear();
  top_.reset();
  stop_.Reset();
}

void ChangeReader::MountsChanged(const std::vector<MountChange>& changes) {
  // The drives that went first: what each recorded before it went comes before
  // the entry of its going.
  for (const MountChange& change : changes) {
    if (change.added) continue;
    auto own = drives_.find(change.point);
    if (own != drives_.end() && !mounts_.IsDrive(change.point)) {
      if (own->second->Finish()) {
        // Its last reports were never read: the drive changed in ways unknown, as
        // after an overflow. Handed over before the entry of its going.
        const std::shared_ptr<ChangeSink> lost = sinks_.NewSink();
        lost->Report(MakeChange(NativeChange::kQueueOverflow, true, change.point));
        lost->Flush();
      }
      drives_.erase(own);
      // What lies under it now is the holding tree's again.
      if (TreeWatch* holding = TreeHolding(change.point))
        holding->Include(change.point, change.madeSince);
      continue;
    }
    // A file system taken off a watched folder: its watches are made again for
    // what is there now.
    if (TreeWatch* holding = TreeHolding(change.point))
      holding->Refresh(change.point, change.madeSince);
  }
  // The entries of drives that came go before what their trees find on them.
  sink_->Flush();
  for (const MountChange& change : changes) {
    if (!change.added) continue;
    TreeWatch* holding = TreeHolding(change.point);
    if (change.kind != DriveKind::kNone && drives_.count(change.point) == 0 &&
        change.point != root_) {
      if (holding != nullptr) holding->Exclude(change.point);
      StartDrive(change.point, change.madeSince);
    } else if (holding != nullptr) {
      holding->Refresh(change.point, change.madeSince);
    }
  }
}

std::vector<ChangeReader::Waited> ChangeReader::WaitedFor() {
  std::vector<Waited> waited;
  // The trees' watchdogs first: a change of mounts read after them may end a tree.
  ForEachTree([&](TreeWatch& tree) {
    waited.push_back({tree.NotAnsweringDescriptor(), POLLIN, [this, &tree] {
                        if (tree.TakeNotAnswering())
                          sink_->Trouble({SourceTrouble::Kind::kNotAnswering, tree.Top(), 0});
                      }});
  });
  waited.push_back({mounts_.Descriptor(), POLLPRI, [this] { MountsChanged(mounts_.Reread()); }});
  waited.push_back({associations_.Descriptor(), POLLIN, [this] { associations_.ReadEvents(); }});
  waited.push_back({userShares_.Descriptor(), POLLIN, [this] { userShares_.ReadEvents(); }});
  return waited;
}

void ChangeReader::Run() {
  auto nextRetry = Clock::now() + kRetryEvery;
  std::vector<pollfd> fds;
  for (;;) {
    const std::vector<Waited> waited = WaitedFor();
    // poll() skips a negative descriptor: a source that is not running.
    fds = {{stop_.Get(), POLLIN, 0}};
    for (const Waited& w : waited) fds.push_back({w.fd, w.events, 0});
    int timeout = associations_.MillisecondsUntilDue();
    // Nothing to retry: asleep until something happens.
    const bool allRunning = mounts_.Running() && associations_.Running() && !userShares_.Down();
    if (!allRunning) timeout = Sooner(timeout, MillisecondsUntil(nextRetry));
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      // Out of kernel memory for the moment: wait a little rather than give up.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (ready > 0 && fds[0].revents != 0) break;
    // An error or a closed descriptor shows as well: reading then finds it failed.
    constexpr short kFailed = POLLERR | POLLHUP | POLLNVAL;
    for (std::size_t i = 0; i < waited.size(); ++i) {
      if ((fds[i + 1].revents & (waited[i].events | kFailed)) != 0) waited[i].read();
    }
    associations_.ReportIfDue();
    if (Clock::now() >= nextRetry) {
      if (!mounts_.Running() && mounts_.Start()) MountsChanged(mounts_.Reread());
      if (!associations_.Running()) associations_.Start();
      if (userShares_.Down()) userShares_.Poll();
      nextRetry = Clock::now() + kRetryEvery;
    }
    sink_->Flush();
  }
}

}  // namespace linux_backend
