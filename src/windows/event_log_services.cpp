#include "windows/event_log_services.h"

#include <array>
#include <cstdio>
#include <utility>

#include "shellwatch_events.h"
#include "windows/wide_text.h"

namespace windows_backend {
namespace {

// ReportEventW refuses a longer insertion string.
constexpr std::size_t kLongestString = 31839;

struct IdRow {
  std::int32_t code;
  DWORD id;
};

// The shell's own SHCNE_ macros: the seam's names would clash with them here.
constexpr std::int32_t Code(unsigned long value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

constexpr std::array<IdRow, 25> kIds{{
    {Code(SHCNE_RENAMEITEM), MSG_SHCNE_RENAMEITEM},
    {Code(SHCNE_CREATE), MSG_SHCNE_CREATE},
    {Code(SHCNE_DELETE), MSG_SHCNE_DELETE},
    {Code(SHCNE_MKDIR), MSG_SHCNE_MKDIR},
    {Code(SHCNE_RMDIR), MSG_SHCNE_RMDIR},
    {Code(SHCNE_MEDIAINSERTED), MSG_SHCNE_MEDIAINSERTED},
    {Code(SHCNE_MEDIAREMOVED), MSG_SHCNE_MEDIAREMOVED},
    {Code(SHCNE_DRIVEREMOVED), MSG_SHCNE_DRIVEREMOVED},
    {Code(SHCNE_DRIVEADD), MSG_SHCNE_DRIVEADD},
    {Code(SHCNE_NETSHARE), MSG_SHCNE_NETSHARE},
    {Code(SHCNE_NETUNSHARE), MSG_SHCNE_NETUNSHARE},
    {Code(SHCNE_ATTRIBUTES), MSG_SHCNE_ATTRIBUTES},
    {Code(SHCNE_UPDATEDIR), MSG_SHCNE_UPDATEDIR},
    {Code(SHCNE_UPDATEITEM), MSG_SHCNE_UPDATEITEM},
    {Code(SHCNE_SERVERDISCONNECT), MSG_SHCNE_SERVERDISCONNECT},
    {Code(SHCNE_UPDATEIMAGE), MSG_SHCNE_UPDATEIMAGE},
    {Code(SHCNE_DRIVEADDGUI), MSG_SHCNE_DRIVEADDGUI},
    {Code(SHCNE_RENAMEFOLDER), MSG_SHCNE_RENAMEFOLDER},
    {Code(SHCNE_FREESPACE), MSG_SHCNE_FREESPACE},
    {Code(SHCNE_EXTENDED_EVENT), MSG_SHCNE_EXTENDED_EVENT},
    {Code(SHCNE_ASSOCCHANGED), MSG_SHCNE_ASSOCCHANGED},
    {Code(SHCNE_INTERRUPT), MSG_SHCNE_INTERRUPT},
    {Code(SHCNE_DISKEVENTS), MSG_SHCNE_DISKEVENTS},
    {Code(SHCNE_GLOBALEVENTS), MSG_SHCNE_GLOBALEVENTS},
    {Code(SHCNE_ALLEVENTS), MSG_SHCNE_ALLEVENTS},
}};

std::wstring Cut(std::wstring text) {
  if (text.size() > kLongestString) {
    // Never half a surrogate pair at the cut.
    std::size_t size = kLongestString;
    if (text[size - 1] >= 0xD800 && text[size - 1] <= 0xDBFF) --size;
    text.resize(size);
  }
  return text;
}

FILETIME Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return now;
}

std::wstring UtcText(const FILETIME& at) {
  SYSTEMTIME utc{};
  FileTimeToSystemTime(&at, &utc);
  wchar_t text[32];
  std::swprintf(text, 32, L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", utc.wYear, utc.wMonth, utc.wDay,
                utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
  return text;
}

}  // namespace

DWORD EventIdOf(std::int32_t code) {
  for (const IdRow& row : kIds) {
    if (row.code == code) return row.id;
  }
  return MSG_SHCNE_OTHER;
}

std::vector<std::wstring> InsertionStrings(const platform::LogRecord& record) {
  std::vector<std::wstring> strings;
  strings.reserve(8);
  strings.push_back(Cut(Widen(record.message)));
  strings.push_back(Cut(Widen(record.eventName)));
  strings.push_back(Cut(Widen(record.title)));
  for (std::size_t i = 0; i < 2; ++i) {
    const bool there = i < record.items.size();
    // Names and paths as the shell gave them, unpaired surrogates included.
    strings.push_back(there ? Cut(WidenName(record.items[i].name)) : std::wstring());
    strings.push_back(there ? Cut(WidenName(record.items[i].path)) : std::wstring());
  }
  strings.push_back(Cut(Widen(record.value)));
  return strings;
}

ApplicationEventLog::~ApplicationEventLog() {
  if (source_ != nullptr) DeregisterEventSource(source_);
}

bool ApplicationEventLog::Open() {
  if (source_ == nullptr) source_ = RegisterEventSourceW(nullptr, kEventSourceName);
  return source_ != nullptr;
}

bool ApplicationEventLog::Report(WORD type, DWORD eventId,
                                 const std::vector<std::wstring>& strings) {
  if (source_ == nullptr) return false;
  std::vector<LPCWSTR> pointers;
  pointers.reserve(strings.size());
  for (const std::wstring& text : strings) pointers.push_back(text.c_str());
  if (ReportEventW(source_, type, 0, eventId, nullptr, static_cast<WORD>(pointers.size()), 0,
                   pointers.data(), nullptr)) {
    return true;
  }
  // A handle from before a restart of the event log service may stay refused.
  DeregisterEventSource(source_);
  source_ = nullptr;
  return false;
}

void EventLogServices::Gap::Add(const FILETIME& at) {
  if (count == 0 || CompareFileTime(&at, &first) < 0) first = at;
  if (count == 0 || CompareFileTime(&at, &last) > 0) last = at;
  ++count;
}

void EventLogServices::Gap::Add(const Gap& other) {
  if (other.count == 0) return;
  const std::uint64_t before = count;
  Add(other.first);
  Add(other.last);
  count = before + other.count;
}

EventLogServices::EventLogServices(std::unique_ptr<EventSink> sink)
    : EventLogServices(std::move(sink), Timing{}) {}

EventLogServices::EventLogServices(std::unique_ptr<EventSink> sink, Timing timing)
    : state_(std::make_shared<State>(std::move(sink), std::move(timing))),
      worker_([state = state_] { Work(state); }) {}

EventLogServices::~EventLogServices() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.stop = true;
  s.closeBy = s.timing.now() + s.timing.closeWithin;
  s.wake.notify_one();
  // A little beyond the worker's own bound: it ends by itself unless the log holds it.
  const bool ended = s.ended.wait_for(lock, s.timing.closeWithin + std::chrono::milliseconds(500),
                                      [&s] { return s.finished; });
  lock.unlock();
  if (ended) {
    worker_.join();
  } else {
    worker_.detach();  // it holds the state it needs
  }
}

void EventLogServices::ReportEvent(const platform::LogRecord& record) {
  // Copied before the lock, so that the worker is never held up by the copy.
  Waiting waiting{Now(), record};
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.queue.size() >= kQueueCapacity) {
      s.dropped.Add(waiting.handedOver);
      return;
    }
    s.queue.push_back(std::move(waiting));
  }
  s.wake.notify_one();
}

bool EventLogServices::Write(State& s, WORD type, DWORD eventId,
                             const std::vector<std::wstring>& strings, bool anyway) {
  if (!s.open) {
    // A refused registration is not asked again for every entry.
    const Clock::time_point now = s.timing.now();
    if (!anyway && now < s.retryAt) return false;
    s.open = s.sink->Open();
    if (!s.open) {
      s.retryAt = now + s.timing.retryEvery;
      return false;
    }
  }
  if (s.sink->Report(type, eventId, strings)) return true;
  // The sink let its source go; it is registered again at the next write.
  s.open = false;
  return false;
}

bool EventLogServices::TellGap(State& s, Gap& gap, bool anyway) {
  if (gap.count == 0) return true;
  const std::vector<std::wstring> strings{std::to_wstring(gap.count), UtcText(gap.first),
                                          UtcText(gap.last)};
  if (!Write(s, EVENTLOG_WARNING_TYPE, MSG_FORWARD_GAP, strings, anyway)) return false;
  gap = {};
  return true;
}

void EventLogServices::Work(const std::shared_ptr<State>& state) {
  State& s = *state;
  // What the log refused, and what the full queue turned away, told as one gap.
  Gap missing;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&s] { return s.stop || !s.queue.empty(); });
    missing.Add(s.dropped);
    s.dropped = {};
    if (s.queue.empty()) break;
    if (s.stop && s.timing.now() >= s.closeBy) {
      // Out of time: what is still waiting joins the gap.
      for (const Waiting& left : s.queue) missing.Add(left.handedOver);
      s.queue.clear();
      break;
    }
    Waiting next = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    // The gap goes before the next entry, so the log says what is missing where
    // it is missing.
    const bool went = TellGap(s, missing, false) &&
                      Write(s, EVENTLOG_INFORMATION_TYPE, EventIdOf(next.record.event),
                            InsertionStrings(next.record), false);
    if (!went) missing.Add(next.handedOver);
    lock.lock();
  }
  lock.unlock();
  // The last word gets one try, however recently the log refused.
  TellGap(s, missing, true);
  lock.lock();
  s.finished = true;
  s.ended.notify_all();
}

}  // namespace windows_backend
