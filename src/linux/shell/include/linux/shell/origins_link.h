// The program's connection to the origins service (shellwatch-origins), on a
// thread of its own: it hands over the folders the trees watch and reads what
// the service says into the pairing, which the UI thread asks as it delivers
// each change. The UI thread never waits on the service. Should the service go,
// it is asked again now and then, and once it is back the trees hand it their
// folders anew.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "linux/posix/unique_fd.h"
#include "linux/shell/origin_folders.h"
#include "linux/shell/origin_pairing.h"

namespace origins {
class OriginsClient;
}

namespace linux_backend {

class OriginsLink : public OriginFolders {
 public:
  // Folders handed and not yet sent, at most: beyond it a folder is not handed
  // (its changes go without their program) rather than hold descriptors unbounded.
  static constexpr std::size_t kMaxWaiting = 1024;

  // wake runs on the link's thread whenever what it read may let a change that
  // waits for its program go on.
  OriginsLink(std::string socketPath, std::function<void()> wake);
  ~OriginsLink() override;  // Stop()
  OriginsLink(const OriginsLink&) = delete;
  OriginsLink& operator=(const OriginsLink&) = delete;

  // Connects on the link's thread, waiting at most `within` for the answer (the
  // service may be starting on its socket). False when there is no service.
  bool Start(std::chrono::milliseconds within);
  void Stop();
  // Connected once: from then on the pairing tells what it knows, and that the
  // service went, should it go.
  bool Connected() const { return connected_; }

  // OriginFolders, from any thread.
  bool Taking() const override { return taking_; }
  std::uint32_t Hand(UniqueFd folder) override;
  void Unhand(std::uint32_t folder) override;
  bool Current(std::uint32_t folder) const override;
  std::uint64_t Follow(std::function<void()> connected) override;
  void Unfollow(std::uint64_t following) override;

  // Runs use on the pairing, under the link's lock.
  template <typename Use>
  auto WithPairing(Use use) {
    std::lock_guard lock(mutex_);
    return use(pairing_);
  }

 private:
  void Run();
  // Until the connection closes (true) or the link stops (false).
  bool Serve(origins::OriginsClient& client);
  void SendWaiting(origins::OriginsClient& client);
  void Ended();
  // Connected again: the trees hand their folders anew.
  void Back();

  std::string path_;
  std::function<void()> wake_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> taking_{false};
  std::atomic<std::uint32_t> next_{1};
  std::atomic<std::uint32_t> firstCurrent_{1};  // the first number of this connection
  UniqueFd stop_;
  UniqueFd kick_;
  std::thread thread_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable answered_;
  bool started_ = false;
  OriginPairing pairing_;
  std::deque<std::pair<std::uint32_t, UniqueFd>> toWatch_;
  std::vector<std::uint32_t> toUnwatch_;

  std::mutex followMutex_;  // held while the followers are told
  std::uint64_t lastFollowing_ = 0;
  std::map<std::uint64_t, std::function<void()>> following_;
};

}  // namespace linux_backend
