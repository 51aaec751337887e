// The journal's worker through its own seam: a fake journal that takes, refuses
// or holds each record, and a clock that counts, so every gap's times are known.
#include <gtest/gtest.h>

#include <algorithm>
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
  // Each record's event, "[A B]" for one of many entries, or "GAP n from-until".
  std::vector<std::string> taken;
  // Every number is in exactly one record taken, in order: where the next begins.
  std::uint64_t nextSeq = 1;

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
    std::string message, event, missing, from, until, seq, entries;
    for (const std::string& field : fields) {
      auto value = [&field](const std::string& name) { return field.substr(name.size()); };
      if (field.starts_with("MESSAGE=")) message = value("MESSAGE=");
      if (field.starts_with("SHELLWATCH_EVENT=")) event = value("SHELLWATCH_EVENT=");
      if (field.starts_with("SHELLWATCH_SEQ=")) seq = value("SHELLWATCH_SEQ=");
      if (field.starts_with("SHELLWATCH_ENTRIES=")) entries = value("SHELLWATCH_ENTRIES=");
      if (field.starts_with("SHELLWATCH_MISSING=")) missing = value("SHELLWATCH_MISSING=");
      if (field.starts_with("SHELLWATCH_MISSING_FROM=")) from = value("SHELLWATCH_MISSING_FROM=");
      if (field.starts_with("SHELLWATCH_MISSING_UNTIL=")) until = value("SHELLWATCH_MISSING_UNTIL=");
    }
    const bool gap = event == "FORWARD_GAP";
    EXPECT_EQ(seq, std::to_string(nextSeq)) << "record " << taken.size();
    nextSeq += std::stoull(gap ? missing : entries);
    if (gap) {
      taken.push_back("GAP " + missing + " " + from + "-" + until);
    } else if (entries == "1") {
      taken.push_back(event);
    } else {
      std::replace(message.begin(), message.end(), '\n', ' ');
      taken.push_back("[" + message + "]");
    }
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
  // Records in any 400 ms, and the entries waiting from which one record takes them all.
  std::size_t budget = 1000;
  std::size_t packAt = 1000;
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
  wiring.compose = [](std::span<const linux_backend::WaitingEntry> waiting) {
    return linux_backend::ComposeRecord(waiting, "run");
  };
  wiring.gapFields = [](const ForwardGap& gap) { return linux_backend::GapFieldsOf(gap, "run"); };
  wiring.now = [clock] { return ++*clock; };
  wiring.refused = [journal](int error) {
    std::lock_guard lock(journal->mutex);
    EXPECT_EQ(error, -ECONNREFUSED);
    ++journal->told;
    journal->changed.notify_all();
  };
  wiring.capacity = c.capacity;
  wiring.budget = c.budget;
  wiring.budgetWindow = std::chrono::milliseconds(400);
  wiring.packAt = c.packAt;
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
        forwarder->Report(platform::LogRecord{0, step.event, {}, step.event, {}, {}});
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
    // The close is not held up by a journal that holds the worker: it ends without
    // it, and the worker, let go past the close's time, tells what is left as a gap.
    {"CloseWhileHeldInTheJournalDoesNotWait",
     8,
     {{Do::kHold}, {Do::kReport, "A"}, {Do::kAwaitSend}, {Do::kReport, "B"}, {Do::kClose}},
     {"A", "GAP 1 2-2"},
     0,
     2},
    // Entries that wait while one goes are one record once enough of them wait.
    {"EntriesWaitingAreOneRecord",
     16,
     {{Do::kHold},
      {Do::kReport, "A"},
      {Do::kAwaitSend},
      {Do::kReport, "B"},
      {Do::kReport, "C"},
      {Do::kReport, "D"},
      {Do::kRelease},
      {Do::kAwaitTaken, {}, 2},
      {Do::kReport, "E"}},
     {"A", "[B C D]", "E"},
     0,
     3,
     1000,
     3},
    // Over half the budget, entries wait for the next record and go in it together,
    // however few: A and B spend the budget of 4 in 400 ms down to its half.
    {"OverTheBudgetEntriesGoTogether",
     16,
     {{Do::kReport, "A"},
      {Do::kAwaitTaken, {}, 1},
      {Do::kHold},
      {Do::kReport, "B"},
      {Do::kAwaitSend},
      {Do::kReport, "C"},
      {Do::kReport, "D"},
      {Do::kReport, "E"},
      {Do::kRelease},
      {Do::kAwaitTaken, {}, 3},
      {Do::kReport, "F"}},
     {"A", "B", "[C D E]", "F"},
     0,
     4,
     4},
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

namespace {

using linux_backend::ComposeRecord;
using linux_backend::WaitingEntry;

WaitingEntry Waiting(std::uint64_t seq, std::string event, std::string title,
                     std::vector<platform::LogRecord::Item> items) {
  std::string message = title;
  for (const auto& item : items) message += " " + item.path;
  return WaitingEntry{platform::LogRecord{0, std::move(event), std::move(title),
                                          std::move(message), std::move(items), {}},
                      seq, 0};
}

// Many entries in one record: their lines in order in the message, the numbering,
// then each field value once, in the order the entries first have it; the names,
// the last part of each path, are left out.
TEST(ComposeRecord, ManyEntriesAreOneRecordWithEachValueOnce) {
  const std::vector<WaitingEntry> waiting = {
      Waiting(7, "SHCNE_CREATE", "创建", {{"a", "/h/a"}}),
      Waiting(8, "SHCNE_RENAMEITEM", "重命名", {{"a", "/h/a"}, {"b\nc", "/h/b\nc"}}),
      Waiting(9, "SHCNE_CREATE", "创建", {{"d", "/h/d"}}),
  };
  const linux_backend::ComposedRecord record = ComposeRecord(waiting, "r1");
  EXPECT_EQ(record.entries, 3u);
  const std::vector<std::string> expected = {
      "MESSAGE=创建 /h/a\n重命名 /h/a /h/b\nc\n创建 /h/d",
      std::string("MESSAGE_ID=") + linux_backend::kChangeMessageId,
      "PRIORITY=6",
      "SYSLOG_IDENTIFIER=shellwatch",
      "SHELLWATCH_RUN=r1",
      "SHELLWATCH_SEQ=7",
      "SHELLWATCH_ENTRIES=3",
      "SHELLWATCH_EVENT=SHCNE_CREATE",
      "SHELLWATCH_TITLE=创建",
      "SHELLWATCH_PATH=/h/a",
      "SHELLWATCH_EVENT=SHCNE_RENAMEITEM",
      "SHELLWATCH_TITLE=重命名",
      "SHELLWATCH_PATH2=/h/b\nc",
      "SHELLWATCH_PATH=/h/d",
  };
  EXPECT_EQ(record.fields, expected);
  // One entry alone is its own record, numbered.
  const linux_backend::ComposedRecord one = ComposeRecord({&waiting[2], 1}, "r1");
  EXPECT_EQ(one.entries, 1u);
  std::vector<std::string> own = linux_backend::JournalFieldsOf(waiting[2].record);
  own.insert(own.end(), {"SHELLWATCH_RUN=r1", "SHELLWATCH_SEQ=9", "SHELLWATCH_ENTRIES=1"});
  EXPECT_EQ(one.fields, own);
}

// However many wait, one record is what one send can take: sd_journal_sendv hands
// a field over in two pieces, four with a line break, and a send takes 1024 at
// most. Records composed one after another take every entry, once, in order.
TEST(ComposeRecord, RecordsStayWithinOneSendAndTakeEveryEntryInOrder) {
  struct Row {
    const char* name;
    std::string nameSuffix;
    std::size_t pathBytes;
  };
  for (const Row& row : {Row{"short names", "", 10}, Row{"line breaks", "\nx", 10},
                         Row{"long paths", "", 4000}}) {
    SCOPED_TRACE(row.name);
    std::vector<WaitingEntry> waiting;
    for (std::uint64_t i = 1; i <= 3000; ++i) {
      const std::string name = std::to_string(i) + row.nameSuffix;
      waiting.push_back(Waiting(i, "SHCNE_CREATE", "创建",
                                {{name, "/" + std::string(row.pathBytes, 'p') + "/" + name}}));
    }
    std::size_t at = 0;
    int records = 0;
    while (at < waiting.size()) {
      const linux_backend::ComposedRecord record =
          ComposeRecord(std::span(waiting).subspan(at), "r");
      ASSERT_GE(record.entries, 1u);
      std::size_t pieces = 0;
      std::size_t bytes = 0;
      for (const std::string& field : record.fields) {
        pieces += field.find('\n') == std::string::npos ? 2 : 4;
        bytes += field.size();
      }
      EXPECT_LE(pieces, 1024u);
      EXPECT_LE(bytes, 2u << 20);
      EXPECT_EQ(record.fields[5], "SHELLWATCH_SEQ=" + std::to_string(at + 1));
      // The message's last line is the record's last entry.
      const std::string& message = record.fields[0];
      EXPECT_TRUE(message.ends_with(waiting[at + record.entries - 1].record.message));
      at += record.entries;
      ++records;
    }
    EXPECT_GT(records, 1);
    EXPECT_LT(records, 1000);
  }
}

}  // namespace
