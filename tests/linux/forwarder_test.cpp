// The journal's worker through its own seam: a fake journal that takes, refuses
// or holds each record, a realtime that counts (so every gap's times are known),
// and a steady clock that moves only when a step moves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux/system_log/forwarder.h"
#include "linux/system_log/journal_log.h"
#include "linux/system_log/send_budget.h"

namespace {

using linux_backend::Forwarder;
using linux_backend::ForwardGap;
using linux_backend::JournalFields;
using std::chrono::milliseconds;

// Moves when the test says. A waiter is woken by every move, under its own
// mutex, so a move made while it decides to wait is never lost.
class ManualClock : public linux_backend::WorkerClock {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 TimePoint until) override {
    const Waiter self{lock.mutex(), &wake};
    {
      std::lock_guard own(mutex_);
      if (now_ >= until) return;
      waiters_.push_back(self);
      changed_.notify_all();
    }
    wake.wait(lock);
    std::lock_guard own(mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), self));
  }
  void Advance(milliseconds by) {
    std::vector<Waiter> waiters;
    {
      std::lock_guard own(mutex_);
      now_ += by;
      waiters = waiters_;
    }
    for (const Waiter& waiter : waiters) {
      std::lock_guard theirs(*waiter.mutex);
      waiter.wake->notify_all();
    }
  }
  // Until `count` threads wait on it.
  bool AwaitWaiters(std::size_t count) {
    std::unique_lock own(mutex_);
    return changed_.wait_for(own, std::chrono::seconds(10),
                             [&] { return waiters_.size() >= count; });
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* wake;
    bool operator==(const Waiter&) const = default;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_{};
  std::vector<Waiter> waiters_;
};

// Outlives a worker left held in it at the close: the worker shares it.
struct FakeJournal {
  std::mutex mutex;
  std::condition_variable changed;
  bool refusing = false;
  bool holding = false;
  bool inSend = false;
  // Records of more entries than this are refused as too large (EINVAL).
  std::size_t largest = SIZE_MAX;
  int attempts = 0;
  int told = 0;
  // Each record's event, "[A B]" for one of many entries, or "GAP n from-until".
  std::vector<std::string> taken;
  // Every number is in exactly one record taken, in order: where the next begins.
  std::uint64_t nextSeq = 1;

  static std::string Value(const JournalFields& fields, const std::string& name) {
    for (const std::string& field : fields) {
      if (field.starts_with(name + "=")) return field.substr(name.size() + 1);
    }
    return {};
  }

  int Send(const JournalFields& fields) {
    std::unique_lock lock(mutex);
    ++attempts;
    inSend = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !holding; });
    inSend = false;
    changed.notify_all();
    if (refusing) return -ECONNREFUSED;
    const bool gap = Value(fields, "SHELLWATCH_EVENT") == "FORWARD_GAP";
    const std::string entries = Value(fields, "SHELLWATCH_ENTRIES");
    if (!gap && std::stoull(entries) > largest) return -EINVAL;
    EXPECT_EQ(Value(fields, "SHELLWATCH_SEQ"), std::to_string(nextSeq))
        << "record " << taken.size();
    nextSeq += std::stoull(gap ? Value(fields, "SHELLWATCH_MISSING") : entries);
    if (gap) {
      taken.push_back("GAP " + Value(fields, "SHELLWATCH_MISSING") + " " +
                      Value(fields, "SHELLWATCH_MISSING_FROM") + "-" +
                      Value(fields, "SHELLWATCH_MISSING_UNTIL"));
    } else if (entries == "1") {
      taken.push_back(Value(fields, "SHELLWATCH_EVENT"));
    } else {
      std::string message = Value(fields, "MESSAGE");
      std::replace(message.begin(), message.end(), '\n', ' ');
      taken.push_back("[" + message + "]");
    }
    return 0;
  }

  template <typename Done>
  bool Await(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return done(*this); });
  }
};

enum class Do {
  kReport,  // an entry whose event is the step's text
  kRefuse,  // the journal refuses from now on
  kAccept,  // the journal takes records again
  kHold,    // the next send waits until kRelease
  kRelease,
  kAwaitSend,      // until the worker waits inside a send
  kAwaitTold,      // until the first refusal was told
  kAwaitTaken,     // until the journal took the step's count of records
  kAwaitAttempts,  // until the step's count of sends was tried
  kAwaitWaiting,   // until the step's count of threads wait on the clock
  kAdvance,        // the clock moves on by the step's count of milliseconds
  kClose,          // the close begins, on a thread of its own; nothing is reported after it
  kAwaitClosed,    // until the close has returned
};

struct Step {
  Do what;
  std::string event = {};
  int count = 0;
};

struct Case {
  const char* name;
  std::size_t capacity;
  std::vector<Step> steps;
  std::vector<std::string> taken;  // after the close
  int told;
  int attempts;  // -1: any number (retries while records wait)
  // Records in any 400 ms, and the entries of a window that may each be a record.
  std::size_t budget = 1000;
  std::size_t largest = SIZE_MAX;
  std::size_t singles = 1000;
};

// ctest names the case by its name, not by its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string PrintCase(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class ForwarderCases : public testing::TestWithParam<Case> {};

// The realtime counts one per entry reported: the first entry came at 1. The
// budget's window is 400 ms, a retry 20 ms, the close's bound 300 ms (+500).
TEST_P(ForwarderCases, SendsInOrderAndCountsWhatCouldNotGo) {
  const Case& c = GetParam();
  auto journal = std::make_shared<FakeJournal>();
  journal->largest = c.largest;
  auto clock = std::make_shared<ManualClock>();
  auto realtime = std::make_shared<std::int64_t>(0);
  Forwarder::Wiring wiring;
  wiring.send = [journal](const JournalFields& fields) { return journal->Send(fields); };
  wiring.compose = [](std::span<const linux_backend::WaitingEntry> waiting) {
    return linux_backend::ComposeRecord(waiting, "run");
  };
  wiring.gapFields = [](const ForwardGap& gap) { return linux_backend::GapFieldsOf(gap, "run"); };
  wiring.now = [realtime] { return ++*realtime; };
  wiring.refused = [journal](int error) {
    std::lock_guard lock(journal->mutex);
    EXPECT_EQ(error, -ECONNREFUSED);
    ++journal->told;
    journal->changed.notify_all();
  };
  wiring.clock = clock;
  wiring.capacity = c.capacity;
  wiring.budget = c.budget;
  wiring.singles = c.singles;
  wiring.budgetWindow = milliseconds(400);
  wiring.retryEvery = milliseconds(20);
  wiring.closeWithin = milliseconds(300);
  auto forwarder = std::make_unique<Forwarder>(wiring);
  std::thread closer;

  auto set = [&journal](bool FakeJournal::*flag, bool value) {
    std::lock_guard lock(journal->mutex);
    (*journal).*flag = value;
    journal->changed.notify_all();
  };
  auto taken = [&journal](std::size_t count) {
    return journal->Await([count](FakeJournal& j) { return j.taken.size() >= count; });
  };
  for (const Step& step : c.steps) {
    switch (step.what) {
      case Do::kReport:
        forwarder->Report(platform::LogRecord{0, step.event, {}, step.event, {}, {}});
        break;
      case Do::kRefuse:
        set(&FakeJournal::refusing, true);
        break;
      case Do::kAccept:
        set(&FakeJournal::refusing, false);
        break;
      case Do::kHold:
        set(&FakeJournal::holding, true);
        break;
      case Do::kRelease:
        set(&FakeJournal::holding, false);
        break;
      case Do::kAwaitSend:
        ASSERT_TRUE(journal->Await([](FakeJournal& j) { return j.inSend; }));
        break;
      case Do::kAwaitTold:
        ASSERT_TRUE(journal->Await([](FakeJournal& j) { return j.told > 0; }));
        break;
      case Do::kAwaitTaken:
        ASSERT_TRUE(taken(step.count));
        break;
      case Do::kAwaitAttempts:
        ASSERT_TRUE(journal->Await([&step](FakeJournal& j) { return j.attempts >= step.count; }));
        break;
      case Do::kAwaitWaiting:
        ASSERT_TRUE(clock->AwaitWaiters(step.count));
        break;
      case Do::kAdvance:
        clock->Advance(milliseconds(step.count));
        break;
      case Do::kClose:
        closer = std::thread([&forwarder] { forwarder.reset(); });
        break;
      case Do::kAwaitClosed:
        closer.join();
        break;
    }
  }
  if (closer.joinable()) closer.join();
  // Every row's last steps leave nothing to wait for: the close drains at once.
  forwarder.reset();
  // A worker left held at the close sends what it holds once let go.
  set(&FakeJournal::holding, false);
  ASSERT_TRUE(journal->Await(
      [&c](FakeJournal& j) { return j.taken.size() >= c.taken.size() && !j.inSend; }));
  std::lock_guard lock(journal->mutex);
  EXPECT_EQ(journal->taken, c.taken);
  EXPECT_EQ(journal->told, c.told);
  if (c.attempts >= 0) {
    EXPECT_EQ(journal->attempts, c.attempts);
  }
}

const Case kCases[] = {
    {"AllGoInOrderAndTheCloseDrainsThem",
     8,
     {{Do::kReport, "A"}, {Do::kReport, "B"}, {Do::kReport, "C"}, {Do::kClose}, {Do::kAwaitClosed}},
     {"A", "B", "C"},
     0,
     3},
    // A held, B and C fill the queue of two, D and E are dropped: one gap in their
    // place, before F.
    {"BurstBeyondTheQueueLeavesOneGapInPlace",
     2,
     {{Do::kHold},
      {Do::kReport, "A"},
      {Do::kAwaitSend},
      {Do::kReport, "B"},
      {Do::kReport, "C"},
      {Do::kReport, "D"},
      {Do::kReport, "E"},
      {Do::kRelease},
      {Do::kAwaitTaken, {}, 4},
      {Do::kReport, "F"}},
     {"A", "B", "C", "GAP 2 4-5", "F"},
     0,
     5},
    // Two bursts with records between them are two gaps.
    {"TwoBurstsAreTwoGaps",
     1,
     {{Do::kHold},
      {Do::kReport, "A"},
      {Do::kAwaitSend},
      {Do::kReport, "B"},
      {Do::kReport, "C"},
      {Do::kRelease},
      {Do::kAwaitTaken, {}, 3},
      {Do::kHold},
      {Do::kReport, "D"},
      {Do::kAwaitSend},
      {Do::kReport, "E"},
      {Do::kReport, "F"},
      {Do::kReport, "G"},
      {Do::kRelease}},
     {"A", "B", "GAP 1 3-3", "D", "E", "GAP 2 6-7"},
     0,
     6},
    // Refused: A is missed and told; nothing is tried while nothing waits; B goes
    // after the gap once the journal takes records again.
    {"RefusedIsToldCountedAndNotedOnReturn",
     8,
     {{Do::kRefuse},
      {Do::kReport, "A"},
      {Do::kAwaitTold},
      {Do::kAccept},
      {Do::kReport, "B"},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 20},
      {Do::kAwaitTaken, {}, 2}},
     {"GAP 1 1-1", "B"},
     1,
     3},
    // Entries that come while it refuses wait; it is tried again every 20 ms while
    // they do, never sooner, and they go after the gap.
    {"RecordsWaitWhileRefusedAndGoAfterTheGap",
     8,
     {{Do::kRefuse},
      {Do::kReport, "A"},
      {Do::kAwaitTold},
      {Do::kReport, "B"},
      {Do::kReport, "C"},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 19},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 1},
      {Do::kAwaitAttempts, {}, 2},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAccept},
      {Do::kAdvance, {}, 20},
      {Do::kAwaitTaken, {}, 3}},
     {"GAP 1 1-1", "B", "C"},
     1,
     5},
    // Refused while the queue is full: the refused record's gap comes first, the
    // dropped one's after the records queued before it.
    {"RefusedAndDroppedEachKeepTheirPlace",
     2,
     {{Do::kRefuse},
      {Do::kHold},
      {Do::kReport, "A"},
      {Do::kAwaitSend},
      {Do::kReport, "B"},
      {Do::kReport, "C"},
      {Do::kReport, "D"},
      {Do::kRelease},
      {Do::kAwaitTold},
      {Do::kAccept},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 20},
      {Do::kAwaitTaken, {}, 4}},
     {"GAP 1 1-1", "B", "C", "GAP 1 4-4"},
     1,
     5},
    // Refused a second time: a second gap, but the user was told once.
    {"ToldOnceForEveryRefusal",
     8,
     {{Do::kRefuse},
      {Do::kReport, "A"},
      {Do::kAwaitTold},
      {Do::kAccept},
      {Do::kReport, "B"},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 20},
      {Do::kAwaitTaken, {}, 2},
      {Do::kRefuse},
      {Do::kReport, "C"},
      {Do::kAwaitAttempts, {}, 4},
      {Do::kAccept},
      {Do::kReport, "D"},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 20},
      {Do::kAwaitTaken, {}, 4}},
     {"GAP 1 1-1", "B", "GAP 1 3-3", "D"},
     1,
     6},
    // The close tries once more and is not held up by a journal that still refuses.
    {"CloseWhileRefusedTriesOnce",
     8,
     {{Do::kRefuse},
      {Do::kReport, "A"},
      {Do::kAwaitTold},
      {Do::kReport, "B"},
      {Do::kClose},
      {Do::kAwaitClosed}},
     {},
     1,
     2},
    // The close is not held up by a journal that holds the worker: it ends without
    // it, and the worker, let go past the close's time, tells what is left as a gap.
    {"CloseWhileHeldInTheJournalDoesNotWait",
     8,
     {{Do::kHold},
      {Do::kReport, "A"},
      {Do::kAwaitSend},
      {Do::kReport, "B"},
      {Do::kClose},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 800},
      {Do::kAwaitClosed}},
     {"A", "GAP 1 2-2"},
     0,
     2},
    // Refused after the close let the worker go: whoever would be told may be gone.
    {"RefusedAfterTheCloseTellsNobody",
     8,
     {{Do::kHold},
      {Do::kRefuse},
      {Do::kReport, "A"},
      {Do::kAwaitSend},
      {Do::kClose},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 800},
      {Do::kAwaitClosed}},
     {},
     0,
     1},
    // 4 records in any 400 ms (spaced 100 ms in a burst), and one entry a record
    // while the window holds no more than 3 entries. A, B and C go alone; D and E
    // are beyond: they go together, not before 100 ms; F waits for the window to
    // move past A, B and C, and goes alone again.
    {"ABurstGoesTogetherWithinTheBudget",
     16,
     {{Do::kReport, "A"},
      {Do::kAwaitTaken, {}, 1},
      {Do::kReport, "B"},
      {Do::kAwaitTaken, {}, 2},
      {Do::kHold},
      {Do::kReport, "C"},
      {Do::kAwaitSend},
      {Do::kReport, "D"},
      {Do::kReport, "E"},
      {Do::kRelease},
      {Do::kAwaitTaken, {}, 3},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 99},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 1},
      {Do::kAwaitTaken, {}, 4},
      {Do::kReport, "F"},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 300},
      {Do::kAwaitTaken, {}, 5}},
     {"A", "B", "C", "[D E]", "F"},
     0,
     5,
     4,
     SIZE_MAX,
     3},
    // The journal refuses a record of more than 2 entries as too large: the same
    // entries go again in records half the size, nothing missed, nobody told.
    {"ARecordTooLargeGoesAgainInSmallerOnes",
     16,
     {{Do::kHold},
      {Do::kReport, "A"},
      {Do::kAwaitSend},
      {Do::kReport, "B"},
      {Do::kReport, "C"},
      {Do::kReport, "D"},
      {Do::kReport, "E"},
      {Do::kReport, "F"},
      {Do::kRelease},
      {Do::kAwaitTaken, {}, 1},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 1},
      {Do::kAwaitTaken, {}, 2},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 1},
      {Do::kAwaitTaken, {}, 3},
      {Do::kAwaitWaiting, {}, 1},
      {Do::kAdvance, {}, 1},
      {Do::kAwaitTaken, {}, 4}},
     {"A", "[B C]", "D", "[E F]"},
     0,
     6,
     1000,
     2,
     1},
};

INSTANTIATE_TEST_SUITE_P(Table, ForwarderCases, testing::ValuesIn(kCases), PrintCase);

}  // namespace

namespace {

using linux_backend::SendBudget;

// The budget alone, over an hour of changes that come in bursts and lulls: no
// window ever holds more records than the budget, and every entry goes; in the
// bursts entries share records, in the lulls they do not.
TEST(SendBudget, NoWindowHoldsMoreThanTheBudgetAndEveryEntryGoes) {
  using TimePoint = SendBudget::TimePoint;
  constexpr std::size_t kRecords = 50;
  constexpr milliseconds kWindow{1000};
  SendBudget budget(kRecords, 20, kWindow, 16);
  std::vector<TimePoint> sent;
  std::size_t waiting = 0, arrived = 0, gone = 0, shared = 0, alone = 0;
  TimePoint now{};
  // Each millisecond what arrives (a burst, a trickle or nothing, in phases of
  // about 8 s), then whatever the budget allows goes at once; the last minute
  // brings nothing.
  for (int ms = 0; ms < 3660 * 1000; ++ms, now += milliseconds(1)) {
    const int phase = ms >= 3600 * 1000 ? 4 : (ms / 7919) % 5;
    const std::size_t burst = phase == 0   ? 1
                              : phase == 1 ? (ms % 97 == 0 ? 1 : 0)
                              : phase == 2 ? (ms % 10 == 0 ? 20 : 0)
                                           : 0;
    waiting += burst;
    arrived += burst;
    while (waiting > 0) {
      const SendBudget::Next next = budget.Decide(now, waiting);
      if (next.take == SendBudget::Take::kNothing) {
        ASSERT_GT(next.at, now);
        break;
      }
      const std::size_t n =
          next.take == SendBudget::Take::kOne ? 1 : std::min<std::size_t>(waiting, 64);
      (n > 1 ? shared : alone) += n;
      waiting -= n;
      gone += n;
      budget.Spent(now, n);
      sent.push_back(now);
    }
  }
  for (std::size_t i = kRecords; i < sent.size(); ++i) {
    ASSERT_GE(sent[i] - sent[i - kRecords], kWindow) << "record " << i;
  }
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(gone, arrived);
  EXPECT_GT(shared, 0u);
  EXPECT_GT(alone, 0u);
}

// Step by step, with 4 records in any 400 ms (100 ms apart in a burst), one
// entry a record while the window holds no more than 3, and 3 waiting a record's
// worth.
TEST(SendBudget, DecidesAsTheBudgetAllows) {
  using Take = SendBudget::Take;
  struct Row {
    int atMs;
    std::size_t waiting;
    Take take;
    int againAtMs;  // with Take::kNothing
  };
  const Row rows[] = {
      {0, 1, Take::kOne, 0},
      {0, 2, Take::kOne, 0},        // 1 sent and 2 waiting: 3 in the window
      {0, 2, Take::kNothing, 100},  // 2 sent and 2 waiting: a burst, 100 ms after the last
      {50, 2, Take::kNothing, 100},
      {100, 2, Take::kMany, 0},
      {100, 3, Take::kMany, 0},       // a record's worth goes at once
      {150, 1, Take::kNothing, 400},  // 4 records: until the first leaves the window
      {400, 1, Take::kMany, 0},       // the first two left; still 5 entries in the window
      {500, 1, Take::kOne, 0},        // the window holds 1 entry
  };
  SendBudget budget(4, 3, milliseconds(400), 3);
  const SendBudget::TimePoint start{};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "at " << row.atMs << " ms, " << row.waiting << " waiting");
    const SendBudget::Next next = budget.Decide(start + milliseconds(row.atMs), row.waiting);
    EXPECT_EQ(next.take, row.take);
    if (row.take == Take::kNothing) {
      EXPECT_EQ(next.at, start + milliseconds(row.againAtMs));
    } else {
      budget.Spent(start + milliseconds(row.atMs), row.take == Take::kOne ? 1 : row.waiting);
    }
  }
}

// A few changes now and then, however many over time, are one record each.
TEST(SendBudget, ChangesNowAndThenAreOneRecordEach) {
  SendBudget budget(10, 8, milliseconds(1000), 16);
  SendBudget::TimePoint now{};
  for (int i = 0; i < 1000; ++i, now += milliseconds(125)) {
    ASSERT_EQ(budget.Decide(now, 1).take, SendBudget::Take::kOne) << i;
    budget.Spent(now, 1);
  }
}

}  // namespace

namespace {

struct FieldsCase {
  const char* name;
  platform::LogRecord record;
  std::vector<std::string> shellwatchFields;  // after the four fixed ones
};

void PrintTo(const FieldsCase& c, std::ostream* out) { *out << c.name; }

class JournalFieldsCases : public testing::TestWithParam<FieldsCase> {};

// Each entry's fields: the fixed four, then the event, the title, each item's
// name and path as bytes, or the value; nothing for what the record has not.
TEST_P(JournalFieldsCases, FieldsAreTheRecordsBytes) {
  const FieldsCase& c = GetParam();
  std::vector<std::string> expected = {"MESSAGE=" + c.record.message,
                                       std::string("MESSAGE_ID=") + linux_backend::kChangeMessageId,
                                       "PRIORITY=6", "SYSLOG_IDENTIFIER=shellwatch"};
  expected.insert(expected.end(), c.shellwatchFields.begin(), c.shellwatchFields.end());
  EXPECT_EQ(linux_backend::JournalFieldsOf(c.record), expected);
}

platform::LogRecord MakeRecord(std::string eventName, std::string title, std::string message,
                               std::vector<platform::LogRecord::Item> items,
                               std::string value = {}) {
  platform::LogRecord record;
  record.eventName = std::move(eventName);
  record.title = std::move(title);
  record.message = std::move(message);
  record.items = std::move(items);
  record.value = std::move(value);
  return record;
}

const FieldsCase kFieldsCases[] = {
    {"OneItem",
     MakeRecord("SHCNE_CREATE", "创建", "创建 /h/a", {{"a", "/h/a"}}),
     {"SHELLWATCH_EVENT=SHCNE_CREATE", "SHELLWATCH_TITLE=创建", "SHELLWATCH_NAME=a",
      "SHELLWATCH_PATH=/h/a"}},
    {"RenameHasTheSecondItem",
     MakeRecord("SHCNE_RENAMEITEM", "重命名", "重命名 /h/a /h/b", {{"a", "/h/a"}, {"b", "/h/b"}}),
     {"SHELLWATCH_EVENT=SHCNE_RENAMEITEM", "SHELLWATCH_TITLE=重命名", "SHELLWATCH_NAME=a",
      "SHELLWATCH_PATH=/h/a", "SHELLWATCH_NAME2=b", "SHELLWATCH_PATH2=/h/b"}},
    {"NamesAreBytesAsTheyAre",
     MakeRecord("SHCNE_CREATE", "创建", "创建 /h/a\\nb\\xFF", {{"a\nb\xff", "/h/a\nb\xff"}}),
     {"SHELLWATCH_EVENT=SHCNE_CREATE", "SHELLWATCH_TITLE=创建", "SHELLWATCH_NAME=a\nb\xff",
      "SHELLWATCH_PATH=/h/a\nb\xff"}},
    {"ValueInsteadOfItems",
     MakeRecord("SHCNE_FREESPACE", "磁盘空间改变", "磁盘空间改变 C:\\", {}, "C:\\"),
     {"SHELLWATCH_EVENT=SHCNE_FREESPACE", "SHELLWATCH_TITLE=磁盘空间改变",
      "SHELLWATCH_VALUE=C:\\"}},
    {"NeitherItemsNorValue",
     MakeRecord("0x00000000", "", "0x00000000", {}),
     {"SHELLWATCH_EVENT=0x00000000"}},
};

INSTANTIATE_TEST_SUITE_P(Table, JournalFieldsCases, testing::ValuesIn(kFieldsCases),
                         [](const testing::TestParamInfo<FieldsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

using linux_backend::ComposeRecord;
using linux_backend::WaitingEntry;

WaitingEntry Waiting(std::uint64_t seq, std::string event, std::string title,
                     std::vector<platform::LogRecord::Item> items, std::string value = {}) {
  std::string message = title;
  for (const auto& item : items) message += " " + item.path;
  if (!value.empty()) message += " " + value;
  return WaitingEntry{platform::LogRecord{0, std::move(event), std::move(title), std::move(message),
                                          std::move(items), std::move(value)},
                      seq, 1765700000000000 + static_cast<std::int64_t>(seq)};
}

// Many entries in one record: their lines in order in the message, the numbering,
// then for each entry the query fields it brings first (each value once in the
// record) and the entry whole; the names are only in the entries.
TEST(ComposeRecord, ManyEntriesAreOneRecordEachEntryWholeAndEachQueryValueOnce) {
  const std::vector<WaitingEntry> waiting = {
      Waiting(7, "SHCNE_CREATE", "创建", {{"a", "/h/a"}}),
      Waiting(8, "SHCNE_RENAMEITEM", "重命名", {{"a", "/h/a"}, {"b\nc", "/h/b\nc"}}),
      Waiting(9, "SHCNE_CREATE", "创建", {{"d", "/h/d"}}),
      Waiting(10, "SHCNE_FREESPACE", "", {}, "C:\\ D:\\"),
  };
  const linux_backend::ComposedRecord record = ComposeRecord(waiting, "r1");
  EXPECT_EQ(record.entries, 4u);
  const std::vector<std::string> expected = {
      "MESSAGE=创建 /h/a\n重命名 /h/a /h/b\nc\n创建 /h/d\n C:\\ D:\\",
      std::string("MESSAGE_ID=") + linux_backend::kChangeMessageId,
      "PRIORITY=6",
      "SYSLOG_IDENTIFIER=shellwatch",
      "SHELLWATCH_RUN=r1",
      "SHELLWATCH_SEQ=7",
      "SHELLWATCH_ENTRIES=4",
      "SHELLWATCH_EVENT=SHCNE_CREATE",
      "SHELLWATCH_TITLE=创建",
      "SHELLWATCH_PATH=/h/a",
      "SHELLWATCH_ENTRY=7 1765700000000007 SHCNE_CREATE 1 6:创建 1:a 4:/h/a 0:",
      "SHELLWATCH_EVENT=SHCNE_RENAMEITEM",
      "SHELLWATCH_TITLE=重命名",
      "SHELLWATCH_PATH2=/h/b\nc",
      "SHELLWATCH_ENTRY=8 1765700000000008 SHCNE_RENAMEITEM 2 9:重命名 1:a 4:/h/a 3:b\nc 6:/h/b\nc "
      "0:",
      "SHELLWATCH_PATH=/h/d",
      "SHELLWATCH_ENTRY=9 1765700000000009 SHCNE_CREATE 1 6:创建 1:d 4:/h/d 0:",
      "SHELLWATCH_EVENT=SHCNE_FREESPACE",
      "SHELLWATCH_VALUE=C:\\ D:\\",
      "SHELLWATCH_ENTRY=10 1765700000000010 SHCNE_FREESPACE 0 0: 7:C:\\ D:\\",
  };
  EXPECT_EQ(record.fields, expected);
  // One entry alone is its own record: its own fields, numbered, with its time.
  const linux_backend::ComposedRecord one = ComposeRecord({&waiting[2], 1}, "r1");
  EXPECT_EQ(one.entries, 1u);
  std::vector<std::string> own = linux_backend::JournalFieldsOf(waiting[2].record);
  own.insert(own.end(),
             {"SHELLWATCH_RUN=r1", "SHELLWATCH_SEQ=9", "SHELLWATCH_ENTRIES=1",
              "SHELLWATCH_TIME=1765700000000009",
              "SHELLWATCH_ENTRY=9 1765700000000009 SHCNE_CREATE 1 6:创建 1:d 4:/h/d 0:"});
  EXPECT_EQ(one.fields, own);
}

// The program that made a change: fields of its own with what the service said
// and nothing it did not, and the end of the entry's value; an entry without it
// reads as it always did (the rows above).
TEST(ComposeRecord, TheProgramThatMadeAChangeHasItsOwnFieldsAndEndsTheEntry) {
  using Known = platform::ChangeOrigin::Known;
  const struct {
    const char* what;
    platform::ChangeOrigin origin;
    std::vector<std::string> fields;
    const char* entryEnd;
  } rows[] = {
      {"running",
       {Known::kLive, 1234, 1000, "gedit", "/usr/bin/gedit"},
       {"SHELLWATCH_PROCESS=live", "SHELLWATCH_PROCESS_PID=1234", "SHELLWATCH_PROCESS_COMM=gedit",
        "SHELLWATCH_PROCESS_EXE=/usr/bin/gedit", "SHELLWATCH_PROCESS_UID=1000"},
       " process live 1234 1000 5:gedit 14:/usr/bin/gedit"},
      {"another user's: no executable",
       {Known::kOtherUser, 1, 0, "systemd", ""},
       {"SHELLWATCH_PROCESS=other-user", "SHELLWATCH_PROCESS_PID=1",
        "SHELLWATCH_PROCESS_COMM=systemd", "SHELLWATCH_PROCESS_UID=0"},
       " process other-user 1 0 7:systemd 0:"},
      {"hidden: neither pid nor user",
       {Known::kHidden, 0, 0, "", ""},
       {"SHELLWATCH_PROCESS=hidden"},
       " process hidden 0 0 0: 0:"},
      {"the service went away",
       {Known::kNoLonger, 0, 0, "", ""},
       {"SHELLWATCH_PROCESS=no-longer"},
       " process no-longer 0 0 0: 0:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WaitingEntry entry = Waiting(3, "SHCNE_CREATE", "创建", {{"d", "/h/d"}});
    entry.record.origin = row.origin;
    const linux_backend::ComposedRecord record = ComposeRecord({&entry, 1}, "r1");
    std::vector<std::string> process;
    std::string value;
    for (const std::string& field : record.fields) {
      if (field.starts_with("SHELLWATCH_PROCESS")) process.push_back(field);
      if (field.starts_with("SHELLWATCH_ENTRY=")) value = field.substr(17);
    }
    EXPECT_EQ(process, row.fields);
    EXPECT_EQ(value, std::string("3 1765700000000003 SHCNE_CREATE 1 6:创建 1:d 4:/h/d 0:") +
                         row.entryEnd);
  }
  // In a record of many, each value once, as the other query fields.
  std::vector<WaitingEntry> waiting = {Waiting(4, "SHCNE_CREATE", "创建", {{"a", "/h/a"}}),
                                       Waiting(5, "SHCNE_DELETE", "删除", {{"a", "/h/a"}})};
  for (WaitingEntry& entry : waiting) entry.record.origin = rows[0].origin;
  const linux_backend::ComposedRecord many = ComposeRecord(waiting, "r1");
  ASSERT_EQ(many.entries, 2u);
  EXPECT_EQ(std::count(many.fields.begin(), many.fields.end(), "SHELLWATCH_PROCESS_PID=1234"), 1);
}

// An entry read back from a SHELLWATCH_ENTRY value, as a reader of the journal
// would: "seq time event items", then the counted texts.
struct ReadEntry {
  std::uint64_t seq = 0;
  std::int64_t timeUs = 0;
  std::string event, title, value;
  std::vector<std::pair<std::string, std::string>> items;  // name, path
  bool operator==(const ReadEntry&) const = default;
};

std::optional<ReadEntry> ReadEntryValue(const std::string& text) {
  std::istringstream in(text);
  ReadEntry entry;
  std::size_t items = 0;
  if (!(in >> entry.seq >> entry.timeUs >> entry.event >> items) || items > 2) return {};
  auto counted = [&in](std::string& to) {
    std::size_t size = 0;
    char colon = 0;
    if (in.get() != ' ' || !(in >> size) || !in.get(colon) || colon != ':') return false;
    to.resize(size);
    return static_cast<bool>(in.read(to.data(), static_cast<std::streamsize>(size)));
  };
  if (!counted(entry.title)) return {};
  entry.items.resize(items);
  for (auto& item : entry.items) {
    if (!counted(item.first) || !counted(item.second)) return {};
  }
  if (!counted(entry.value) || in.peek() != EOF) return {};
  return entry;
}

// However many wait, records composed one after another take every entry once,
// in order, each whole in its record's SHELLWATCH_ENTRY values (whether the
// records fit one send is for the real journal to say: linux_journal_tests).
TEST(ComposeRecord, RecordsTakeEveryEntryWholeOnceInOrder) {
  struct Row {
    const char* name;
    std::string nameSuffix;
    std::size_t pathBytes;
  };
  const std::string notUtf8 = "\xff\xfe x";
  for (const Row& row :
       {Row{"short names", "", 10}, Row{"line breaks", "\nx\n", 10},
        Row{"bytes that are not UTF-8", notUtf8, 10}, Row{"long paths", "", 4000}}) {
    SCOPED_TRACE(row.name);
    std::vector<WaitingEntry> waiting;
    for (std::uint64_t i = 1; i <= 3000; ++i) {
      const std::string name = std::to_string(i) + row.nameSuffix;
      const std::string path = "/" + std::string(row.pathBytes, 'p') + "/" + name;
      if (i % 3 == 0) {
        waiting.push_back(Waiting(i, "SHCNE_RENAMEITEM", "重命名",
                                  {{name, path}, {name + ".new", path + ".new"}}));
      } else {
        waiting.push_back(Waiting(i, "SHCNE_CREATE", "创建", {{name, path}}));
      }
    }
    std::size_t at = 0;
    int records = 0;
    while (at < waiting.size()) {
      const linux_backend::ComposedRecord record =
          ComposeRecord(std::span(waiting).subspan(at), "r");
      ASSERT_GE(record.entries, 1u);
      std::vector<ReadEntry> read;
      for (const std::string& field : record.fields) {
        if (!field.starts_with("SHELLWATCH_ENTRY=")) continue;
        const std::optional<ReadEntry> entry = ReadEntryValue(field.substr(17));
        ASSERT_TRUE(entry) << field;
        read.push_back(*entry);
      }
      ASSERT_EQ(read.size(), record.entries);
      for (std::size_t i = 0; i < read.size(); ++i) {
        const WaitingEntry& sent = waiting[at + i];
        ReadEntry expected{sent.seq,          sent.timeUs,       sent.record.eventName,
                           sent.record.title, sent.record.value, {}};
        for (const auto& item : sent.record.items)
          expected.items.emplace_back(item.name, item.path);
        EXPECT_EQ(read[i], expected);
      }
      at += record.entries;
      ++records;
    }
    EXPECT_GT(records, 1);
    EXPECT_LT(records, 1000);
  }
}

}  // namespace
