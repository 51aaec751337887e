// Hands records to the system's log from a worker thread of its own, so that the
// thread that reports them never waits on the log. The queue is bounded; what
// cannot go (a full queue during a burst, a log that refused) is counted and sent
// as one gap record, in its place, as soon as records can go again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linux_backend {

// A record's fields, each "NAME=value" with the value's bytes as they are.
using JournalFields = std::vector<std::string>;

// The worker thread's name, as ps, top and a debugger show it.
inline constexpr char kForwarderThreadName[] = "journal-send";

// What was missed: how many records, and when the first and the last were reported.
struct ForwardGap {
  std::uint64_t missing = 0;
  std::int64_t fromUs = 0;  // realtime, microseconds since the epoch
  std::int64_t untilUs = 0;
};

class Forwarder {
 public:
  struct Wiring {
    // Sends one record: 0 when it went, a negative errno when the log refused it.
    std::function<int(const JournalFields&)> send;
    // The fields of the record that tells of a gap.
    std::function<JournalFields(const ForwardGap&)> gapFields;
    // Realtime in microseconds, when a record is reported.
    std::function<std::int64_t()> now;
    // The first refusal (once), with its negative errno, on the worker thread;
    // never after the close began.
    std::function<void(int error)> refused;
    std::size_t capacity = 4096;
    // While the log refuses, it is tried again this often, only while records wait.
    std::chrono::milliseconds retryEvery{3000};
    // At the close, what is queued may go for this long at most.
    std::chrono::milliseconds closeWithin{1000};
  };

  explicit Forwarder(Wiring wiring);
  // Ends the worker: what is queued goes within closeWithin; a worker held up
  // in the log beyond that is left to end by itself.
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Queues one record and returns at once.
  void Report(JournalFields fields);

 private:
  struct Item {
    JournalFields fields;  // empty for a gap
    ForwardGap gap;
    std::int64_t timeUs = 0;  // when it was reported
    bool IsGap() const { return gap.missing != 0; }
  };
  struct State {
    explicit State(Wiring w) : wiring(std::move(w)) {}
    Wiring wiring;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<Item> queue;
    bool closing = false;
    std::chrono::steady_clock::time_point closeBy;  // set when the close begins
    bool finished = false;
    bool refusing = false;
    bool told = false;
    std::chrono::steady_clock::time_point retryAt;
  };
  static void Run(const std::shared_ptr<State>& state);
  static void AddMissing(ForwardGap& gap, const ForwardGap& more);

  // Shared with the worker, which may outlive the object when the log holds it up.
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace linux_backend
