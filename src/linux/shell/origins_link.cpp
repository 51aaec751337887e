#include "linux/shell/origins_link.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <variant>

#include "linux/origins/client.h"
#include "linux/shell/waits.h"

namespace linux_backend {

namespace {

// Packets read before they are taken into the pairing.
constexpr std::size_t kReadAtOnce = 256;
// The connection's greeting, when the service is being started on its socket.
constexpr auto kAnswerWithin = std::chrono::seconds(2);
// Once it went, the service is asked again after this, then twice as long each
// time, up to the longest.
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{256000};  // idle, it wakes no more than that

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

platform::ChangeOrigin::Known KnownOf(origins::Known known) {
  using Known = platform::ChangeOrigin::Known;
  switch (known) {
    case origins::Known::Live:
      return Known::kLive;
    case origins::Known::AtExec:
      return Known::kAtExec;
    case origins::Known::OtherUser:
      return Known::kOtherUser;
    case origins::Known::Hidden:
      return Known::kHidden;
    case origins::Known::Ended:
      break;
  }
  return Known::kEnded;
}

// One packet of the service into the pairing.
struct Take {
  OriginPairing& pairing;
  void operator()(origins::parsed::Change& change) const {
    platform::ChangeOrigin origin{KnownOf(change.known), change.pid, change.uid,
                                  std::move(change.comm), std::move(change.exe)};
    pairing.Add({change.folder, change.mask, static_cast<std::int64_t>(change.timeNs),
                 std::move(change.name), std::move(origin)});
  }
  void operator()(const origins::parsed::Lost&) const { pairing.Lost(MonotonicNs()); }
  void operator()(const origins::parsed::Unknown& unknown) const {
    pairing.Unknown(static_cast<std::int64_t>(unknown.sinceNs),
                    static_cast<std::int64_t>(unknown.untilNs));
  }
  void operator()(const origins::parsed::Watched& watched) const {
    pairing.Watched(watched.folder, watched.error == 0);
  }
};

}  // namespace

OriginsLink::OriginsLink(std::string socketPath, std::function<void()> wake)
    : path_(std::move(socketPath)),
      wake_(std::move(wake)),
      stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      kick_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

OriginsLink::~OriginsLink() { Stop(); }

bool OriginsLink::Start(std::chrono::milliseconds within) {
  if (!stop_.Valid() || !kick_.Valid() || thread_.joinable()) return false;
  thread_ = std::thread([this] { Run(); });
  pthread_setname_np(thread_.native_handle(), "shell-origins");
  std::unique_lock lock(mutex_);
  answered_.wait_for(lock, within, [this] { return started_; });
  return connected_;
}

void OriginsLink::Stop() {
  taking_ = false;
  if (!thread_.joinable()) return;
  Raise(stop_.Get());
  thread_.join();
}

std::uint32_t OriginsLink::Hand(UniqueFd folder) {
  if (!taking_ || !folder.Valid()) return 0;
  std::uint32_t number = 0;
  {
    std::lock_guard lock(mutex_);
    if (toWatch_.size() >= kMaxWaiting) return 0;
    number = next_++;
    toWatch_.emplace_back(number, std::move(folder));
  }
  Raise(kick_.Get());
  return number;
}

void OriginsLink::Unhand(std::uint32_t folder) {
  if (!taking_) return;
  {
    std::lock_guard lock(mutex_);
    // A folder handed before the service went is not the one running now's.
    if (!Current(folder)) return;
    pairing_.Unwatched(folder);
    toUnwatch_.push_back(folder);
  }
  Raise(kick_.Get());
}

bool OriginsLink::Current(std::uint32_t folder) const { return folder >= firstCurrent_; }

std::uint64_t OriginsLink::Follow(std::function<void()> connected) {
  std::lock_guard lock(followMutex_);
  following_.emplace(++lastFollowing_, std::move(connected));
  return lastFollowing_;
}

void OriginsLink::Unfollow(std::uint64_t following) {
  std::lock_guard lock(followMutex_);
  following_.erase(following);
}

void OriginsLink::SendWaiting(origins::OriginsClient& client) {
  std::deque<std::pair<std::uint32_t, UniqueFd>> watch;
  std::vector<std::uint32_t> unwatch;
  {
    std::lock_guard lock(mutex_);
    watch.swap(toWatch_);
    unwatch.swap(toUnwatch_);
  }
  // Each descriptor is closed once sent: the service holds its own.
  for (auto& [number, folder] : watch) client.Watch(number, folder.Get());
  for (std::uint32_t number : unwatch) client.Unwatch(number);
}

void OriginsLink::Ended() {
  taking_ = false;
  {
    std::lock_guard lock(mutex_);
    pairing_.Gone();
    toWatch_.clear();
    toUnwatch_.clear();
  }
  wake_();
}

void OriginsLink::Back() {
  {
    // What was known of the last connection pairs with nothing of this one.
    std::lock_guard lock(mutex_);
    pairing_ = OriginPairing{};
    firstCurrent_ = next_.load();
  }
  taking_ = true;
  std::lock_guard lock(followMutex_);
  for (const auto& [number, connected] : following_) connected();
}

bool OriginsLink::Serve(origins::OriginsClient& client) {
  for (;;) {
    pollfd fds[] = {{stop_.Get(), POLLIN, 0}, {kick_.Get(), POLLIN, 0}, {client.Fd(), POLLIN, 0}};
    if (poll(fds, std::size(fds), -1) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (fds[0].revents != 0) return false;
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(kick_.Get(), &count, sizeof count);
      SendWaiting(client);
    }
    if (fds[2].revents != 0) {
      // Read first, then taken in under the lock: the UI thread never waits on a socket.
      std::vector<origins::Message> read;
      while (std::optional<origins::Message> message = client.Read()) {
        read.push_back(std::move(*message));
        if (read.size() >= kReadAtOnce) break;
      }
      std::lock_guard lock(mutex_);
      for (origins::Message& message : read) std::visit(Take{pairing_}, message);
    }
    if (client.Closed()) return true;
    if (fds[2].revents != 0) wake_();
  }
}

void OriginsLink::Run() {
  origins::OriginsClient client(path_);
  const bool connected = client.Connect(kAnswerWithin);
  connected_ = connected;
  taking_ = connected;
  {
    std::lock_guard lock(mutex_);
    started_ = true;
    answered_.notify_all();
  }
  if (!connected) return;
  auto retry = kFirstRetry;
  for (;;) {
    const auto since = std::chrono::steady_clock::now();
    if (!Serve(client)) return;
    Ended();
    if (std::chrono::steady_clock::now() - since > kLongestRetry) retry = kFirstRetry;
    // Back on its socket (a restart, an upgrade): asked again, less often the
    // longer it stays away.
    do {
      pollfd stop{stop_.Get(), POLLIN, 0};
      if (poll(&stop, 1, static_cast<int>(retry.count())) != 0) return;
      retry = std::min(retry * 2, kLongestRetry);
      client = origins::OriginsClient(path_);
    } while (!client.Connect(kAnswerWithin));
    Back();
  }
}

}  // namespace linux_backend
