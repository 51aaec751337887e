// The program's records in a real systemd journal: systemd-journald started by
// the test in a mount namespace of its own (tmpfs over /run/systemd, /run/log and
// /var/log/journal, so the machine's journal is never touched), read back with
// journalctl. Needs root; skips, saying why, where it cannot run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "event_log/event_titles.h"
#include "event_log/shown_name.h"
#include "linux/system_log/journal_log.h"
#include "platform/shell_events.h"
#include "running_program.h"
#include "test_support/journald.h"

namespace shellwatch_test {
namespace {

namespace fs = std::filesystem;
using test_support::Journald;
using test_support::SpawnIntoRunLog;
using test_support::StopProcess;

std::string cannotRun;

// One record read back: each field's values, each value's bytes. A record of many
// entries has a field once for each of its values.
using Record = std::map<std::string, std::vector<std::string>>;

std::string Bytes(const QJsonValue& value) {
  if (value.isString()) return value.toString().toStdString();
  // Binary values (a line break, bytes that are not UTF-8) come as numbers.
  std::string bytes;
  for (const QJsonValue& byte : value.toArray()) bytes += static_cast<char>(byte.toInt());
  return bytes;
}

std::vector<std::string> Values(const QJsonValue& value) {
  const QJsonArray array = value.toArray();
  // An array of values (strings, or arrays of bytes) is a field given more than once.
  if (value.isArray() && !array.isEmpty() && !array.first().isDouble()) {
    std::vector<std::string> values;
    for (const QJsonValue& each : array) values.push_back(Bytes(each));
    return values;
  }
  return {Bytes(value)};
}

// What a shell command writes, each of its lines as a JSON document.
std::vector<QJsonDocument> JsonLinesOf(const std::string& command) {
  std::vector<QJsonDocument> lines;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return lines;
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  pclose(out);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(at, end - at))));
    at = end + 1;
  }
  return lines;
}

// The program's records in the journal (or in the journal files of folder), oldest first.
std::vector<Record> ReadJournal(const std::string& folder = {}) {
  std::vector<Record> records;
  const std::string from = folder.empty() ? std::string() : " -D '" + folder + "'";
  for (const QJsonDocument& line : JsonLinesOf("journalctl --no-pager -o json --all" + from +
                                               " SYSLOG_IDENTIFIER=shellwatch 2>/dev/null")) {
    if (!line.isObject()) continue;
    Record record;
    const QJsonObject object = line.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
      record[it.key().toStdString()] = Values(it.value());
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The program's records after the first `before` the journal held already.
std::vector<Record> RecordsAfter(std::size_t before) {
  std::vector<Record> records = ReadJournal();
  records.erase(records.begin(), records.begin() + std::min(before, records.size()));
  return records;
}

// Makes `marker` and returns the records after the first `before` once one of
// them holds it: all the program sent before it, as the records keep its order.
// Empty when it never came.
std::vector<Record> RecordsUpTo(const std::string& marker, std::size_t before);

// The field's value, its first if it has many.
std::string Field(const Record& record, const std::string& name) {
  auto it = record.find(name);
  return it == record.end() || it->second.empty() ? std::string("<absent>") : it->second.front();
}

bool IsGap(const Record& record) { return Field(record, "SHELLWATCH_EVENT") == "FORWARD_GAP"; }

std::int64_t RealtimeUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void TurnForwardingOn(linux_backend::Application&, linux_backend::Application::Options& options) {
  options.systemLog = true;
}

// How many of the program's entries the records hold (not counting gaps).
std::size_t Changes(const std::vector<Record>& records) {
  std::size_t n = 0;
  for (const Record& record : records) {
    if (!IsGap(record)) n += std::stoul(Field(record, "SHELLWATCH_ENTRIES"));
  }
  return n;
}

// The record that has path among its paths, or null.
const Record* ByPath(const std::vector<Record>& records, const std::string& path) {
  for (const Record& record : records) {
    auto it = record.find("SHELLWATCH_PATH");
    if (it != record.end() &&
        std::find(it->second.begin(), it->second.end(), path) != it->second.end()) {
      return &record;
    }
  }
  return nullptr;
}

// Whether a record with `path` (a plain one) as its SHELLWATCH_PATH is in the
// journal: a query on the field, which journald answers from its index.
bool JournalHasPath(const std::string& path) {
  return !JsonLinesOf("journalctl --no-pager -q -o json 'SHELLWATCH_PATH=" + path + "' 2>/dev/null")
              .empty();
}

std::vector<Record> RecordsUpTo(const std::string& marker, std::size_t before) {
  MakeEmptyFile(marker);
  if (!WaitUntil([&] { return JournalHasPath(marker); }, std::chrono::seconds(60))) return {};
  return RecordsAfter(before);
}

// What the numbering of one run's records tells: the entries they hold, those
// the gap records count, and those neither holds (the jumps in the numbers).
struct Numbering {
  std::size_t entries = 0;
  std::size_t counted = 0;
  std::size_t jumped = 0;
  std::uint64_t last = 0;  // the highest number seen
  bool ordered = true;     // each record begins after the one before it ends
};

Numbering NumberingOf(const std::vector<Record>& records) {
  Numbering n;
  for (const Record& record : records) {
    const std::uint64_t seq = std::stoull(Field(record, "SHELLWATCH_SEQ"));
    const std::size_t held =
        std::stoul(Field(record, IsGap(record) ? "SHELLWATCH_MISSING" : "SHELLWATCH_ENTRIES"));
    if (seq <= n.last) n.ordered = false;
    n.jumped += seq - n.last - 1;
    (IsGap(record) ? n.counted : n.entries) += held;
    n.last = seq + held - 1;
  }
  return n;
}

bool HasBoxWith(const std::string& text) {
  for (const std::string& box : ShownBoxes()) {
    if (box.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each record is the view's entry at its place: the same event, the same paths,
// the message as the view shows it, and every fixed field.
void ExpectRecordsAreTheEntries(const std::vector<Record>& records,
                                const std::vector<ViewEntry>& entries) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  ASSERT_EQ(records.size(), entries.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    const ViewEntry& entry = entries[i];
    SCOPED_TRACE("record " + std::to_string(i) + ": " + Field(record, "MESSAGE"));
    const std::string title(mShellNotify::EventTitleWords(entry.code));
    std::string message = title;
    for (const std::string& path : entry.paths) message += " " + path;
    EXPECT_EQ(Field(record, "SHELLWATCH_EVENT"), mShellNotify::EventName(entry.code));
    EXPECT_EQ(Field(record, "SHELLWATCH_TITLE"), title);
    EXPECT_EQ(Field(record, "MESSAGE"), message);
    EXPECT_EQ(Field(record, "MESSAGE_ID"), linux_backend::kChangeMessageId);
    EXPECT_EQ(Field(record, "PRIORITY"), "6");
    EXPECT_EQ(Field(record, "SYSLOG_IDENTIFIER"), "shellwatch");
    EXPECT_EQ(Field(record, "_TRANSPORT"), "journal");
    EXPECT_EQ(Field(record, "_UID"), std::to_string(getuid()));
    EXPECT_EQ(Field(record, "_PID"), std::to_string(getpid()));
    EXPECT_EQ(Field(record, "_HOSTNAME"), host);
    EXPECT_EQ(record.count("SHELLWATCH_NAME2"), entry.paths.size() >= 2 ? 1u : 0u);
    EXPECT_EQ(record.count("SHELLWATCH_VALUE"), 0u);
    EXPECT_EQ(record.count("CODE_FILE"), 0u);
    // One entry a record, numbered in order, all of one run.
    EXPECT_EQ(Field(record, "SHELLWATCH_ENTRIES"), "1");
    EXPECT_EQ(Field(record, "SHELLWATCH_SEQ"), std::to_string(i + 1));
    EXPECT_EQ(Field(record, "SHELLWATCH_RUN"), Field(records[0], "SHELLWATCH_RUN"));
    EXPECT_EQ(Field(record, "SHELLWATCH_RUN").size(), 32u);
    if (entry.paths.size() >= 2) {
      EXPECT_EQ(Field(record, "SHELLWATCH_NAME2"), entry.names[1]);
      EXPECT_EQ(Field(record, "SHELLWATCH_PATH2"), entry.paths[1]);
    }
  }
}

// Each test with a journald of its own, and how many of the program's records it
// held before the test.
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cannotRun.empty()) GTEST_SKIP() << cannotRun;
    // Journal files of its own (in the namespace's tmpfs): what a test reads back
    // stays its own, however many ran before it.
    fs::remove_all("/run/log/journal");
    journald.emplace();
    ASSERT_TRUE(journald->Running()) << "systemd-journald did not start: see /run/log/spawned.out";
    before = ReadJournal().size();
  }

  std::optional<Journald> journald;
  std::size_t before = 0;
};

TEST_F(Journal, EachEntryIsARecordWithItsFieldsTheNamesBytesAsTheyAreInOrder) {
  TempFolder home;
  const std::string lineBreak = "two\nlines.txt";
  const std::string notUtf8 = std::string("bad\xff\xfe-") + "\xc3(.txt";
  {
    RunningProgram program(home.Path(), {}, TurnForwardingOn);
    MakeEmptyFile(home / "plain.txt");
    MakeEmptyFile(home / lineBreak);
    MakeEmptyFile(home / notUtf8);
    fs::create_directory(home / "docs");
    fs::rename(home / "plain.txt", home / "renamed.txt");
    fs::remove(home / "renamed.txt");
    MakeEmptyFile(home / "last.txt");
    const std::string last = ItemEntry(platform::SHCNE_CREATE, {{"last.txt", home / "last.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return program.Count(last) == 1; }));
    const std::vector<ViewEntry> entries = program.Entries();
    std::vector<Record> records;
    ASSERT_TRUE(WaitUntil([&] {
      records = RecordsAfter(before);
      return records.size() >= entries.size();
    })) << records.size()
        << " records for " << entries.size() << " entries";
    ExpectRecordsAreTheEntries(records, entries);

    // The names and paths as the file system has them, byte for byte.
    for (const std::string& name : {std::string("plain.txt"), lineBreak, notUtf8}) {
      const Record* record = ByPath(records, home / name);
      ASSERT_NE(record, nullptr) << name;
      EXPECT_EQ(Field(*record, "SHELLWATCH_EVENT"), "SHCNE_CREATE");
      EXPECT_EQ(Field(*record, "SHELLWATCH_NAME"), name);
    }
    // A rename carries both items, the new one second; and its order among the others.
    std::vector<std::string> order;
    for (const Record& record : records) {
      order.push_back(Field(record, "SHELLWATCH_EVENT") + " " + Field(record, "SHELLWATCH_NAME"));
    }
    const std::vector<std::string> made = {
        "SHCNE_CREATE plain.txt", "SHCNE_CREATE " + lineBreak,  "SHCNE_CREATE " + notUtf8,
        "SHCNE_MKDIR docs",       "SHCNE_RENAMEITEM plain.txt", "SHCNE_DELETE renamed.txt",
        "SHCNE_CREATE last.txt"};
    auto at = order.begin();
    for (const std::string& change : made) {
      at = std::find(at, order.end(), change);
      ASSERT_NE(at, order.end()) << "not found in its order: " << change;
    }
    const Record* rename = ByPath(records, home / "plain.txt");
    for (const Record& record : records) {
      if (Field(record, "SHELLWATCH_EVENT") == "SHCNE_RENAMEITEM") rename = &record;
    }
    EXPECT_EQ(Field(*rename, "SHELLWATCH_NAME2"), "renamed.txt");
    EXPECT_EQ(Field(*rename, "SHELLWATCH_PATH2"), home / "renamed.txt");
  }
  EXPECT_TRUE(ShownBoxes().empty());
}

TEST_F(Journal, AJournalThatStopsIsToldOnceAndWhatWasMissedIsCountedWhenItIsBack) {
  TempFolder home;
  ShownBoxes().clear();
  const std::int64_t startUs = RealtimeUs();
  {
    RunningProgram program(home.Path(), {}, TurnForwardingOn);
    MakeEmptyFile(home / "before.txt");
    ASSERT_TRUE(WaitUntil([&] { return ByPath(ReadJournal(), home / "before.txt") != nullptr; }));

    journald->Stop();
    MakeEmptyFile(home / "during1.txt");
    ASSERT_TRUE(WaitUntil([] { return HasBoxWith("journal"); }));
    const std::string box = ShownBoxes().front();
    EXPECT_NE(box.find("Cannot send entries to the system's journal"), std::string::npos) << box;
    EXPECT_NE(box.find("The view and the daily log file go on"), std::string::npos) << box;
    MakeEmptyFile(home / "during2.txt");
    const std::string during2 =
        ItemEntry(platform::SHCNE_CREATE, {{"during2.txt", home / "during2.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return program.Count(during2) == 1; }));

    journald->Start();
    ASSERT_TRUE(journald->Running());
    MakeEmptyFile(home / "after.txt");
    const std::string after =
        ItemEntry(platform::SHCNE_CREATE, {{"after.txt", home / "after.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return program.Count(after) == 1; }));
    const std::size_t entries = program.Entries().size();
    std::vector<Record> records;
    ASSERT_TRUE(WaitUntil([&] {
      records = RecordsAfter(before);
      return ByPath(records, home / "after.txt") != nullptr;
    }));
    const std::int64_t endUs = RealtimeUs();

    // One gap, after what went before the stop and before what came after it.
    std::vector<const Record*> gaps;
    for (const Record& record : records) {
      if (IsGap(record)) gaps.push_back(&record);
    }
    ASSERT_EQ(gaps.size(), 1u);
    const Record& gap = *gaps.front();
    EXPECT_GT(&gap, ByPath(records, home / "before.txt"));
    EXPECT_LT(&gap, ByPath(records, home / "after.txt"));
    EXPECT_EQ(ByPath(records, home / "during1.txt"), nullptr);
    EXPECT_LT(&gap, ByPath(records, home / "during2.txt"));
    EXPECT_EQ(Field(gap, "MESSAGE_ID"), linux_backend::kGapMessageId);
    EXPECT_EQ(Field(gap, "PRIORITY"), "4");
    EXPECT_EQ(Field(gap, "SYSLOG_IDENTIFIER"), "shellwatch");
    // Never a silent gap: every entry of the view is a record or counted in the gap.
    const std::size_t missing = std::stoul(Field(gap, "SHELLWATCH_MISSING"));
    EXPECT_GE(missing, 1u);
    EXPECT_EQ(Changes(records) + missing, entries);
    const std::int64_t from = std::stoll(Field(gap, "SHELLWATCH_MISSING_FROM"));
    const std::int64_t until = std::stoll(Field(gap, "SHELLWATCH_MISSING_UNTIL"));
    EXPECT_LE(startUs, from);
    EXPECT_LE(from, until);
    EXPECT_LE(until, endUs);
    EXPECT_NE(Field(gap, "MESSAGE").find(linux_backend::IsoUtc(from)), std::string::npos);
    // Told once, however many records could not go.
    std::size_t told = 0;
    for (const std::string& shown : ShownBoxes())
      told += shown.find("journal") != std::string::npos;
    EXPECT_EQ(told, 1u);
  }
  ShownBoxes().clear();
}

// The length of the queue of a Unix datagram socket made from now on, in this
// network namespace (the test's own); the one before it again at the end.
class DatagramQueue {
 public:
  explicit DatagramQueue(int length) : before_(Read()) { Write(length); }
  ~DatagramQueue() { Write(before_); }
  DatagramQueue(const DatagramQueue&) = delete;
  DatagramQueue& operator=(const DatagramQueue&) = delete;
  static int Read() {
    std::ifstream in(kPath);
    int length = -1;
    in >> length;
    return length;
  }

 private:
  static constexpr char kPath[] = "/proc/sys/net/unix/max_dgram_qlen";
  static void Write(int length) { std::ofstream(kPath) << length; }
  int before_;
};

// The most entries one record can hold of creations of files `folder`/0, /1, …
std::size_t MostEntriesInARecord(const fs::path& folder) {
  std::vector<linux_backend::WaitingEntry> waiting;
  for (std::uint64_t i = 1; i <= 4096; ++i) {
    const std::string name = std::to_string(i);
    platform::LogRecord record{platform::SHCNE_CREATE,
                               "SHCNE_CREATE",
                               "创建",
                               "创建 " + (folder / name).string(),
                               {{name, folder / name}},
                               {}};
    waiting.push_back({std::move(record), i, RealtimeUs()});
  }
  return linux_backend::ComposeRecord(waiting, std::string(32, '0')).entries;
}

// journald held up (stopped with SIGSTOP) while the view shows more entries than
// the program's queue, journald's socket and the record in the worker's hands
// can hold together: the view goes on; what did not fit is counted in a gap, in
// its place; nothing is told, as nothing refused.
TEST_F(Journal, ABurstWhileTheJournalIsHeldUpLeavesAGapAndTheViewGoesOn) {
  TempFolder home;
  fs::create_directory(home / "burst");
  ShownBoxes().clear();
  // A socket that holds few records, so that what it can hold is small and known:
  // its queue, one more, and the one the worker waits to send.
  constexpr int kSocketQueue = 16;
  DatagramQueue queue(kSocketQueue);
  ASSERT_EQ(DatagramQueue::Read(), kSocketQueue);
  journald.reset();
  journald.emplace();
  before = ReadJournal().size();
  const std::size_t holds = linux_backend::Forwarder::Wiring{}.capacity +
                            linux_backend::Forwarder::Wiring{}.packMax +
                            (kSocketQueue + 2) * MostEntriesInARecord(home / "burst");
  {
    RunningProgram program(home.Path(), {}, TurnForwardingOn);
    MakeEmptyFile(home / "before.txt");
    ASSERT_TRUE(WaitUntil([&] { return JournalHasPath(home / "before.txt"); }));
    journald->Pause();
    // Files made until the view shows more entries than all that can hold them
    // (however many the kernel's queue may lose under load).
    int files = 0;
    const bool viewWentOn = WaitUntil(
        [&] {
          for (int i = 0; i < 1000; ++i) {
            MakeEmptyFile(home / ("burst/" + std::to_string(files++)));
          }
          return program.Entries().size() > holds;
        },
        std::chrono::seconds(180));
    // Entries that reach the view after this may rightly go through.
    const std::size_t shownWhileHeld = program.Entries().size();
    journald->GoOn();
    ASSERT_TRUE(viewWentOn) << "the view stopped while the journal was held up";
    // Its record comes after its entry, the view's last.
    const std::vector<Record> records = RecordsUpTo(home / "after.txt", before);
    ASSERT_FALSE(records.empty());
    const std::size_t entries = program.Entries().size();
    ASSERT_GT(entries, holds);
    const Numbering n = NumberingOf(records);
    std::printf(
        "%zu entries, %zu while held (more than the %zu the program and the socket "
        "hold): %zu in records, %zu missing in gaps\n",
        entries, shownWhileHeld, holds, n.entries, n.counted);
    EXPECT_TRUE(n.ordered);
    EXPECT_EQ(n.jumped, 0u);
    EXPECT_EQ(n.entries + n.counted, entries);
    EXPECT_GE(n.counted, shownWhileHeld - holds);
    for (const Record& record : records) {
      if (IsGap(record)) {
        EXPECT_LT(&record, ByPath(records, home / "after.txt"));
      }
    }
    // The first of the burst went.
    EXPECT_NE(ByPath(records, home / "burst/0"), nullptr);
  }
  EXPECT_TRUE(ShownBoxes().empty());
}

// One entry read back by the reader that docs/many-desktops.md shows.
struct ReadBack {
  std::uint64_t seq = 0;
  std::int64_t timeUs = 0;
  std::string event;
  std::vector<std::string> paths;
  // The program that made the change: "known pid uid comm exe"; empty when none.
  std::string process;
};

// The entries of one run in this machine's journal, as that reader turns its
// records back into entries; a gap or a jump it reports is an entry with event
// "gap" or "jump".
std::vector<ReadBack> ReadBackEntries(const std::string& run) {
  const std::string command =
      "journalctl --no-pager -o json --all SYSLOG_IDENTIFIER=shellwatch "
      "| python3 " JOURNAL_ENTRIES_SCRIPT;
  std::vector<ReadBack> entries;
  for (const QJsonDocument& document : JsonLinesOf(command)) {
    const QJsonObject line = document.object();
    if (line["run"].toString().toStdString() != run) continue;
    ReadBack entry;
    entry.seq = static_cast<std::uint64_t>(line["seq"].toInteger());
    entry.timeUs = line["time"].toInteger();
    entry.event = line.contains("missing")  ? "gap"
                  : line.contains("jumped") ? "jump"
                                            : line["event"].toString().toStdString();
    for (const QJsonValue& item : line["items"].toArray()) {
      entry.paths.push_back(Bytes(item.toObject()["path"]));
    }
    if (line.contains("process")) {
      const QJsonObject process = line["process"].toObject();
      entry.process = process["known"].toString().toStdString() + ' ' +
                      std::to_string(process["pid"].toInteger()) + ' ' +
                      std::to_string(process["uid"].toInteger()) + ' ' + Bytes(process["comm"]) +
                      ' ' + Bytes(process["exe"]);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The reader gives back the program that made a change as the record holds it,
// bytes and all, and nothing for an entry without one.
TEST_F(Journal, TheReaderGivesBackTheProgramThatMadeAChange) {
  const std::string run = linux_backend::NewRunId();
  const std::string path = "/home/ann/made-by";
  platform::LogRecord named{platform::SHCNE_CREATE, "SHCNE_CREATE", "创建",
                            "创建 " + path,         {{"made-by", path}}, {}};
  named.origin = platform::ChangeOrigin{platform::ChangeOrigin::Known::kAtExec, 1234, 1000,
                                        "two\nlines", "/usr/bin/\xff"};
  platform::LogRecord plain = named;
  plain.origin.reset();
  std::vector<linux_backend::WaitingEntry> waiting = {{named, 1, RealtimeUs()},
                                                      {plain, 2, RealtimeUs()}};
  for (const linux_backend::WaitingEntry& entry : waiting) {
    ASSERT_EQ(linux_backend::SendRecord(linux_backend::ComposeRecord({&entry, 1}, run).fields), 0);
  }
  std::vector<ReadBack> read;
  ASSERT_TRUE(WaitUntil([&] {
    read = ReadBackEntries(run);
    return read.size() == 2;
  }));
  EXPECT_EQ(read[0].process, "at-exec 1234 1000 two\nlines /usr/bin/\xff");
  EXPECT_EQ(read[1].process, "");
}

// A record of many entries is as large as one send takes, and no larger: through
// sd_journal_sendv to the real journald it goes whole, and with the next entry's
// fields as well it is refused.
TEST_F(Journal, ARecordOfManyEntriesIsAsLargeAsOneSendTakes) {
  struct Row {
    const char* name;
    std::string (*fileName)(int);
  };
  const Row rows[] = {
      {"plain", [](int i) { return "f" + std::to_string(i); }},
      {"line breaks", [](int i) { return "two\nlines\n" + std::to_string(i); }},
      {"bytes not UTF-8", [](int i) { return std::string("\xff\xfe\xc3(") + std::to_string(i); }},
      {"some line breaks", [](int i) { return (i % 3 == 0 ? "a\nb" : "ab") + std::to_string(i); }},
  };
  const std::string run = linux_backend::NewRunId();
  std::uint64_t seq = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<linux_backend::WaitingEntry> waiting;
    for (int i = 0; i < 2000; ++i) {
      const std::string name = row.fileName(i);
      const std::string path = "/home/ann/" + name;
      platform::LogRecord record{platform::SHCNE_CREATE, "SHCNE_CREATE", "创建",
                                 "创建 " + path,         {{name, path}}, {}};
      waiting.push_back({std::move(record), ++seq, RealtimeUs()});
    }
    const linux_backend::ComposedRecord record = linux_backend::ComposeRecord(waiting, run);
    ASSERT_GT(record.entries, 1u);
    seq = waiting[record.entries - 1].seq;
    EXPECT_EQ(linux_backend::SendRecord(record.fields), 0);
    const linux_backend::WaitingEntry& next = waiting[record.entries];
    linux_backend::JournalFields more = record.fields;
    more.push_back("SHELLWATCH_PATH=" + next.record.items[0].path);
    more.push_back("SHELLWATCH_ENTRY=" + linux_backend::EntryValue(next));
    EXPECT_LT(linux_backend::SendRecord(more), 0);
    // The record went whole: its first and its last path are found in it.
    std::vector<Record> records;
    ASSERT_TRUE(WaitUntil([&] {
      records = ReadJournal();
      return ByPath(records, waiting[record.entries - 1].record.items[0].path) != nullptr;
    }));
    const Record* sent = ByPath(records, waiting[0].record.items[0].path);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->at("SHELLWATCH_ENTRY").size(), record.entries);
  }
}

struct BurstCase {
  const char* name;
  int files;
  std::string (*fileName)(int);
  bool deep;  // in folders nested to a path of about 4 KB
};

void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class JournalBursts : public Journal, public testing::WithParamInterface<BurstCase> {};

// A burst that waits for a held-up journald goes, when it goes on, in records of
// many entries as full as one send allows, whatever the names hold: every entry
// arrives, whole, and reads back as it was made.
TEST_P(JournalBursts, EveryEntryArrivesWholeWhateverItsName) {
  const BurstCase& c = GetParam();
  // More than may go one entry a record: the burst goes in records of many.
  ASSERT_GT(static_cast<std::size_t>(c.files), linux_backend::Forwarder::Wiring{}.singles);
  TempFolder home;
  fs::path folder = home / "burst";
  if (c.deep) {
    while (folder.string().size() < 3700) folder /= std::string(250, 'd');
  }
  fs::create_directories(folder);
  ShownBoxes().clear();
  const std::int64_t startUs = RealtimeUs();
  {
    RunningProgram program(home.Path(), {}, TurnForwardingOn);
    journald->Pause();
    for (int i = 0; i < c.files; ++i) MakeEmptyFile(folder / c.fileName(i));
    const std::string last = folder / c.fileName(c.files - 1);
    const bool allShown = WaitUntil(
        [&] {
          const std::vector<ViewEntry> entries = program.Entries();
          return !entries.empty() && !entries.back().paths.empty() &&
                 entries.back().paths[0] ==
                     event_log::ShownName(last, platform::NameNotation::kBackslash);
        },
        std::chrono::seconds(120));
    journald->GoOn();
    ASSERT_TRUE(allShown) << program.Entries().size();
    const std::vector<Record> records = RecordsUpTo(home / "after.txt", before);
    ASSERT_FALSE(records.empty());
    const std::size_t entries = program.Entries().size();
    const Numbering n = NumberingOf(records);
    std::size_t most = 0;
    for (const Record& record : records) {
      most = std::max<std::size_t>(most, std::stoul(Field(record, "SHELLWATCH_ENTRIES")));
    }
    std::printf("%zu entries in %zu records, up to %zu in one\n", n.entries, records.size(), most);
    EXPECT_EQ(n.entries, entries);
    EXPECT_EQ(n.counted + n.jumped, 0u);
    EXPECT_GT(most, 1u);

    // Read back, every entry is there with its event; the burst's are the files
    // made, in the order made, each at its time. (The folders made just before
    // the start may be entries too: made in the clock tick the program started
    // in, they may have been made after it.)
    const std::vector<ViewEntry> shown = program.Entries();
    const std::vector<ReadBack> read = ReadBackEntries(Field(records.front(), "SHELLWATCH_RUN"));
    ASSERT_EQ(read.size(), shown.size());
    std::vector<std::string> burst;
    std::int64_t lastUs = startUs;
    for (std::size_t k = 0; k < read.size(); ++k) {
      SCOPED_TRACE("entry " + std::to_string(k));
      EXPECT_EQ(read[k].seq, k + 1);
      EXPECT_EQ(read[k].event, mShellNotify::EventName(shown[k].code));
      EXPECT_GE(read[k].timeUs, lastUs);
      lastUs = read[k].timeUs;
      if (read[k].paths.size() == 1 && fs::path(read[k].paths[0]).parent_path() == folder) {
        EXPECT_EQ(read[k].event, "SHCNE_CREATE");
        burst.push_back(read[k].paths[0]);
      }
    }
    EXPECT_LE(lastUs, RealtimeUs());
    std::vector<std::string> made;
    for (int i = 0; i < c.files; ++i) made.push_back(folder / c.fileName(i));
    EXPECT_EQ(burst, made);
    // A query on a path finds the record that holds it.
    EXPECT_NE(ByPath(records, folder / c.fileName(c.files / 2)), nullptr);
  }
  EXPECT_TRUE(ShownBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, JournalBursts,
    testing::Values(
        BurstCase{"Plain", 3000, [](int i) { return "f" + std::to_string(i); }, false},
        BurstCase{"LineBreaks", 3000, [](int i) { return "two\nlines\n" + std::to_string(i); },
                  false},
        BurstCase{"BytesNotUtf8", 3000,
                  [](int i) { return std::string("\xff\xfe\xc3(") + std::to_string(i); }, false},
        BurstCase{"FourKilobytePaths", 3000,
                  [](int i) { return std::string(200, 'n') + "\n" + std::to_string(i); }, true}),
    [](const testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

constexpr char kDropIn[] = "/run/systemd/journald.conf.d/rate-limit.conf";

struct LimitCase {
  const char* name;
  int intervalS;
  int burst;
  bool arrivesWhole;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class JournaldRateLimit : public Journal, public testing::WithParamInterface<LimitCase> {};

// journald drops what a unit sends beyond its rate limit and tells the sender
// nothing. The program in an app scope, as a desktop starts it: with journald's
// limit at the program's own budget, a burst far beyond it arrives whole, many
// entries to a record; with a limit below it, what journald dropped is told by
// the jumps in the records' numbers, exactly.
TEST_P(JournaldRateLimit, ABurstArrivesWholeOrItsLossIsExactlyTold) {
  const LimitCase& c = GetParam();
  journald.reset();
  std::filesystem::create_directories(fs::path(kDropIn).parent_path());
  {
    std::ofstream conf(kDropIn);
    conf << "[Journal]\nRateLimitIntervalSec=" << c.intervalS << "s\nRateLimitBurst=" << c.burst
         << "\n";
  }
  test_support::AppScope scope("app-shellwatch-test.scope");
  const std::string why = scope.Enter();
  if (!why.empty()) {
    fs::remove(kDropIn);
    GTEST_SKIP() << "journald limits only a sender in a unit: " << why;
  }
  // Started in the scope, so stopped before the scope is left: then it is empty.
  journald.emplace();
  ASSERT_TRUE(journald->Running());
  const std::size_t suppressedBefore = test_support::SuppressedLines().size();
  const std::size_t recordsBefore = ReadJournal().size();
  constexpr int kFiles = 20000;
  TempFolder home;
  fs::create_directory(home / "burst");
  {
    RunningProgram program(home.Path(), {}, TurnForwardingOn);
    for (int i = 0; i < kFiles; ++i) MakeEmptyFile(home / ("burst/" + std::to_string(i)));
    const std::string last = std::to_string(kFiles - 1);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return program.Count(
                     ItemEntry(platform::SHCNE_CREATE, {{last, home / ("burst/" + last)}})) == 1;
        },
        std::chrono::seconds(120)));
    // One more after journald's window has passed: a loss before it shows as a jump.
    if (!c.arrivesWhole) std::this_thread::sleep_for(std::chrono::seconds(c.intervalS + 1));
    const std::vector<Record> records = RecordsUpTo(home / "after.txt", recordsBefore);
    ASSERT_FALSE(records.empty());
    const std::size_t entries = program.Entries().size();
    const Numbering n = NumberingOf(records);
    const std::size_t suppressed = test_support::SuppressedLines().size() - suppressedBefore;
    std::printf(
        "%zu entries: %zu in %zu records, %zu counted in gaps, %zu in jumps; "
        "journald told of a suppression %zu times\n",
        entries, n.entries, records.size(), n.counted, n.jumped, suppressed);
    EXPECT_TRUE(n.ordered);
    EXPECT_EQ(n.last, entries);
    // Never a silent loss: every entry is in a record, a gap or a jump.
    EXPECT_EQ(n.entries + n.counted + n.jumped, entries);
    if (c.arrivesWhole) {
      EXPECT_EQ(n.entries, entries);
      EXPECT_EQ(suppressed, 0u);
      EXPECT_LT(records.size(), static_cast<std::size_t>(kFiles));
      // Every path the view shows is found by a query on it, in whichever record
      // holds it. (Should the kernel's queue overflow under load, the view shows
      // a refresh instead of the files it lost, and so does the journal.)
      std::set<std::string> paths;
      for (const Record& record : records) {
        auto it = record.find("SHELLWATCH_PATH");
        if (it != record.end()) paths.insert(it->second.begin(), it->second.end());
      }
      for (const ViewEntry& entry : program.Entries()) {
        if (!entry.paths.empty()) {
          EXPECT_TRUE(paths.contains(entry.paths[0])) << entry.paths[0];
        }
      }
    } else {
      // The limit did drop records, and the numbers tell how many entries they held.
      EXPECT_GE(suppressed, 1u);
      EXPECT_GE(n.jumped, 1u);
    }
  }
  journald.reset();
  fs::remove(kDropIn);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, JournaldRateLimit,
    testing::Values(LimitCase{"AtTheProgramsBudget", 30,
                              static_cast<int>(linux_backend::Forwarder::Wiring{}.budget), true},
                    LimitCase{"FarBelowIt", 2, 1, false}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

constexpr char kJournalRemote[] = "/lib/systemd/systemd-journal-remote";
constexpr char kJournalUpload[] = "/lib/systemd/systemd-journal-upload";

// A port of 127.0.0.1 that was free a moment ago.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool listening = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return listening;
}

// The records as a collector of many machines gets them: systemd-journal-upload
// sends this machine's journal to systemd-journal-remote on 127.0.0.1, which
// writes it to a journal file of its own; journalctl -D reads that.
TEST_F(Journal, TheRecordsReachACollectorAsTheyAre) {
  if (access(kJournalRemote, X_OK) != 0 || access(kJournalUpload, X_OK) != 0) {
    GTEST_SKIP() << "no systemd-journal-remote or systemd-journal-upload (package "
                    "systemd-journal-remote)";
  }
  TempFolder home;
  TempFolder collected{"collected"};
  const std::string lineBreak = "sent\nover.txt";
  const std::string notUtf8 = std::string("sent\xff-") + "\xe4\xb8.txt";
  std::vector<Record> local;
  {
    RunningProgram program(home.Path(), {}, TurnForwardingOn);
    MakeEmptyFile(home / lineBreak);
    MakeEmptyFile(home / notUtf8);
    MakeEmptyFile(home / "sent.txt");
    ASSERT_TRUE(WaitUntil([&] {
      local = ReadJournal();
      return ByPath(local, home / "sent.txt") != nullptr;
    }));
  }
  const int port = FreePort();
  ASSERT_NE(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  pid_t remote =
      SpawnIntoRunLog({kJournalRemote, "--listen-http=127.0.0.1:" + std::to_string(port),
                       "--output=" + (collected / "remote.journal"), "--split-mode=none"});
  ASSERT_NE(remote, 0);
  ASSERT_TRUE(WaitUntil([port] { return Listening(port); }))
      << "systemd-journal-remote does not listen: see /run/log/spawned.out";
  // The state file in the test's folder, not the machine's /var/lib.
  pid_t upload = SpawnIntoRunLog({kJournalUpload, "--url=" + url, "--merge", "--follow=no",
                                  "--save-state=" + (collected / "upload.state")});
  ASSERT_NE(upload, 0);
  int status = -1;
  const bool ended = WaitUntil([&] { return waitpid(upload, &status, WNOHANG) == upload; });
  if (!ended) StopProcess(upload);
  StopProcess(remote);  // it finishes its file as it ends
  ASSERT_TRUE(ended) << "systemd-journal-upload did not end";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "systemd-journal-upload failed: see /run/log/spawned.out";

  const std::vector<Record> collectedRecords = ReadJournal(collected.Path());
  ASSERT_EQ(collectedRecords.size(), local.size());
  for (std::size_t i = 0; i < local.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + ": " + Field(local[i], "MESSAGE"));
    for (const auto& [name, values] : local[i]) {
      if (name.starts_with("SHELLWATCH_") || name.starts_with("MESSAGE") || name == "PRIORITY" ||
          name == "SYSLOG_IDENTIFIER" || name == "_HOSTNAME" || name == "_UID" ||
          name == "__REALTIME_TIMESTAMP") {
        auto collected = collectedRecords[i].find(name);
        ASSERT_NE(collected, collectedRecords[i].end()) << name;
        EXPECT_EQ(collected->second, values) << name;
      }
    }
  }
  for (const std::string& name : {lineBreak, notUtf8}) {
    const Record* record = ByPath(collectedRecords, home / name);
    ASSERT_NE(record, nullptr) << name;
    EXPECT_EQ(Field(*record, "SHELLWATCH_NAME"), name);
    EXPECT_EQ(Field(*record, "_UID"), std::to_string(getuid()));
    EXPECT_NE(Field(*record, "_HOSTNAME"), "<absent>");
  }
}

}  // namespace
}  // namespace shellwatch_test

int main(int argc, char** argv) {
  using shellwatch_test::cannotRun;
  // journald's sockets and files stay in a mount namespace of this process's own.
  cannotRun = test_support::EnterOwnJournalNamespace();
  if (!cannotRun.empty())
    std::fprintf(stderr, "linux_journal_tests: skipped: %s\n", cannotRun.c_str());
  return shellwatch_test::RunQtTests(argc, argv);
}
