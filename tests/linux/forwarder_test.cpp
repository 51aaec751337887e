// The journal's worker through its own seam: a fake journal that takes, refuses
// or holds each record, and a clock that counts, so every gap's times are known.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "linux/system_log/forwarder.h"
#include "linux/system_log/journal_log.h"

namespace {

using linux_backend::ForwardGap;
using linux_backend::Forwarder;
using linux_backend::JournalFields;

// Outlives a worker left held in it at the close: the worker shares it.
struct FakeJournal {
  std::mutex mutex;
  std::condition_variable changed;
  bool refusing = false;
  bool holding = false;
  bool inSend = false;
  int attempts = 0;
  int told = 0;
  std::vector<std::string> taken;  // each record's event, or "GAP n from-until"

  int Send(const JournalFields& fields) {
    std::unique_lock lock(mutex);
    ++attempts;
    inSend = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !holding; });
    inSend = false;
    if (refusing) {
      changed.notify_all();
      return -ECONNREFUSED;
    }
    std::string event, missing, from, until;
    for (const std::string& field : fields) {
      auto value = [&field](const std::string& name) { return field.substr(name.size()); };
      if (field.starts_with("SHELLWATCH_EVENT=")) event = value("SHELLWATCH_EVENT=");
      if (field.starts_with("SHELLWATCH_MISSING=")) missing = value("SHELLWATCH_MISSING=");
      if (field.starts_with("SHELLWATCH_MISSING_FROM=")) from = value("SHELLWATCH_MISSING_FROM=");
      if (field.starts_with("SHELLWATCH_MISSING_UNTIL=")) until = value("SHELLWATCH_MISSING_UNTIL=");
    }
    taken.push_back(event == "FORWARD_GAP" ? "GAP " + missing + " " + from + "-" + until : event);
    changed.notify_all();
    return 0;
  }

  template <typename Done>
  bool Await(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return done(*this); });
  }
};

enum class Do {
  kReport,     // a record whose event is the step's text
  kRefuse,     // the journal refuses from now on
  kAccept,     // the journal takes records again
  kHold,       // the next send waits until kRelease
  kRelease,
  kAwaitSend,  // until the worker waits inside a send
  kAwaitTold,  // until the first refusal was told
  kAwaitTaken,  // until the journal took the step's count of records
  kAwaitAttempts,  // until the step's count of sends was tried
  kClose,     // ends the forwarder; nothing is reported after it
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
};

// ctest names the case by its name, not by its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string PrintCase(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class ForwarderCases : public testing::TestWithParam<Case> {};

// The clock counts one per record reported: the first record came at 1.
TEST_P(ForwarderCases, SendsInOrderAndCountsWhatCouldNotGo) {
  const Case& c = GetParam();
  auto journal = std::make_shared<FakeJournal>();
  auto clock = std::make_shared<std::int64_t>(0);
  Forwarder::Wiring wiring;
  wiring.send = [journal](const JournalFields& fields) { return journal->Send(fields); };
  wiring.gapFields = linux_backend::GapFieldsOf;
  wiring.now = [clock] { return ++*clock; };
  wiring.refused = [journal](int error) {
    std::lock_guard lock(journal->mutex);
    EXPECT_EQ(error, -ECONNREFUSED);
    ++journal->told;
    journal->changed.notify_all();
  };
  wiring.capacity = c.capacity;
  wiring.retryEvery = std::chrono::milliseconds(20);
  wiring.closeWithin = std::chrono::milliseconds(300);
  auto forwarder = std::make_unique<Forwarder>(wiring);

  auto set = [&journal](bool FakeJournal::*flag, bool value) {
    std::lock_guard lock(journal->mutex);
    (*journal).*flag = value;
    journal->changed.notify_all();
  };
  for (const Step& step : c.steps) {
    switch (step.what) {
      case Do::kReport:
        forwarder->Report({"MESSAGE=" + step.event, "SHELLWATCH_EVENT=" + step.event});
        break;
      case Do::kRefuse: set(&FakeJournal::refusing, true); break;
      case Do::kAccept: set(&FakeJournal::refusing, false); break;
      case Do::kHold: set(&FakeJournal::holding, true); break;
      case Do::kRelease: set(&FakeJournal::holding, false); break;
      case Do::kAwaitSend:
        ASSERT_TRUE(journal->Await([](FakeJournal& j) { return j.inSend; }));
        break;
      case Do::kAwaitTold:
        ASSERT_TRUE(journal->Await([](FakeJournal& j) { return j.told > 0; }));
        break;
      case Do::kAwaitTaken:
        ASSERT_TRUE(journal->Await(
            [&step](FakeJournal& j) { return static_cast<int>(j.taken.size()) >= step.count; }));
        break;
      case Do::kAwaitAttempts:
        ASSERT_TRUE(
            journal->Await([&step](FakeJournal& j) { return j.attempts >= step.count; }));
        break;
      case Do::kClose: forwarder.reset(); break;
    }
  }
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
     {{Do::kReport, "A"}, {Do::kReport, "B"}, {Do::kReport, "C"}, {Do::kClose}},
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
      {Do::kReport, "B"}},
     {"GAP 1 1-1", "B"},
     1,
     3},
    // Records that come while it refuses wait (it is tried again while they do)
    // and go after the gap.
    {"RecordsWaitWhileRefusedAndGoAfterTheGap",
     8,
     {{Do::kRefuse},
      {Do::kReport, "A"},
      {Do::kAwaitTold},
      {Do::kReport, "B"},
      {Do::kReport, "C"},
      {Do::kAwaitAttempts, {}, 3},
      {Do::kAccept},
      {Do::kAwaitTaken, {}, 3}},
     {"GAP 1 1-1", "B", "C"},
     1,
     -1},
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
      {Do::kAwaitTaken, {}, 4}},
     {"GAP 1 1-1", "B", "C", "GAP 1 4-4"},
     1,
     -1},
    // Refused a second time: a second gap, but the user was told once.
    {"ToldOnceForEveryRefusal",
     8,
     {{Do::kRefuse},
      {Do::kReport, "A"},
      {Do::kAwaitTold},
      {Do::kAccept},
      {Do::kReport, "B"},
      {Do::kAwaitTaken, {}, 2},
      {Do::kRefuse},
      {Do::kReport, "C"},
      {Do::kAwaitAttempts, {}, 4},
      {Do::kAccept},
      {Do::kReport, "D"}},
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
      {Do::kClose}},
     {},
     1,
     -1},
    // The close is not held up by a journal that holds the worker: it ends without it.
    {"CloseWhileHeldInTheJournalDoesNotWait",
     8,
     {{Do::kHold}, {Do::kReport, "A"}, {Do::kAwaitSend}, {Do::kReport, "B"}, {Do::kClose}},
     {"A"},
     0,
     1},
    // Refused after the close let the worker go: whoever would be told may be gone.
    {"RefusedAfterTheCloseTellsNobody",
     8,
     {{Do::kHold}, {Do::kRefuse}, {Do::kReport, "A"}, {Do::kAwaitSend}, {Do::kClose}},
     {},
     0,
     1},
};

INSTANTIATE_TEST_SUITE_P(Table, ForwarderCases, testing::ValuesIn(kCases), PrintCase);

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
