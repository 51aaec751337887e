// Entries to the Application event log under the source "shellwatch", while
// forwarding is on: a worker thread writes them, so the UI thread never waits for
// the log, and what could not be written is told by a FORWARD_GAP event once the
// log takes entries again. The close is bounded: a worker the log holds up is
// left to end by itself.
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

#include "platform/system_log.h"
#include "windows/win32.h"

namespace windows_backend {

inline constexpr wchar_t kEventSourceName[] = L"shellwatch";

// The event ID of an event code: one per code the shell names, SHCNE_OTHER
// (99) for any other. The IDs are the message table's (shellwatch_events.mc).
DWORD EventIdOf(std::int32_t code);
// The insertion strings of a record, always eight, in the message table's order:
// the message, the event's name, the title, the first item's name and path, the
// second's, and the value. Each is cut to the length ReportEventW takes.
std::vector<std::wstring> InsertionStrings(const platform::LogRecord& record);

// Where the worker writes: the event log, or what a caller puts in front of it.
// Its calls come from the worker's thread alone, and may never return.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Makes ready to write; false when refused. Called before the first entry and
  // again after a Report that failed; true at once when already ready.
  virtual bool Open() = 0;
  // False when the entry was not written.
  virtual bool Report(WORD type, DWORD eventId, const std::vector<std::wstring>& strings) = 0;
};

// The Application log through RegisterEventSourceW and ReportEventW. The source
// is registered when opened, on the thread that writes, and again after a
// failure, since the event log service may start after the program.
class ApplicationEventLog final : public EventSink {
 public:
  ApplicationEventLog() = default;
  ~ApplicationEventLog() override;
  ApplicationEventLog(const ApplicationEventLog&) = delete;
  ApplicationEventLog& operator=(const ApplicationEventLog&) = delete;

  bool Open() override;
  bool Report(WORD type, DWORD eventId, const std::vector<std::wstring>& strings) override;

 private:
  HANDLE source_ = nullptr;
};

class EventLogServices final : public platform::SystemLogServices {
 public:
  using Clock = std::chrono::steady_clock;
  struct Timing {
    // What the worker reads the time from.
    std::function<Clock::time_point()> now = Clock::now;
    // After the sink refused to open, it is asked again this often at most; the
    // entries between are counted in the gap.
    std::chrono::milliseconds retryEvery{3000};
    // At the close, what is queued may go for this long at most; what is left
    // then is told as one gap.
    std::chrono::milliseconds closeWithin{1000};
  };
  // Records waiting for the worker at most; one more is counted as lost.
  static constexpr std::size_t kQueueCapacity = 1024;

  explicit EventLogServices(std::unique_ptr<EventSink> sink);
  EventLogServices(std::unique_ptr<EventSink> sink, Timing timing);
  // Writes what is waiting within closeWithin, then stops the worker; a worker
  // held up in the log beyond that is left to end by itself.
  ~EventLogServices() override;
  EventLogServices(const EventLogServices&) = delete;
  EventLogServices& operator=(const EventLogServices&) = delete;

  void ReportEvent(const platform::LogRecord& record) override;

 private:
  struct Waiting {
    FILETIME handedOver;
    platform::LogRecord record;
  };
  // Records that could not go: how many, and when the first and last were handed over.
  struct Gap {
    std::uint64_t count = 0;
    FILETIME first{};
    FILETIME last{};
    void Add(const FILETIME& at);
    void Add(const Gap& other);
  };
  struct State {
    State(std::unique_ptr<EventSink> s, Timing t) : sink(std::move(s)), timing(std::move(t)) {}
    std::unique_ptr<EventSink> sink;
    const Timing timing;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<Waiting> queue;
    Gap dropped;  // full queue
    bool stop = false;
    Clock::time_point closeBy;  // set when the close begins
    bool finished = false;
    // The worker's own, outside the mutex: whether the sink is open, and when
    // it may be asked again after refusing.
    bool open = false;
    Clock::time_point retryAt{};
  };

  static void Work(const std::shared_ptr<State>& state);
  // Writes one event, opening the sink first when it is not; `anyway` asks it
  // to open even before retryAt. True when it went.
  static bool Write(State& s, WORD type, DWORD eventId, const std::vector<std::wstring>& strings,
                    bool anyway);
  // Writes the gap's event; true when it went (or there was none).
  static bool TellGap(State& s, Gap& gap, bool anyway);

  // Shared with the worker, which may outlive the object when the log holds it up.
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace windows_backend
