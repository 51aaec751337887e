// Entries to the Application event log under the source "shellwatch", while
// forwarding is on: a worker thread writes them, so the UI thread never waits for
// the log, and what could not be written is told by a FORWARD_GAP event once the
// log takes entries again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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
class EventSink {
 public:
  virtual ~EventSink() = default;
  // False when the entry was not written.
  virtual bool Report(WORD type, DWORD eventId, const std::vector<std::wstring>& strings) = 0;
};

// The Application log through RegisterEventSourceW and ReportEventW. The source
// is registered at the first entry, on the thread that writes, and again after a
// failure, since the event log service may start after the program.
class ApplicationEventLog final : public EventSink {
 public:
  ApplicationEventLog() = default;
  ~ApplicationEventLog() override;
  ApplicationEventLog(const ApplicationEventLog&) = delete;
  ApplicationEventLog& operator=(const ApplicationEventLog&) = delete;

  bool Report(WORD type, DWORD eventId, const std::vector<std::wstring>& strings) override;

 private:
  HANDLE source_ = nullptr;
};

class EventLogServices final : public platform::SystemLogServices {
 public:
  // Records waiting for the worker at most; one more is counted as lost.
  static constexpr std::size_t kQueueCapacity = 1024;

  explicit EventLogServices(std::unique_ptr<EventSink> sink);
  // Writes what is still waiting, then stops the worker.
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

  void Work();
  // Writes the gap's event; true when it went (or there was none).
  bool TellGap(Gap& gap);

  std::unique_ptr<EventSink> sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Waiting> queue_;
  Gap dropped_;  // full queue, under mutex_
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace windows_backend
