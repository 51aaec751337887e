// The peer: inotifywait -m -r --format '%e %w%f' as a child process, subscribed
// to the kinds of change the program watches for, its output read and counted by
// a helper thread of the bench.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support/spawn.h"

namespace bench {

// The first event name of a line, as inotifywait prints it with %e.
enum class PeerEvent {
  kCreate,
  kDelete,
  kMovedFrom,
  kMovedTo,
  kAttrib,
  kModify,
  kCloseWrite,
  kOverflow,
  kOther,
  kCount
};

std::string_view PeerEventName(PeerEvent event);

// The file WaitUntilReady makes and removes to learn that the peer is watching.
inline constexpr std::string_view kMarkerName = ".peer-ready";

// Starts a child process with its output going where it is told.
using test_support::Spawn;

class Peer {
 public:
  // Runs in the reader thread for every line (without its newline), with the time
  // it was read; the line is counted before.
  using LineHandler = std::function<void(PeerEvent event, std::string_view path, std::int64_t ns)>;

  Peer() = default;
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // quiet adds -q: then inotifywait prints nothing but events.
  bool Start(const std::string& folder, bool quiet, LineHandler onLine = {});
  // Sends SIGTERM and waits for the child and the reader.
  void Stop();

  pid_t Pid() const { return pid_; }
  long Lines() const { return lines_; }
  long Count(PeerEvent event) const { return counts_[static_cast<int>(event)]; }
  std::int64_t LastLineNs() const { return lastLineNs_; }
  // When it said "Watches established." (without -q), else 0.
  std::int64_t EstablishedNs() const { return establishedNs_; }
  // Waits until the watches are established (without -q) or the first line
  // arrived; false when the child is gone or the wait was too long. With -q
  // nothing is printed until a change: then give a folder, and a marker file is
  // made and removed there until a line comes.
  bool WaitUntilReady(int timeoutMs, const std::string& markerFolder = {});
  // What it last said on its standard error other than that, and whether it ended:
  // why it is not ready.
  std::string WhyNotReady() const;

 private:
  void Read(int out, int err);
  void Consume(std::string& pending, std::string_view data, bool isErr);

  pid_t pid_ = -1;
  std::thread reader_;
  LineHandler onLine_;
  std::atomic<long> lines_{0};
  std::array<std::atomic<long>, static_cast<int>(PeerEvent::kCount)> counts_{};
  std::atomic<std::int64_t> lastLineNs_{0};
  std::atomic<std::int64_t> establishedNs_{0};
  std::atomic<bool> ended_{false};
  mutable std::mutex errorMutex_;
  std::string lastError_;
};

}  // namespace bench
