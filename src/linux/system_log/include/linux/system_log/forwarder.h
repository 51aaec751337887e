// Hands records to the system's log from a worker thread of its own, so that the
// thread that reports them never waits on the log. The queue is bounded; what
// cannot go (a full queue during a burst, a log that refused) is counted and sent
// as one gap record, in its place, as soon as records can go again.
//
// The log may drop what comes faster than it allows (journald's rate limit), and
// the sender is not told. So the worker keeps to a budget of records, and when
// entries come faster than that, one record carries many of them. Each entry is
// numbered in the order it was reported, so that any loss the log did not report
// shows as a jump in the numbers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "linux/system_log/send_budget.h"
#include "linux/system_log/worker_clock.h"
#include "platform/system_log.h"

namespace linux_backend {

// A record's fields, each "NAME=value" with the value's bytes as they are.
using JournalFields = std::vector<std::string>;

// The worker thread's name, as ps, top and a debugger show it.
inline constexpr char kForwarderThreadName[] = "journal-send";

// One entry as it waits: its number in this run (from 1) and when it was reported.
struct WaitingEntry {
  platform::LogRecord record;
  std::uint64_t seq = 0;
  std::int64_t timeUs = 0;  // realtime, microseconds since the epoch
};

// What was missed: how many entries, the first one's number, and when the first
// and the last were reported.
struct ForwardGap {
  std::uint64_t missing = 0;
  std::uint64_t firstSeq = 0;
  std::int64_t fromUs = 0;
  std::int64_t untilUs = 0;
};

// One record made of the first entries waiting: its fields and how many it holds.
struct ComposedRecord {
  JournalFields fields;
  std::size_t entries = 0;
};

class Forwarder {
 public:
  struct Wiring {
    // Sends one record: 0 when it went, a negative errno when the log refused it.
    std::function<int(const JournalFields&)> send;
    // One record of the first entries waiting (never empty), as many as fit in one.
    std::function<ComposedRecord(std::span<const WaitingEntry>)> compose;
    // The fields of the record that tells of a gap.
    std::function<JournalFields(const ForwardGap&)> gapFields;
    // Realtime in microseconds, when a record is reported.
    std::function<std::int64_t()> now;
    // The first refusal (once), with its negative errno, on the worker thread;
    // never after the close began.
    std::function<void(int error)> refused;
    // The worker's waits: the budget's, the retries', the close's.
    std::shared_ptr<WorkerClock> clock = std::make_shared<SteadyWorkerClock>();
    std::size_t capacity = 16384;
    // At most `budget` records of entries in any `budgetWindow` (gap records are
    // apart), one entry a record while the window's entries are no more than
    // `singles`: see SendBudget. A record of many entries is composed from at
    // most `packMax` entries, and that many waiting are a record's worth.
    std::size_t budget = 5000;
    std::size_t singles = 2500;
    std::chrono::milliseconds budgetWindow{30000};
    std::size_t packMax = 256;
    // While the log refuses, it is tried again this often, only while records wait.
    std::chrono::milliseconds retryEvery{3000};
    // At the close, what is queued may go for this long at most; what is left
    // then is told as one gap.
    std::chrono::milliseconds closeWithin{1000};
  };

  explicit Forwarder(Wiring wiring);
  // Ends the worker: what is queued goes within closeWithin; a worker held up
  // in the log beyond that is left to end by itself.
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Queues one entry and returns at once.
  void Report(platform::LogRecord record);

 private:
  using TimePoint = WorkerClock::TimePoint;
  struct Item {
    WaitingEntry entry;  // unused for a gap
    ForwardGap gap;
    bool IsGap() const { return gap.missing != 0; }
  };
  struct State {
    explicit State(Wiring w);
    Wiring wiring;
    WorkerClock& clock;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<Item> queue;
    std::uint64_t lastSeq = 0;
    bool closing = false;
    TimePoint closeBy;  // set when the close begins
    bool finished = false;
    bool refusing = false;
    bool told = false;
    TimePoint retryAt;
    SendBudget budget;
    // Entries one record may take: halved for the next try when the log refuses
    // a record of many as too large.
    std::size_t packLimit;
  };
  // What goes in one send: a gap, or entries and their record.
  struct Outgoing {
    ForwardGap gap;
    std::vector<WaitingEntry> entries;
    JournalFields fields;
    bool closing = false;  // taken after the close began
  };
  static void Run(const std::shared_ptr<State>& state);
  // Under the lock: what goes next, or false when nothing may go before `until`.
  static bool Take(State& s, TimePoint now, Outgoing& out, TimePoint& until);
  // Without the lock: the record of the entries taken; what did not fit goes back.
  static void Compose(State& s, Outgoing& out);
  // Under the lock, after the send: false when the worker is to end.
  static bool Settle(State& s, Outgoing& out, int result);
  static void TellLeftAsGap(State& s, std::unique_lock<std::mutex>& lock);
  static void PutBack(State& s, std::vector<WaitingEntry>& entries, std::size_t from);
  static void AddMissing(ForwardGap& gap, const ForwardGap& more);
  static ForwardGap GapOf(std::span<const WaitingEntry> entries);

  // Shared with the worker, which may outlive the object when the log holds it up.
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace linux_backend
