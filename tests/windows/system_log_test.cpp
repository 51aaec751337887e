// Forwarding to the Application event log: the event IDs and the message table
// built into shellwatch.exe, the insertion strings, the worker and its gaps (a
// sink put in front of the log stands for it), the setting read from the
// registry, the switches, and the source's registration.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <regex>

#include "harness.h"
#include "shellwatch_events.h"
#include "windows/command_line.h"
#include "windows/event_log_services.h"
#include "windows/event_source.h"
#include "windows/system_log_setting.h"

namespace wine_test {
namespace {

using windows_backend::EventLogServices;
using windows_backend::EventSink;

// Windows' own SHCNE_ macros, as whole signed 32-bit codes.
constexpr std::int32_t Code(unsigned long value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Its full path, as the program finds itself.
std::wstring ShellwatchExe() {
  // Starts from the running test binary's own path. SHELLWATCH_EXE_FROM_TESTS is then joined to
  // that binary's folder.
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring program = module;
  // Keeps the folder with its trailing backslash. With no backslash, rfind gives npos, npos + 1
  // wraps to 0, and the relative name stands alone.
  program.resize(program.rfind(L'\\') + 1);
  program += Wide(SHELLWATCH_EXE_FROM_TESTS);
  wchar_t full[MAX_PATH] = {};
  // Folds the joined path into an absolute one, resolving any "." or ".." parts, so it can be
  // compared as text with what the program registers for itself.
  GetFullPathNameW(program.c_str(), MAX_PATH, full, nullptr);
  return full;
}

// Fixes eventName and title to "NAME" and "TITLE" so those two insertion strings are easy to
// recognise at their places in the expected vectors.
platform::LogRecord Record(std::int32_t event, std::string message,
                           std::vector<platform::LogRecord::Item> items = {},
                           std::string value = {}) {
  platform::LogRecord record;
  record.event = event;
  record.eventName = "NAME";
  record.title = "TITLE";
  record.message = std::move(message);
  record.items = std::move(items);
  record.value = std::move(value);
  return record;
}

// The text the message table of shellwatch.exe gives for an event ID with these
// insertion strings, as Event Viewer formats it.
std::optional<std::wstring> FormatFromProgram(DWORD id, const std::vector<std::wstring>& strings) {
  // As a data file only the resources are mapped and no code of the program runs; the message
  // table is read from it.
  const HMODULE program =
      LoadLibraryExW(ShellwatchExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (program == nullptr) return std::nullopt;
  // FORMAT_MESSAGE_ARGUMENT_ARRAY makes FormatMessageW read the va_list pointer as an array of
  // DWORD_PTR, so %1 is strings[0] and so on. The pointers point into the caller's vector, which
  // outlives the call.
  std::vector<DWORD_PTR> arguments;
  for (const std::wstring& text : strings)
    arguments.push_back(reinterpret_cast<DWORD_PTR>(text.c_str()));
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY,
      program, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, reinterpret_cast<va_list*>(arguments.data()));
  std::optional<std::wstring> text;
  // A length of 0 means FormatMessageW failed, for example with no entry for this ID in US
  // English. The length excludes the terminating null.
  if (length != 0) text = std::wstring(buffer, length);
  // FORMAT_MESSAGE_ALLOCATE_BUFFER allocates the text with LocalAlloc, so it is released with
  // LocalFree even when the length came back 0.
  if (buffer != nullptr) LocalFree(buffer);
  FreeLibrary(program);
  return text;
}

// Each code the shell names has its own event ID, any other code SHCNE_OTHER; and
// shellwatch.exe, the source's message file, has the text of each: what happened,
// the event's name, and the entry as the view shows it.
TEST(EventLogMessages, EachEventCodeHasItsIdAndItsTextInTheProgram) {
  // The last three rows each fall to 99: a bit the table does not list, two named bits together,
  // and zero.
  const struct {
    std::int32_t code;
    DWORD id;
    const wchar_t* sentence;
  } cases[] = {
      {Code(SHCNE_RENAMEITEM), 1, L"An item was renamed (SHCNE_RENAMEITEM)."},
      {Code(SHCNE_CREATE), 2, L"An item was created (SHCNE_CREATE)."},
      {Code(SHCNE_DELETE), 3, L"An item was deleted (SHCNE_DELETE)."},
      {Code(SHCNE_MKDIR), 4, L"A folder was created (SHCNE_MKDIR)."},
      {Code(SHCNE_RMDIR), 5, L"A folder was removed (SHCNE_RMDIR)."},
      {Code(SHCNE_MEDIAINSERTED), 6, L"Media was inserted into a drive (SHCNE_MEDIAINSERTED)."},
      {Code(SHCNE_MEDIAREMOVED), 7, L"Media was removed from a drive (SHCNE_MEDIAREMOVED)."},
      {Code(SHCNE_DRIVEREMOVED), 8, L"A drive was removed (SHCNE_DRIVEREMOVED)."},
      {Code(SHCNE_DRIVEADD), 9, L"A drive was added (SHCNE_DRIVEADD)."},
      {Code(SHCNE_NETSHARE), 10, L"A folder was shared on the network (SHCNE_NETSHARE)."},
      {Code(SHCNE_NETUNSHARE), 11,
       L"A folder is no longer shared on the network (SHCNE_NETUNSHARE)."},
      {Code(SHCNE_ATTRIBUTES), 12, L"The attributes of an item changed (SHCNE_ATTRIBUTES)."},
      {Code(SHCNE_UPDATEDIR), 13, L"The contents of a folder changed (SHCNE_UPDATEDIR)."},
      {Code(SHCNE_UPDATEITEM), 14, L"An item changed (SHCNE_UPDATEITEM)."},
      {Code(SHCNE_SERVERDISCONNECT), 15,
       L"The computer was disconnected from a server (SHCNE_SERVERDISCONNECT)."},
      {Code(SHCNE_UPDATEIMAGE), 16,
       L"An image in the system image list changed (SHCNE_UPDATEIMAGE)."},
      {Code(SHCNE_DRIVEADDGUI), 17,
       L"A drive was added through the shell's interface (SHCNE_DRIVEADDGUI)."},
      {Code(SHCNE_RENAMEFOLDER), 18, L"A folder was renamed (SHCNE_RENAMEFOLDER)."},
      {Code(SHCNE_FREESPACE), 19, L"The free space on a drive changed (SHCNE_FREESPACE)."},
      {Code(SHCNE_EXTENDED_EVENT), 27,
       L"The shell reported an extended event (SHCNE_EXTENDED_EVENT)."},
      {Code(SHCNE_ASSOCCHANGED), 28, L"A file type association changed (SHCNE_ASSOCCHANGED)."},
      {Code(SHCNE_INTERRUPT), 32,
       L"The shell reported an interrupt-level event (SHCNE_INTERRUPT)."},
      {Code(SHCNE_DISKEVENTS), 40,
       L"The shell reported all disk events at once (SHCNE_DISKEVENTS)."},
      {Code(SHCNE_GLOBALEVENTS), 41,
       L"The shell reported all global events at once (SHCNE_GLOBALEVENTS)."},
      {Code(SHCNE_ALLEVENTS), 42, L"The shell reported all events at once (SHCNE_ALLEVENTS)."},
      {0x00100000, 99, L"The shell reported an event this program has no name for (SHCNE_OTHER)."},
      {Code(SHCNE_CREATE | SHCNE_DELETE), 99,
       L"The shell reported an event this program has no name for (SHCNE_OTHER)."},
      {0, 99, L"The shell reported an event this program has no name for (SHCNE_OTHER)."},
  };
  // Eight strings, as InsertionStrings gives. Only the first shows in the expected text; its "%%"
  // and non-ASCII characters check that the inserted text comes out unchanged.
  const std::vector<std::wstring> strings{
      L"创建 C:\\a 100%% done", L"2", L"3", L"4", L"5", L"6", L"7", L"8"};
  for (const auto& c : cases) {
    // Names the failing code in the output, since one loop runs every row.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(windows_backend::EventIdOf(c.code), c.id);
    const std::optional<std::wstring> text = FormatFromProgram(c.id, strings);
    // GetLastError reports the last failing call inside FormatFromProgram, either loading the
    // program or FormatMessageW.
    ASSERT_TRUE(text.has_value()) << "no message " << c.id << ": " << GetLastError();
    // An insertion string is not read for inserts of its own.
    EXPECT_EQ(*text, std::wstring(c.sentence) + L"\r\n创建 C:\\a 100%% done");
  }
  // The gap message takes three strings: the count of missing entries, then the first and last
  // times, in ISO form with milliseconds.
  const std::optional<std::wstring> gap = FormatFromProgram(
      MSG_FORWARD_GAP, {L"12", L"2026-01-02T03:04:05.006Z", L"2026-01-02T03:04:07.000Z"});
  ASSERT_TRUE(gap.has_value());
  EXPECT_EQ(*gap,
            L"12 entries could not be written to the event log between 2026-01-02T03:04:05.006Z "
            L"and 2026-01-02T03:04:07.000Z (UTC) and are missing from it (FORWARD_GAP).");
  // Pins the gap's ID at 100, apart from the event IDs 1 to 42 and 99 above.
  EXPECT_EQ(MSG_FORWARD_GAP, 100u);
}

// The insertion strings are always eight, in the message table's order, so that
// a query finds a field at the same place whatever the event.
TEST(EventLogMessages, InsertionStringsKeepTheirPlaces) {
  const std::wstring lonely(1, static_cast<wchar_t>(0xD800));  // an unpaired surrogate
  const std::string lonelyWtf8 = "\xED\xA0\x80";
  // The expected values show the cut at 31839 UTF-16 units: this 40003-unit path keeps its first
  // 31839.
  const std::wstring longPath = L"C:\\" + std::wstring(40000, L'x');
  const std::wstring cutPath = longPath.substr(0, 31839);
  // 31838 units of 'y', then an emoji as a surrogate pair at units 31838 and 31839. A cut at 31839
  // would keep only its high half, so the whole pair goes and 31838 units remain.
  const std::wstring pairAtCut = std::wstring(31838, L'y') + L"\U0001F600";
  // Each row's eight places are: message, event name, title, first item's name and path, second
  // item's name and path, and value. Unused places stay empty strings.
  const struct {
    const char* what;
    platform::LogRecord record;
    std::vector<std::wstring> strings;
  } cases[] = {
      {"one item",
       Record(SHCNE_CREATE, "创建 C:\\r.txt", {{"r.txt", "C:\\r.txt"}}),
       {L"创建 C:\\r.txt", L"NAME", L"TITLE", L"r.txt", L"C:\\r.txt", L"", L"", L""}},
      {"a rename's two items, in order",
       Record(SHCNE_RENAMEITEM, "m", {{"a", "C:\\a"}, {"新", "C:\\新"}}),
       {L"m", L"NAME", L"TITLE", L"a", L"C:\\a", L"新", L"C:\\新", L""}},
      {"a value instead of items",
       Record(SHCNE_FREESPACE, "m A:\\", {}, "A:\\ C:\\"),
       {L"m A:\\", L"NAME", L"TITLE", L"", L"", L"", L"", L"A:\\ C:\\"}},
      {"an item without a name or path",
       Record(SHCNE_CREATE, "m", {{}}),
       {L"m", L"NAME", L"TITLE", L"", L"", L"", L"", L""}},
      {"an unpaired surrogate in a name stays as the shell gave it",
       Record(SHCNE_CREATE, "m", {{"a" + lonelyWtf8, "C:\\a" + lonelyWtf8}}),
       {L"m", L"NAME", L"TITLE", L"a" + lonely, L"C:\\a" + lonely, L"", L"", L""}},
      {"a path longer than ReportEventW takes is cut",
       Record(SHCNE_CREATE, "m", {{"x", Utf8(longPath)}}),
       {L"m", L"NAME", L"TITLE", L"x", cutPath, L"", L"", L""}},
      {"never half a surrogate pair at the cut",
       Record(SHCNE_CREATE, "m", {{"y", Utf8(pairAtCut)}}),
       {L"m", L"NAME", L"TITLE", L"y", pairAtCut.substr(0, 31838), L"", L"", L""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the whole vector, so a ninth string or a shifted place fails as well.
    EXPECT_EQ(windows_backend::InsertionStrings(c.record), c.strings);
  }
}

// What the worker handed to the log, with a hand to hold the worker inside a
// write or the source's registration, or to make either fail.
struct SinkState {
  // One call the worker made to Report, as the sink received it.
  struct Entry {
    WORD type;
    DWORD id;
    std::vector<std::wstring> strings;
  };

  // Waits for what the worker does; the deadline only ends a test that went wrong.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, done);
  }
  // The flag is changed under the mutex so a waiter cannot check its predicate between the change
  // and the notify. Notifying after the unlock wakes waiters that can then take the lock at once.
  void Set(bool& flag, bool value) {
    {
      std::lock_guard lock(mutex);
      flag = value;
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  // While true, Report blocks before recording anything. refusing makes Report return false and
  // store nothing.
  bool held = false;
  bool refusing = false;
  // The same pair for Open: registrationHeld blocks it, registrationRefused makes it return false.
  bool registrationHeld = false;
  bool registrationRefused = false;
  // The thread of the latest Report call, checked against the test's own thread.
  std::thread::id writer;
  // Counts every Report call, refused ones included. registrations counts every Open call.
  int attempts = 0;
  int registrations = 0;
  std::vector<Entry> entries;
  bool gone = false;  // the sink was destroyed
};

class StateSink final : public EventSink {
 public:
  explicit StateSink(SinkState& state) : state_(state) {}
  ~StateSink() override {
    // Told under the lock: a test that sees it may end, and the state with it.
    std::lock_guard lock(state_.mutex);
    state_.gone = true;
    state_.changed.notify_all();
  }
  // Counts and notifies before blocking, so a test can see that the worker is inside the
  // registration while it is held.
  bool Open() override {
    std::unique_lock lock(state_.mutex);
    ++state_.registrations;
    state_.changed.notify_all();
    // Waits on the same condition variable Set notifies, so clearing registrationHeld lets the
    // worker go.
    state_.changed.wait(lock, [this] { return !state_.registrationHeld; });
    return !state_.registrationRefused;
  }
  bool Report(WORD type, DWORD id, const std::vector<std::wstring>& strings) override {
    std::unique_lock lock(state_.mutex);
    ++state_.attempts;
    // Records the caller's thread and the attempt before any hold, so a test can wait for attempts
    // to reach a count while the worker is held.
    state_.writer = std::this_thread::get_id();
    state_.changed.notify_all();
    state_.changed.wait(lock, [this] { return !state_.held; });
    // A refused write leaves entries unchanged, so only attempts shows it happened.
    if (state_.refusing) return false;
    state_.entries.push_back({type, id, strings});
    state_.changed.notify_all();
    return true;
  }

 private:
  SinkState& state_;
};

// Checks one gap entry: a warning with ID MSG_FORWARD_GAP and exactly three strings: the count,
// then the start and end in UTC.
void ExpectGap(const SinkState::Entry& entry, const std::wstring& count) {
  EXPECT_EQ(entry.type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(entry.id, MSG_FORWARD_GAP);
  ASSERT_EQ(entry.strings.size(), 3u);
  EXPECT_EQ(entry.strings[0], count);
  const std::wregex utc(LR"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(entry.strings[1], utc)) << Utf8(entry.strings[1]);
  EXPECT_TRUE(std::regex_match(entry.strings[2], utc)) << Utf8(entry.strings[2]);
  // The fixed-width ISO form sorts as text in time order, so <= on the strings compares the two
  // instants.
  EXPECT_LE(entry.strings[1], entry.strings[2]) << "the gap ends before it starts";
}

// Three records go in, and the scope's end closes the log, which ends the worker and destroys the
// sink.
TEST(EventLogServices, WritesEachRecordInOrderFromAThreadOfItsOwn) {
  SinkState state;
  {
    EventLogServices log(std::make_unique<StateSink>(state));
    log.ReportEvent(Record(SHCNE_MKDIR, "one", {{"d", "C:\\d"}}));
    log.ReportEvent(Record(SHCNE_RENAMEFOLDER, "two", {{"d", "C:\\d"}, {"e", "C:\\e"}}));
    log.ReportEvent(Record(0x00100000, "three"));
    // Waits inside the scope so all three are written before the close; the reads after the scope
    // need no lock, as the worker has ended.
    ASSERT_TRUE(state.WaitFor([&] { return state.entries.size() == 3; }));
  }
  // Report ran on a thread other than the one calling ReportEvent.
  EXPECT_NE(state.writer, std::this_thread::get_id());
  const struct {
    DWORD id;
    const wchar_t* message;
  } expected[] = {
      {MSG_SHCNE_MKDIR, L"one"}, {MSG_SHCNE_RENAMEFOLDER, L"two"}, {MSG_SHCNE_OTHER, L"three"}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(state.entries[i].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(state.entries[i].id, expected[i].id);
    EXPECT_EQ(state.entries[i].strings.at(0), expected[i].message);
  }
}

// While the log does not answer, the UI thread still hands records over at once;
// those past a full queue are counted, and told before the next entry.
TEST(EventLogServices, AFullQueueTurnsRecordsAwayAndTellsHowMany) {
  SinkState state;
  // The worker's first write blocks in Report until held is cleared.
  state.held = true;
  EventLogServices log(std::make_unique<StateSink>(state));
  log.ReportEvent(Record(SHCNE_CREATE, "in the log's hands"));
  // Waiting until the first record is inside Report means it has left the queue. The next
  // kQueueCapacity records then fill the queue exactly, and only the three after them are turned
  // away.
  ASSERT_TRUE(state.WaitFor([&] { return state.attempts == 1; }));
  for (std::size_t i = 0; i < EventLogServices::kQueueCapacity; ++i) {
    log.ReportEvent(Record(SHCNE_DELETE, "waiting " + std::to_string(i)));
  }
  for (int i = 0; i < 3; ++i) log.ReportEvent(Record(SHCNE_MKDIR, "turned away"));
  // From here the worker writes: the held record, a gap of 3, then the queued records in order.
  // With a capacity of N, that is N + 4 calls and N + 2 entries.
  state.Set(state.held, false);
  ASSERT_TRUE(
      state.WaitFor([&] { return state.entries.size() == 2 + EventLogServices::kQueueCapacity; }));
  EXPECT_EQ(state.entries[0].id, MSG_SHCNE_CREATE);
  ExpectGap(state.entries[1], L"3");
  for (std::size_t i = 0; i < EventLogServices::kQueueCapacity; ++i) {
    EXPECT_EQ(state.entries[2 + i].strings.at(0), L"waiting " + std::to_wstring(i));
  }
}

// Records the log refused are told, with the time they were handed over, as soon
// as the log takes an entry again; at the end too, when nothing came after them.
TEST(EventLogServices, RecordsTheLogRefusedAreToldOnceItTakesEntriesAgain) {
  // Runs twice. Once a later record shows the gap, and once the close alone has to tell it.
  for (const bool another : {true, false}) {
    SCOPED_TRACE(another ? "another record comes" : "the program ends");
    SinkState state;
    state.refusing = true;
    {
      EventLogServices log(std::make_unique<StateSink>(state));
      for (int i = 0; i < 3; ++i) log.ReportEvent(Record(SHCNE_CREATE, "refused"));
      // All three refusals must have happened before refusing is cleared; otherwise a later record
      // could be written and the count would be lower.
      ASSERT_TRUE(state.WaitFor([&] { return state.attempts == 3; }));
      state.Set(state.refusing, false);
      if (another) {
        log.ReportEvent(Record(SHCNE_DELETE, "taken"));
        // Two entries: the gap of 3, then "taken".
        ASSERT_TRUE(state.WaitFor([&] { return state.entries.size() == 2; }));
      }
    }
    // Without another record, the gap is still written once, at the close, as the only entry.
    ASSERT_EQ(state.entries.size(), another ? 2u : 1u);
    ExpectGap(state.entries[0], L"3");
    if (another) {
      EXPECT_EQ(state.entries[1].strings.at(0), L"taken");
    }
  }
}

TEST(EventLogServices, WritesWhatIsWaitingBeforeItEnds) {
  SinkState state;
  // The five records wait behind a blocked first write.
  state.held = true;
  {
    EventLogServices log(std::make_unique<StateSink>(state));
    for (int i = 0; i < 5; ++i) log.ReportEvent(Record(SHCNE_CREATE, std::to_string(i)));
    // Clears the hold just before the close. The destructor must still write all five, not drop or
    // count them as a gap.
    state.Set(state.held, false);
  }
  ASSERT_EQ(state.entries.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state.entries[i].strings.at(0), std::to_wstring(i));
}

// What the log was told, one text each: an entry's message, or "gap N".
std::vector<std::wstring> Told(SinkState& state) {
  std::lock_guard lock(state.mutex);
  std::vector<std::wstring> told;
  for (const SinkState::Entry& entry : state.entries) {
    told.push_back(entry.id == MSG_FORWARD_GAP ? L"gap " + entry.strings.at(0)
                                               : entry.strings.at(0));
  }
  return told;
}

// Wherever the log holds the worker (registering the source, writing an entry,
// telling the last gap at the close), the close still ends. The worker, left to
// end by itself, keeps what it uses until then: let go, it writes what it held,
// tells what was still waiting as one gap, and only then is the sink destroyed.
TEST(EventLogServices, TheCloseEndsWhileTheLogHoldsTheWorker) {
  // Three records queued while the worker is held. Once the log lets go they are expected as one
  // "gap 3", not written.
  const auto behind = [](EventLogServices& log) {
    for (int i = 0; i < 3; ++i) log.ReportEvent(Record(SHCNE_DELETE, "behind"));
  };
  const struct {
    const char* what;
    // Brings the worker into the log's hands.
    std::function<void(SinkState&, EventLogServices&)> hold;
    std::vector<std::wstring> told;  // once the log lets go
  } cases[] = {
      {"registering the source",
       [&](SinkState& state, EventLogServices& log) {
         // Holds Open before the first record, so the worker stops inside the registration that
         // record leads to.
         state.Set(state.registrationHeld, true);
         log.ReportEvent(Record(SHCNE_CREATE, "held"));
         ASSERT_TRUE(state.WaitFor([&] { return state.registrations == 1; }));
         behind(log);
       },
       {L"held", L"gap 3"}},
      {"writing an entry",
       [&](SinkState& state, EventLogServices& log) {
         // A first write goes through, so the sink is already open when the second write is held.
         log.ReportEvent(Record(SHCNE_CREATE, "first"));
         ASSERT_TRUE(state.WaitFor([&] { return state.entries.size() == 1; }));
         state.Set(state.held, true);
         log.ReportEvent(Record(SHCNE_CREATE, "held"));
         ASSERT_TRUE(state.WaitFor([&] { return state.attempts == 2; }));
         behind(log);
       },
       {L"first", L"held", L"gap 3"}},
      {"telling the last gap",
       [](SinkState& state, EventLogServices& log) {
         state.Set(state.refusing, true);
         for (int i = 0; i < 2; ++i) log.ReportEvent(Record(SHCNE_CREATE, "refused"));
         ASSERT_TRUE(state.WaitFor([&] { return state.attempts == 2; }));
         // Sets both flags under one lock so no Report call sees refusing cleared without held
         // set. The worker's write of the final gap at the close then blocks in Report. No notify
         // is needed, since nothing waits on these flags at this point.
         std::lock_guard lock(state.mutex);
         state.refusing = false;
         state.held = true;
       },
       {L"gap 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both the state and the log are on the heap, so the state can be released instead of freed if
    // the worker outlives the case.
    auto state = std::make_unique<SinkState>();
    auto log = std::make_unique<EventLogServices>(std::make_unique<StateSink>(*state));
    c.hold(*state, *log);
    // Closes on another thread, so a close that waited on the held sink would stall only that
    // thread and the timeout below would catch it.
    auto closing = std::async(std::launch::async, [&log] { log.reset(); });
    EXPECT_TRUE(closing.wait_for(30s) == std::future_status::ready)
        << "the close waited for the log";
    // The sink must still exist, because the worker is inside it.
    EXPECT_FALSE(state->gone) << "the sink was destroyed under the worker";
    {
      // Clears both holds together, whichever one this case used, then wakes the worker.
      std::lock_guard lock(state->mutex);
      state->held = false;
      state->registrationHeld = false;
    }
    state->changed.notify_all();
    // Joins the close thread; the close already returned above unless it timed out.
    closing.get();
    // The worker destroys the sink last, so once gone is true its writes are done and the result
    // can be read.
    if (!state->WaitFor([&] { return state->gone; })) {
      ADD_FAILURE() << "the worker did not end once the log let go";
      state.release();  // still the worker's
      continue;
    }
    // For example, in "writing an entry": first, held, then the three queued records as gap 3.
    EXPECT_EQ(Told(*state), c.told);
  }
}

// The worker's clock, moved by the test alone.
class DrivenClock {
 public:
  // Both Now and Advance lock, because the worker reads the time while the test moves it.
  EventLogServices::Clock::time_point Now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void Advance(EventLogServices::Clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  std::mutex mutex_;
  // Starts one hour past the clock's epoch and moves only through Advance.
  EventLogServices::Clock::time_point now_{std::chrono::hours(1)};
};

// A refused registration is asked again once retryEvery has passed, not for each
// entry; once it is accepted, the entries between are told as one gap before the
// next ones go. Which entries the worker meets before or after a move of the
// clock is its own affair: each is written or counted, once.
TEST(EventLogServices, ARefusedRegistrationIsAskedAgainAfterAWhileNotForEachEntry) {
  SinkState state;
  state.registrationRefused = true;
  DrivenClock clock;
  EventLogServices::Timing timing;
  timing.now = [&clock] { return clock.Now(); };
  // Uses the default retry interval, so the test follows whatever Timing sets.
  const auto every = timing.retryEvery;
  EventLogServices log(std::make_unique<StateSink>(state), timing);
  int reported = 0;
  const auto burst = [&](int count) {
    for (int i = 0; i < count; ++i) {
      log.ReportEvent(Record(SHCNE_CREATE, "entry " + std::to_string(reported++)));
    }
  };

  // The first records bring the first Open, which is refused.
  burst(300);
  ASSERT_TRUE(state.WaitFor([&] { return state.registrations >= 1; }));
  // One millisecond short of retryEvery: the 300 records after this must not bring a second Open.
  clock.Advance(every - 1ms);
  burst(300);
  // Now exactly retryEvery has passed, so the next records bring the second Open, still refused.
  clock.Advance(1ms);
  burst(300);
  ASSERT_TRUE(state.WaitFor([&] { return state.registrations >= 2; }));
  // Accepts before moving the clock, so the third Open, due only after the advance, succeeds.
  state.Set(state.registrationRefused, false);
  clock.Advance(every);
  burst(1);
  const std::wstring last = L"entry " + std::to_wstring(reported - 1);
  ASSERT_TRUE(state.WaitFor(
      [&] { return !state.entries.empty() && state.entries.back().strings.at(0) == last; }));

  std::lock_guard lock(state.mutex);
  // Three Opens over 901 records show the asking follows the clock and not the entries.
  EXPECT_EQ(state.registrations, 3);
  // Minus the gap at the front. For example, if only the last record were written, that would be 1
  // written and 900 counted, giving "gap 900" and then "entry 900".
  const std::size_t written = state.entries.size() - 1;
  ASSERT_LE(written, static_cast<std::size_t>(reported));
  const std::size_t counted = reported - written;
  ExpectGap(state.entries[0], std::to_wstring(counted));
  for (std::size_t i = 0; i < written; ++i) {
    EXPECT_EQ(state.entries[1 + i].strings.at(0), L"entry " + std::to_wstring(counted + i));
  }
  // Report is called only for what reaches the log, so a refused registration led to no write
  // attempts.
  EXPECT_EQ(state.attempts, static_cast<int>(state.entries.size())) << "a write while refused";
}

// The program as it starts with forwarding on: a real shell change reaches the
// log as its record.
TEST(EventLogServices, TheRunningFormForwardsARealShellChange) {
  SinkState state;
  EventLogServices log(std::make_unique<StateSink>(state));
  windows_backend::Application::Options options;
  options.systemLog = &log;
  // The form sends its records to this log through options.systemLog.
  RunningForm form(options);
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  wchar_t longTemp[MAX_PATH] = {};
  // GetTempPathW may give a short 8.3 form. The long form is what the record is expected to carry.
  GetLongPathNameW(temp, longTemp, MAX_PATH);
  const std::wstring path =
      std::wstring(longTemp) + L"shellwatch-日志-" + std::to_wstring(GetCurrentProcessId());
  // SHCNF_FLUSH makes the call return only after the notification is delivered.
  SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), nullptr);
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard lock(state.mutex);
    return !state.entries.empty();
  }));
  // Closes the form before the checks, so no further entry arrives while the count is checked.
  form.Close();
  std::lock_guard lock(state.mutex);
  ASSERT_EQ(state.entries.size(), 1u);
  const SinkState::Entry& entry = state.entries[0];
  EXPECT_EQ(entry.id, MSG_SHCNE_MKDIR);
  ASSERT_EQ(entry.strings.size(), 8u);
  EXPECT_EQ(entry.strings[1], L"SHCNE_MKDIR");
  // The form's title for this event. The message is that title, a space and the path.
  EXPECT_EQ(entry.strings[2], L"建立目录");
  EXPECT_EQ(entry.strings[0], L"建立目录 " + path);
  // The item's name is the path after its last backslash.
  EXPECT_EQ(entry.strings[3], path.substr(path.rfind(L'\\') + 1));
  EXPECT_EQ(entry.strings[4], path);
}

// The real event log: Wine takes the entry (with WINEDEBUG=+eventlog it prints
// its strings), whether or not the source is registered.
TEST(WineEventLog, ApplicationEventLogWritesAnEntry) {
  // Writes through the real Application log rather than a sink, so the test sees the message-table
  // ID and insertion strings that real entries carry.
  windows_backend::ApplicationEventLog log;
  ASSERT_TRUE(log.Open());
  EXPECT_TRUE(log.Report(
      EVENTLOG_INFORMATION_TYPE, MSG_SHCNE_CREATE,
      windows_backend::InsertionStrings(Record(SHCNE_CREATE, "shellwatch-wine-trace C:\\report.txt",
                                               {{"report.txt", "C:\\report.txt"}}))));
}

// A scratch key of this process stands for HKEY_CURRENT_USER and one for
// HKEY_LOCAL_MACHINE while the object lives (RegOverridePredefKey), so that tests
// running side by side never meet in the registry.
class ScratchRegistry {
 public:
  // The process ID and tick count give each object its own root, so two tests never share keys.
  ScratchRegistry() {
    root_ = L"Software\\shellwatch-tests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    // Both scratch keys are made under the real HKEY_CURRENT_USER before any override, since after
    // the override that handle would mean the scratch key itself.
    RegCreateKeyExW(HKEY_CURRENT_USER, (root_ + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &user_, nullptr);
    RegCreateKeyExW(HKEY_CURRENT_USER, (root_ + L"\\machine").c_str(), 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &machine_, nullptr);
    // The && stops at the first failure. Tests assert on overridden() so they never write to the
    // real keys.
    overridden_ = user_ != nullptr && machine_ != nullptr &&
                  RegOverridePredefKey(HKEY_CURRENT_USER, user_) == ERROR_SUCCESS &&
                  RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_) == ERROR_SUCCESS;
  }
  ~ScratchRegistry() {
    // The overrides are undone first, so the tree below is deleted from the real
    // HKEY_CURRENT_USER, where root_ was made.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (user_ != nullptr) RegCloseKey(user_);
    if (machine_ != nullptr) RegCloseKey(machine_);
    // Removes root_ and all keys under it. The parent "shellwatch-tests" key is left in place.
    RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str());
  }
  ScratchRegistry(const ScratchRegistry&) = delete;
  ScratchRegistry& operator=(const ScratchRegistry&) = delete;

  bool overridden() const { return overridden_; }

 private:
  std::wstring root_;
  HKEY user_ = nullptr;
  HKEY machine_ = nullptr;
  bool overridden_ = false;
};

struct RegValue {
  DWORD type;
  std::vector<BYTE> data;
};

RegValue Dword(DWORD value) {
  // Four bytes in host order, as REG_DWORD stores them on Windows.
  RegValue v{REG_DWORD, std::vector<BYTE>(4)};
  std::memcpy(v.data.data(), &value, 4);
  return v;
}

RegValue Text(const std::wstring& text, DWORD type = REG_SZ) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // The size counts the terminating null, so "1" is stored as 4 bytes.
  return {type, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

void Write(HKEY root, const wchar_t* subkey, const std::optional<RegValue>& value) {
  // An absent value stays absent, which is how a case says "not set".
  if (!value) return;
  HKEY key = nullptr;
  // ASSERT in a void helper returns from this helper only; the failure is still recorded for the
  // test.
  ASSERT_EQ(RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, windows_backend::kSystemLogValue, 0, value->type,
                           value->data.data(), static_cast<DWORD>(value->data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The policy wins; a switch for one run wins over the user's setting; the user's
// setting over the default, off. A value that is not a REG_DWORD of 0 or 1 is
// left out and told once, naming its key and what was expected.
TEST(SystemLogSetting, PolicyOverSwitchOverUserOverOff) {
  const std::string user = "HKEY_CURRENT_USER\\Software\\shellwatch\\SystemLog value Forward: ";
  const std::string policy =
      "HKEY_LOCAL_MACHINE\\Software\\Policies\\shellwatch\\SystemLog value Forward: ";
  // Each complaint gives the key and value, then what was found, then this sentence. What was
  // found is the type name, or the decimal value of a REG_DWORD, or the byte count of a REG_DWORD
  // that is not 4 bytes long.
  const std::string expected = "expected a REG_DWORD of 0 or 1; it is left out.";
  const RegValue qword{REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}};
  const RegValue oneByte{REG_BINARY, {1}};
  const RegValue bigEndian{REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}};
  const RegValue empty{REG_DWORD, {}};
  // Five bytes under REG_DWORD, reported by its size and not by its value.
  const RegValue wide{REG_DWORD, {1, 0, 0, 0, 0}};
  const struct {
    const char* what;
    std::optional<RegValue> user, policy;
    std::optional<bool> commandLine;
    bool forward;
    std::vector<std::string> complaints;
  } cases[] = {
      {"nothing set: off", {}, {}, {}, false, {}},
      {"the user's 1", Dword(1), {}, {}, true, {}},
      {"the user's 0", Dword(0), {}, {}, false, {}},
      {"--system-log alone", {}, {}, true, true, {}},
      {"--system-log over the user's 0", Dword(0), {}, true, true, {}},
      {"--no-system-log over the user's 1", Dword(1), {}, false, false, {}},
      {"the policy's 0 over the user's 1", Dword(1), Dword(0), {}, false, {}},
      {"the policy's 1 over the user's 0", Dword(0), Dword(1), {}, true, {}},
      {"the policy's 0 over --system-log", {}, Dword(0), true, false, {}},
      {"the policy's 1 over --no-system-log", Dword(0), Dword(1), false, true, {}},
      {"the user's text", Text(L"1"), {}, {}, false, {user + "REG_SZ, " + expected}},
      {"the user's expandable text",
       Text(L"1", REG_EXPAND_SZ),
       {},
       {},
       false,
       {user + "REG_EXPAND_SZ, " + expected}},
      {"the user's 2", Dword(2), {}, {}, false, {user + "2, " + expected}},
      {"the user's 0xFFFFFFFF with --system-log",
       Dword(0xFFFFFFFF),
       {},
       true,
       true,
       {user + "4294967295, " + expected}},
      {"the user's QWORD", qword, {}, {}, false, {user + "REG_QWORD, " + expected}},
      {"the user's single byte", oneByte, {}, {}, false, {user + "REG_BINARY, " + expected}},
      {"the user's empty DWORD",
       empty,
       {},
       {},
       false,
       {user + "REG_DWORD of 0 bytes, " + expected}},
      {"the user's DWORD of five bytes",
       wide,
       {},
       {},
       false,
       {user + "REG_DWORD of 5 bytes, " + expected}},
      {"the user's big-endian DWORD",
       bigEndian,
       {},
       {},
       false,
       {user + "REG_DWORD_BIG_ENDIAN, " + expected}},
      {"a bad policy is left out: the user's 1 holds",
       Dword(1),
       Text(L"0"),
       {},
       true,
       {policy + "REG_SZ, " + expected}},
      {"a bad policy is left out: the switch holds",
       {},
       Dword(7),
       false,
       false,
       {policy + "7, " + expected}},
      {"both bad: off, each told",
       Dword(3),
       Text(L"yes"),
       {},
       false,
       {policy + "REG_SZ, " + expected, user + "3, " + expected}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh scratch registry for each case, so no value carries over from one case to the next.
    ScratchRegistry registry;
    ASSERT_TRUE(registry.overridden());
    Write(HKEY_CURRENT_USER, windows_backend::kSystemLogUserKey, c.user);
    Write(HKEY_LOCAL_MACHINE, windows_backend::kSystemLogPolicyKey, c.policy);
    // The switch is passed as an optional: empty means neither --system-log nor --no-system-log
    // was given.
    const windows_backend::SystemLogSetting setting =
        windows_backend::ReadSystemLogSetting(c.commandLine);
    EXPECT_EQ(setting.forward, c.forward);
    EXPECT_EQ(setting.complaints, c.complaints);
  }
}

// The key exists but has no value, which counts as "not set" rather than as a bad value.
TEST(SystemLogSetting, AKeyWithoutTheValueIsNoComplaint) {
  ScratchRegistry registry;
  ASSERT_TRUE(registry.overridden());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, windows_backend::kSystemLogUserKey, 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const windows_backend::SystemLogSetting setting = windows_backend::ReadSystemLogSetting({});
  EXPECT_FALSE(setting.forward);
  EXPECT_TRUE(setting.complaints.empty());
}

TEST(CommandLine, SwitchesAndWhatGoesTogether) {
  using Action = windows_backend::CommandLine::Action;
  const struct {
    std::vector<std::wstring> arguments;
    Action action;
    std::optional<bool> systemLog;
    std::string error;
  } cases[] = {
      {{}, Action::kRun, {}, ""},
      {{L"--system-log"}, Action::kRun, true, ""},
      {{L"--no-system-log"}, Action::kRun, false, ""},
      {{L"--help"}, Action::kHelp, {}, ""},
      {{L"-h"}, Action::kHelp, {}, ""},
      {{L"/?"}, Action::kHelp, {}, ""},
      {{L"--version"}, Action::kVersion, {}, ""},
      {{L"--register-event-source"}, Action::kRegisterEventSource, {}, ""},
      {{L"--unregister-event-source"}, Action::kUnregisterEventSource, {}, ""},
      {{L"--system-log", L"--no-system-log"},
       Action::kError,
       {},
       "--system-log and --no-system-log together."},
      {{L"--system-log", L"--system-log"}, Action::kError, {}, "--system-log is given twice."},
      {{L"--help", L"--version"},
       Action::kError,
       {},
       "--help, --version, --register-event-source and --unregister-event-source each go alone."},
      {{L"--register-event-source", L"--system-log"},
       Action::kError,
       {},
       "--system-log and --no-system-log only go with opening the window."},
      {{L"--syslog"}, Action::kError, {}, "Unknown switch: --syslog"},
      {{L"日志"}, Action::kError, {}, "Unknown switch: 日志"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.empty() ? "accepted" : c.error);
    const windows_backend::CommandLine line = windows_backend::ParseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action);
    // In an error case systemLog is not compared, since it is left unchecked then.
    if (c.action != Action::kError) {
      EXPECT_EQ(line.systemLog, c.systemLog);
    }
    EXPECT_EQ(line.error, c.error);
  }
}

std::optional<std::wstring> ReadText(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                     DWORD& type) {
  // The size leaves one wchar_t of the zeroed buffer unused, so the text ends in a null even if
  // the stored data lacks one.
  wchar_t data[1024] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  // RRF_NOEXPAND returns a REG_EXPAND_SZ as written, so both its text and its type are seen as
  // stored. RRF_RT_ANY lets the type be checked by the caller.
  if (RegGetValueW(root, subkey, name, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

std::optional<DWORD> ReadDword(HKEY root, const wchar_t* subkey, const wchar_t* name) {
  DWORD data = 0;
  DWORD size = sizeof data;
  // RRF_RT_REG_DWORD makes any other stored type fail, which gives nullopt here.
  if (RegGetValueW(root, subkey, name, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return data;
}

bool KeyExists(HKEY root, const wchar_t* subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void ExpectRegistered(const std::wstring& program) {
  DWORD type = 0;
  EXPECT_EQ(
      ReadText(HKEY_LOCAL_MACHINE, windows_backend::kEventSourceKey, L"EventMessageFile", type),
      program);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  // The source declares all three of error, warning and information.
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, windows_backend::kEventSourceKey, L"TypesSupported"),
            std::optional<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE |
                                 EVENTLOG_INFORMATION_TYPE));
}

TEST(EventSource, RegisterWritesTheKeyAndUnregisterRemovesIt) {
  ScratchRegistry registry;
  ASSERT_TRUE(registry.overridden());
  const std::wstring program = L"C:\\Program Files\\shellwatch\\shellwatch.exe";
  std::string error;
  ASSERT_TRUE(windows_backend::RegisterEventSourceKey(program, error)) << error;
  ExpectRegistered(program);
  // Again, from elsewhere: the key follows the program.
  ASSERT_TRUE(windows_backend::RegisterEventSourceKey(L"D:\\shellwatch.exe", error)) << error;
  ExpectRegistered(L"D:\\shellwatch.exe");
  ASSERT_TRUE(windows_backend::UnregisterEventSourceKey(error)) << error;
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, windows_backend::kEventSourceKey));
  // The Application key exists in the scratch registry only because registration created it, so
  // this shows that unregistering deletes only the source's key.
  EXPECT_TRUE(
      KeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"))
      << "only the source's own key goes";
  // A second unregister, with the key already gone, still returns true.
  EXPECT_TRUE(windows_backend::UnregisterEventSourceKey(error))
      << "a source not registered is no failure: " << error;
}

// The message box of another process: its text, once it shows; then OK.
struct ChildBox {
  DWORD process;
  HWND hwnd = nullptr;
};

// Stops EnumWindows at the first visible window of the child process with the dialog class
// "#32770", the class message boxes use. Returning FALSE ends the enumeration.
BOOL CALLBACK FindChildBox(HWND hwnd, LPARAM lParam) {
  auto& found = *reinterpret_cast<ChildBox*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  wchar_t className[16] = {};
  // Sixteen characters hold "#32770". A longer class name is cut and so does not match.
  GetClassNameW(hwnd, className, 16);
  if (process == found.process && std::wstring_view(className) == L"#32770" &&
      IsWindowVisible(hwnd)) {
    found.hwnd = hwnd;
    return FALSE;
  }
  return TRUE;
}

// EnumChildWindows visits every descendant of the box. The text of each Static control is appended
// with no separator, so callers search the result for a phrase.
BOOL CALLBACK CollectStaticText(HWND hwnd, LPARAM lParam) {
  wchar_t className[16] = {};
  GetClassNameW(hwnd, className, 16);
  if (_wcsicmp(className, L"Static") == 0) {
    wchar_t text[2048] = {};
    SendMessageW(hwnd, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text));
    *reinterpret_cast<std::wstring*>(lParam) += text;
  }
  return TRUE;
}

struct ProgramRun {
  // STILL_ACTIVE stays the exit code when the process never started, so such a run is never read
  // as exit code 0.
  DWORD exitCode = STILL_ACTIVE;
  std::wstring boxText;
};

// Runs shellwatch.exe with one switch, answers its message box, and waits for its end.
ProgramRun RunProgram(const std::wstring& argument) {
  const std::wstring program = ShellwatchExe();
  // The quotes keep a path with spaces as one argument. CreateProcessW may write into the command
  // line, hence the writable buffer.
  std::wstring commandLine = L"\"" + program + L"\" " + argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ProgramRun run;
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    ADD_FAILURE() << "could not start " << Utf8(program);
    return run;
  }
  // Only the process handle is needed, for the wait and the exit code.
  CloseHandle(process.hThread);
  ChildBox box{process.dwProcessId};
  EXPECT_TRUE(PumpUntil(
      [&] {
        EnumWindows(&FindChildBox, reinterpret_cast<LPARAM>(&box));
        return box.hwnd != nullptr;
      },
      20s))
      << "no message box";
  if (box.hwnd != nullptr) {
    EnumChildWindows(box.hwnd, &CollectStaticText, reinterpret_cast<LPARAM>(&run.boxText));
    // Posted rather than sent, so the test does not block on the other process. IDOK answers the
    // box as OK would.
    PostMessageW(box.hwnd, WM_COMMAND, IDOK, 0);
  }
  if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
    // A run that does not end within 20 seconds is ended with code 1, so the exit code read below
    // is 1.
    TerminateProcess(process.hProcess, 1);
    ADD_FAILURE() << "the program did not end";
  }
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hProcess);
  return run;
}

// The switches as an administrator gives them, on the machine's own registry
// (Wine's programs run as an administrator).
TEST(EventSource, TheProgramsSwitchesRegisterAndUnregisterTheSource) {
  const ProgramRun registered = RunProgram(L"--register-event-source");
  // The box text is printed on failure, as it tells why the program ended as it did.
  EXPECT_EQ(registered.exitCode, 0u) << Utf8(registered.boxText);
  EXPECT_NE(registered.boxText.find(L"is registered"), std::wstring::npos)
      << Utf8(registered.boxText);
  // The program registers its own full path, the same one ShellwatchExe gives.
  ExpectRegistered(ShellwatchExe());

  const ProgramRun unregistered = RunProgram(L"--unregister-event-source");
  EXPECT_EQ(unregistered.exitCode, 0u) << Utf8(unregistered.boxText);
  EXPECT_NE(unregistered.boxText.find(L"not registered now"), std::wstring::npos)
      << Utf8(unregistered.boxText);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, windows_backend::kEventSourceKey));

  // Gives two switches that cannot go together. The program must refuse with exit code 2 before
  // touching the registry.
  const ProgramRun refused = RunProgram(L"--register-event-source --no-system-log");
  EXPECT_EQ(refused.exitCode, 2u);
  EXPECT_NE(refused.boxText.find(L"only go with opening the window"), std::wstring::npos)
      << Utf8(refused.boxText);
  // The key was absent after the unregister above, so its absence here shows the refused run wrote
  // nothing.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, windows_backend::kEventSourceKey));
}

}  // namespace
}  // namespace wine_test
