#include "linux/shell/tree_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "linux/shell/change_reader.h"
#include "linux/shell/inotify_reader.h"
#include "linux/shell/kernel_folders.h"
#include "linux/shell/served_folders.h"
#include "linux/shell/source_inotify.h"
#include "linux/posix/unique_fd.h"
#include "linux/shell/waits.h"

namespace linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// How long the first half of a rename waits for its second half.
constexpr auto kRenamePairWait = std::chrono::milliseconds(5);
// Folders watched per turn of the set-up, between readings of the queue.
constexpr std::size_t kSetUpStep = 256;
// How often a tree with no inotify instance is tried again.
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
// The watchdog is moved on at most this often while accesses follow each other.
constexpr auto kRearmEvery = std::chrono::milliseconds(100);
// A tree whose file system went reads until the kernel drops its watches, which
// it does as the unmount ends; a file system still mounted elsewhere drops none,
// and everything done before the unmount was queued before it was seen, so the
// tree ends once its queue has been empty this long.
constexpr auto kFinishQuiet = std::chrono::milliseconds(500);
// How often a finish that is waited for looks whether the tree is stuck.
constexpr auto kFinishLookEvery = std::chrono::milliseconds(50);

// Whether the descriptor had something to read; it reads it.
bool Take(int fd) {
  std::uint64_t count = 0;
  return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

// A timer that runs out when an access to the file system has not returned in
// time. It is set before an access and cleared when the thread goes back to
// waiting; between the two it is only moved on now and then, so that a walk of
// many folders costs a few settings of it a second.
class Watchdog {
 public:
  Watchdog() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}
  int Descriptor() const { return fd_.Get(); }
  void Enter() {
    const Clock::time_point now = Clock::now();
    if (armed_ && now - armedAt_ < kRearmEvery) return;
    Set(std::chrono::duration_cast<std::chrono::nanoseconds>(TreeWatch::kNotAnsweringAfter));
    armed_ = true;
    armedAt_ = now;
  }
  void Leave() {
    if (!armed_) return;
    Set(std::chrono::nanoseconds::zero());
    armed_ = false;
  }

 private:
  void Set(std::chrono::nanoseconds after) {
    itimerspec value{};
    value.it_value.tv_sec = static_cast<time_t>(after.count() / 1'000'000'000);
    value.it_value.tv_nsec = static_cast<long>(after.count() % 1'000'000'000);
    timerfd_settime(fd_.Get(), 0, &value, nullptr);
  }

  UniqueFd fd_;
  bool armed_ = false;
  Clock::time_point armedAt_{};
};

// The tree's folder access, each look at the file system under the watchdog.
class TimedFolders : public FolderAccess {
 public:
  TimedFolders(KernelFolders& folders, Watchdog& watchdog)
      : folders_(folders), watchdog_(watchdog) {}
  int Reopen() override { return folders_.Reopen(); }
  bool IsOpen() const override { return folders_.IsOpen(); }
  FolderLook Watch(const std::vector<std::string_view>& names, FolderRead read,
                   std::int64_t bornSince) override {
    watchdog_.Enter();
    return folders_.Watch(names, read, bornSince);
  }
  void Unwatch(int wd) override { folders_.Unwatch(wd); }
  UniqueFd Open(const std::vector<std::string_view>& names) override {
    watchdog_.Enter();
    return folders_.Open(names);
  }
  std::int64_t Now() const override { return folders_.Now(); }

 private:
  KernelFolders& folders_;
  Watchdog& watchdog_;
};

// Passes reports on until the thread is let go: a thread that returns from the
// kernel after its owner stopped waiting for it says nothing more.
class GatedSink : public ChangeSink {
 public:
  GatedSink(std::shared_ptr<ChangeSink> out, const std::atomic<bool>& closed)
      : out_(std::move(out)), closed_(closed) {}
  void Report(SourceChange change) override {
    if (!closed_) out_->Report(std::move(change));
  }
  void Trouble(SourceTrouble trouble) override {
    if (!closed_) out_->Trouble(std::move(trouble));
  }
  void Flush() override {
    if (!closed_) out_->Flush();
  }

 private:
  std::shared_ptr<ChangeSink> out_;
  const std::atomic<bool>& closed_;
};

struct Command {
  enum class Kind { kRefresh, kExclude, kInclude } kind;
  std::string path;
  std::int64_t madeSince = 0;
};

}  // namespace

struct TreeWatch::Shared {
  Shared(Options opts, std::shared_ptr<ChangeSink> out)
      : options(std::move(opts)),
        sink(std::move(out), letGo),
        kernel(options.served ? std::make_unique<ServedFolders>()
                              : std::make_unique<KernelFolders>()),
        timed(*kernel, watchdog),
        tree(options.top, options.recursive, timed, sink, options.origins.get()),
        stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    kernel->KeepFoldersFor(options.origins.get());
    if (options.origins) {
      following = options.origins->Follow([this] {
        handAgain = true;
        Raise(wake.Get());
      });
    }
  }
  ~Shared() {
    if (options.origins) options.origins->Unfollow(following);
  }

  void Run();
  void ReadQueue(int stopFd, Clock::time_point& lastRead);
  void Finish();
  // An access to the file system has not returned for kNotAnsweringAfter.
  bool Stuck() const { return notAnswering || Signalled(watchdog.Descriptor()); }
  void Apply(const Command& command);
  void Started();

  Options options;
  std::atomic<bool> letGo{false};
  GatedSink sink;
  std::unique_ptr<KernelFolders> kernel;
  Watchdog watchdog;
  TimedFolders timed;
  InotifyTree tree;
  UniqueFd stop;
  UniqueFd wake;
  std::atomic<bool> finish{false};
  std::atomic<bool> notAnswering{false};
  std::atomic<bool> handAgain{false};  // the origins service is back
  std::uint64_t following = 0;
  std::atomic<std::uint64_t> batchesRead{0};  // how a finish that is waited for sees progress

  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool ended = false;
  std::vector<Command> commands;
};

void TreeWatch::Shared::Started() {
  std::lock_guard lock(mutex);
  started = true;
  changed.notify_all();
}

void TreeWatch::Shared::Apply(const Command& command) {
  switch (command.kind) {
    case Command::Kind::kRefresh:
      tree.Refresh(command.path, command.madeSince);
      break;
    case Command::Kind::kExclude:
      tree.Exclude(command.path);
      break;
    case Command::Kind::kInclude:
      tree.Include(command.path, command.madeSince);
      break;
  }
}

void TreeWatch::Shared::ReadQueue(int stopFd, Clock::time_point& lastRead) {
  alignas(inotify_event) char buffer[64 * 1024];
  std::size_t events = 0;
  const auto handle = [this, &events](const inotify_event& event) {
    ++events;
    return tree.Handle(event.wd, event.mask, event.cookie,
                       event.len > 0 ? std::string_view(event.name) : std::string_view());
  };
  const DrainEnd end = DrainInotify([this] { return kernel->Descriptor(); }, stopFd, buffer, handle,
                                    [this](BatchResult result) {
                                      // A descriptor that failed is replaced, its watches made
                                      // again.
                                      if (result == BatchResult::kBroken) tree.Rebuild();
                                      if (!tree.Running()) return false;  // tried again later
                                      sink.Flush();
                                      ++batchesRead;
                                      return true;
                                    });
  if (end == DrainEnd::kEmpty) tree.QueueDrained();
  lastRead = events >= kBusyQueue ? Clock::time_point{} : Clock::now();
}

void TreeWatch::Shared::Run() {
  if (options.drive) tree.QuietWhenTopRefused();
  for (const std::string& path : options.inner) tree.Exclude(path);
  // A source that cannot run has told why; it is tried again while the others run.
  tree.StartSince(options.madeSince);
  while (tree.SettingUp() && Clock::now() < options.setUpUntil && !Signalled(stop.Get())) {
    tree.ContinueSetUp(kSetUpStep / 8);
  }
  sink.Flush();
  Started();
  auto nextRetry = Clock::now() + kRetryEvery;
  const bool asking = options.served;
  auto nextAsk = Clock::now() + options.askEvery;
  Clock::time_point lastRead{};
  for (;;) {
    watchdog.Leave();
    if (!tree.SettingUp() && StopRaisedBefore(stop.Get(), lastRead + kGatherFor)) break;
    pollfd fds[] = {
        {stop.Get(), POLLIN, 0},
        {wake.Get(), POLLIN, 0},
        {kernel->Descriptor(), POLLIN, 0},  // skipped while negative: no instance for now
    };
    int timeout = -1;
    if (tree.HasPendingMove()) timeout = MillisecondsUntil(tree.PendingSince() + kRenamePairWait);
    if (!tree.Running()) timeout = Sooner(timeout, MillisecondsUntil(nextRetry));
    if (asking) timeout = Sooner(timeout, MillisecondsUntil(nextAsk));
    if (tree.SettingUp()) timeout = 0;
    const int ready = poll(fds, std::size(fds), timeout);
    if (ready < 0 && errno != EINTR) {
      // Out of kernel memory for the moment: wait a little rather than give up.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (ready > 0 && fds[0].revents != 0) break;
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      Take(wake.Get());
      std::vector<Command> taken;
      {
        std::lock_guard lock(mutex);
        taken.swap(commands);
      }
      for (const Command& command : taken) Apply(command);
    }
    if (handAgain.exchange(false)) tree.HandAgain();
    // An error or a closed descriptor shows as well: reading then finds it failed.
    constexpr short kFailed = POLLERR | POLLHUP | POLLNVAL;
    if (ready > 0 && (fds[2].revents & (POLLIN | kFailed)) != 0) ReadQueue(stop.Get(), lastRead);
    if (tree.HasPendingMove() && Clock::now() - tree.PendingSince() >= kRenamePairWait) {
      tree.ResolvePendingMove();
    }
    // A slice of the set-up, unless a close is waiting.
    if (!Signalled(stop.Get())) tree.ContinueSetUp(kSetUpStep);
    if (asking && Clock::now() >= nextAsk) {
      // A server that went away is otherwise noticed only at the next change, and
      // no change on it reaches this machine while it does not answer.
      watchdog.Enter();
      kernel->Ask(options.top);
      nextAsk = Clock::now() + options.askEvery;
    }
    if (notAnswering.exchange(false) || (!tree.Running() && Clock::now() >= nextRetry)) {
      // Back from a look that did not answer, or from no instance: whatever
      // happened meanwhile is lost, and the tree is read again.
      tree.Rebuild();
      nextRetry = Clock::now() + kRetryEvery;
    }
    sink.Flush();
  }
  if (finish && !letGo) Finish();
  watchdog.Leave();
}

void TreeWatch::Shared::Finish() {
  // The file system went: what it reported before it went is recorded.
  Clock::time_point ignored;
  for (;;) {
    // Reading is no access to the file system: the owner, which looks at the
    // watchdog meanwhile, must not take a long reading for one.
    watchdog.Leave();
    ReadQueue(-1, ignored);
    if (!tree.Watching() || !tree.Running() || letGo) break;
    pollfd queue{kernel->Descriptor(), POLLIN, 0};
    const int ready = poll(&queue, 1, static_cast<int>(kFinishQuiet.count()));
    if (ready == 0 || (ready < 0 && errno != EINTR)) break;
  }
  tree.ResolvePendingMove();
  sink.Flush();
}

TreeWatch::TreeWatch(Options options, ChangeSinks& sinks)
    : top_(options.top), shared_(std::make_shared<Shared>(std::move(options), sinks.NewSink())) {
  // The thread owns what it touches, so that one stuck in the kernel can be let go.
  thread_ = std::thread([shared = shared_] {
    shared->Run();
    std::lock_guard lock(shared->mutex);
    shared->started = shared->ended = true;
    shared->changed.notify_all();
  });
  pthread_setname_np(thread_.native_handle(), kReaderThreadName);
}

TreeWatch::~TreeWatch() { Stop(std::chrono::milliseconds(0)); }

void TreeWatch::AwaitStart(Clock::time_point until) {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_until(lock, until, [this] { return shared_->started; });
}

int TreeWatch::NotAnsweringDescriptor() const { return shared_->watchdog.Descriptor(); }

bool TreeWatch::TakeNotAnswering() {
  if (!Take(shared_->watchdog.Descriptor())) return false;
  shared_->notAnswering = true;
  Raise(shared_->wake.Get());
  return true;
}

void TreeWatch::Refresh(const std::string& path, std::int64_t madeSince) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->commands.push_back({Command::Kind::kRefresh, path, madeSince});
  }
  Raise(shared_->wake.Get());
}

void TreeWatch::Exclude(const std::string& path) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->commands.push_back({Command::Kind::kExclude, path, 0});
  }
  Raise(shared_->wake.Get());
}

void TreeWatch::Include(const std::string& path, std::int64_t madeSince) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->commands.push_back({Command::Kind::kInclude, path, madeSince});
  }
  Raise(shared_->wake.Get());
}

void TreeWatch::RequestStop() { Raise(shared_->stop.Get()); }

bool TreeWatch::Finish() {
  if (!thread_.joinable()) return false;
  shared_->finish = true;
  RequestStop();
  std::uint64_t seen = shared_->batchesRead;
  Clock::time_point idleUntil = Clock::now() + kFinishIdle;
  std::unique_lock lock(shared_->mutex);
  while (!shared_->changed.wait_for(lock, kFinishLookEvery, [this] { return shared_->ended; })) {
    if (shared_->Stuck()) break;
    const std::uint64_t read = shared_->batchesRead;
    if (read != seen) {
      seen = read;
      idleUntil = Clock::now() + kFinishIdle;
    } else if (Clock::now() >= idleUntil) {
      break;
    }
  }
  lock.unlock();
  return Stop(std::chrono::milliseconds(0));
}

bool TreeWatch::Stop(std::chrono::milliseconds wait) {
  if (!thread_.joinable()) return false;
  RequestStop();
  bool ended;
  {
    std::unique_lock lock(shared_->mutex);
    ended = shared_->changed.wait_for(lock, wait, [this] { return shared_->ended; });
    if (!ended) shared_->letGo = true;
  }
  if (!ended) {
    // A drive served from elsewhere is waited for on a socket, which is given up;
    // what that thread then meets is not told.
    shared_->kernel->Cancel();
    std::unique_lock lock(shared_->mutex);
    ended = shared_->changed.wait_for(lock, std::chrono::milliseconds(50),
                                      [this] { return shared_->ended; });
  }
  if (ended) {
    thread_.join();  // it has nothing left to do
  } else {
    thread_.detach();
  }
  return shared_->letGo;
}

}  // namespace linux_backend
