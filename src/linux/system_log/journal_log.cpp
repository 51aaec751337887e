#include "linux/system_log/journal_log.h"

#include <sys/uio.h>
#include <unistd.h>
// Without it sd_journal_sendv adds CODE_FILE, CODE_LINE and CODE_FUNC: this
// file's place in the build, which tells a query nothing.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include <QMetaObject>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

namespace linux_backend {

int SendRecord(const JournalFields& fields) {
  std::vector<iovec> iov(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    iov[i].iov_base = const_cast<char*>(fields[i].data());
    iov[i].iov_len = fields[i].size();
  }
  // A value with a line break or any other byte goes in the protocol's binary form.
  return sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

namespace {

std::int64_t RealtimeUs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string RefusedText(int error) {
  return "Cannot send entries to the system's journal (systemd-journald): " +
         std::string(std::strerror(-error)) +
         ".\n\nThe entries that cannot go are counted, and the journal is tried again every few "
         "seconds while entries wait; when it takes them again, a record tells how many were "
         "missed and when. The view and the daily log file go on as before.";
}

// What every record of changes begins with.
JournalFields ChangeHead(const std::string& message) {
  return {"MESSAGE=" + message, std::string("MESSAGE_ID=") + kChangeMessageId, "PRIORITY=6",
          "SYSLOG_IDENTIFIER=shellwatch"};
}

const char* KnownName(platform::ChangeOrigin::Known known) {
  using Known = platform::ChangeOrigin::Known;
  switch (known) {
    case Known::kLive:
      return "live";
    case Known::kAtExec:
      return "at-exec";
    case Known::kOtherUser:
      return "other-user";
    case Known::kHidden:
      return "hidden";
    case Known::kEnded:
      return "ended";
    case Known::kNoLonger:
      break;
  }
  return "no-longer";
}

// The program that made the change, as far as it is known: what the service
// could not tell is left out, never filled in.
void AddProcessFields(JournalFields& fields, const platform::ChangeOrigin& origin) {
  using Known = platform::ChangeOrigin::Known;
  fields.push_back(std::string("SHELLWATCH_PROCESS=") + KnownName(origin.known));
  if (origin.pid > 0) fields.push_back("SHELLWATCH_PROCESS_PID=" + std::to_string(origin.pid));
  if (!origin.comm.empty()) fields.push_back("SHELLWATCH_PROCESS_COMM=" + origin.comm);
  if (!origin.exe.empty()) fields.push_back("SHELLWATCH_PROCESS_EXE=" + origin.exe);
  if (origin.known == Known::kLive || origin.known == Known::kAtExec ||
      origin.known == Known::kOtherUser)
    fields.push_back("SHELLWATCH_PROCESS_UID=" + std::to_string(origin.uid));
}

// An entry's own fields, after the head: the event, the title, each item, the
// value. The names only when asked: a record of many entries leaves them out.
void AddEntryFields(JournalFields& fields, const platform::LogRecord& record, bool names) {
  fields.push_back("SHELLWATCH_EVENT=" + record.eventName);
  if (!record.title.empty()) fields.push_back("SHELLWATCH_TITLE=" + record.title);
  static constexpr const char* kNames[] = {"SHELLWATCH_NAME=", "SHELLWATCH_NAME2="};
  static constexpr const char* kPaths[] = {"SHELLWATCH_PATH=", "SHELLWATCH_PATH2="};
  for (std::size_t i = 0; i < record.items.size() && i < 2; ++i) {
    if (names) fields.push_back(kNames[i] + record.items[i].name);
    fields.push_back(kPaths[i] + record.items[i].path);
  }
  if (!record.value.empty()) fields.push_back("SHELLWATCH_VALUE=" + record.value);
  if (record.origin) AddProcessFields(fields, *record.origin);
}

}  // namespace

JournalFields JournalFieldsOf(const platform::LogRecord& record) {
  JournalFields fields = ChangeHead(record.message);
  AddEntryFields(fields, record, true);
  return fields;
}

namespace {

// sd_journal_sendv hands a field over as two pieces ("NAME=value" and a line
// break), or as five when its value holds a line break (the name, a line break,
// the value's 64-bit length, the value, a line break); the kernel takes at most
// IOV_MAX pieces in one send, and refuses the whole record beyond it.
std::size_t PiecesOf(const std::string& field) {
  return field.find('\n') == std::string::npos ? 2 : 5;
}

std::size_t MaxPieces() {
  static const std::size_t max = [] {
    const long n = sysconf(_SC_IOV_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{1024};
  }();
  return max;
}

// A record of many entries stays well below journald's own limits on a record's size.
constexpr std::size_t kMaxPackBytes = 1 << 20;

void AddNumbering(JournalFields& fields, const std::string& run, std::uint64_t seq,
                  std::size_t entries) {
  fields.push_back("SHELLWATCH_RUN=" + run);
  fields.push_back("SHELLWATCH_SEQ=" + std::to_string(seq));
  fields.push_back("SHELLWATCH_ENTRIES=" + std::to_string(entries));
}

void AddCounted(std::string& to, const std::string& text) {
  to += ' ';
  to += std::to_string(text.size());
  to += ':';
  to += text;
}

// One record of a single entry: its own fields, its number and its time.
ComposedRecord OneEntryRecord(const WaitingEntry& entry, const std::string& run) {
  ComposedRecord composed{JournalFieldsOf(entry.record), 1};
  AddNumbering(composed.fields, run, entry.seq, 1);
  composed.fields.push_back("SHELLWATCH_TIME=" + std::to_string(entry.timeUs));
  composed.fields.push_back("SHELLWATCH_ENTRY=" + EntryValue(entry));
  return composed;
}

// A record being composed of many entries: what it holds, and what one more costs.
struct Pack {
  std::string message;
  std::vector<std::string> fields;  // after the head and the numbering
  std::set<std::string> seen;       // the query fields given already
  std::size_t pieces = 5 + 6 * 2;   // the message of many lines, the fixed fields
  std::size_t bytes = 0;
  std::size_t entries = 0;

  // Adds the entry when it fits, or when the record has none yet.
  bool Add(const WaitingEntry& entry) {
    JournalFields own;
    AddEntryFields(own, entry.record, false);
    std::vector<std::string> added;
    std::size_t addedPieces = 0;
    std::size_t addedBytes = entry.record.message.size() + 1;
    for (std::string& field : own) {
      if (seen.contains(field)) continue;
      addedPieces += PiecesOf(field);
      addedBytes += field.size();
      added.push_back(std::move(field));
    }
    added.push_back("SHELLWATCH_ENTRY=" + EntryValue(entry));
    addedPieces += PiecesOf(added.back());
    addedBytes += added.back().size();
    if (entries > 0 && (pieces + addedPieces > MaxPieces() || bytes + addedBytes > kMaxPackBytes)) {
      return false;
    }
    pieces += addedPieces;
    bytes += addedBytes;
    if (entries > 0) message += '\n';
    message += entry.record.message;
    for (std::string& field : added) {
      if (!field.starts_with("SHELLWATCH_ENTRY=")) seen.insert(field);
      fields.push_back(std::move(field));
    }
    ++entries;
    return true;
  }
};

}  // namespace

std::string EntryValue(const WaitingEntry& entry) {
  const platform::LogRecord& record = entry.record;
  std::string value = std::to_string(entry.seq) + ' ' + std::to_string(entry.timeUs) + ' ' +
                      record.eventName + ' ' +
                      std::to_string(std::min<std::size_t>(2, record.items.size()));
  AddCounted(value, record.title);
  for (std::size_t i = 0; i < record.items.size() && i < 2; ++i) {
    AddCounted(value, record.items[i].name);
    AddCounted(value, record.items[i].path);
  }
  AddCounted(value, record.value);
  if (const auto& origin = record.origin) {
    // Only when known, so that an entry without it reads as it always did.
    value += std::string(" process ") + KnownName(origin->known) + ' ' +
             std::to_string(origin->pid) + ' ' + std::to_string(origin->uid);
    AddCounted(value, origin->comm);
    AddCounted(value, origin->exe);
  }
  return value;
}

ComposedRecord ComposeRecord(std::span<const WaitingEntry> waiting, const std::string& run) {
  if (waiting.empty()) return {};
  // Many entries in one record: the message holds each entry's line in order,
  // and SHELLWATCH_ENTRY each entry whole, numbered (journald keeps a field's
  // values as a set, so the number keeps them apart and in order). The query
  // fields (events, titles, paths, values) are there once for every value, so
  // that a query on one finds the record; the names are in the entries alone.
  Pack pack;
  for (const WaitingEntry& entry : waiting) {
    if (!pack.Add(entry)) break;
  }
  if (pack.entries == 1) return OneEntryRecord(waiting[0], run);
  ComposedRecord composed{ChangeHead(pack.message), pack.entries};
  AddNumbering(composed.fields, run, waiting[0].seq, pack.entries);
  for (std::string& field : pack.fields) composed.fields.push_back(std::move(field));
  return composed;
}

JournalFields GapFieldsOf(const ForwardGap& gap, const std::string& run) {
  const std::string count = std::to_string(gap.missing);
  JournalFields fields;
  fields.push_back("MESSAGE=" + count + (gap.missing == 1 ? " entry" : " entries") +
                   " could not go to the journal, from " + IsoUtc(gap.fromUs) + " until " +
                   IsoUtc(gap.untilUs));
  fields.push_back(std::string("MESSAGE_ID=") + kGapMessageId);
  fields.push_back("PRIORITY=4");
  fields.push_back("SYSLOG_IDENTIFIER=shellwatch");
  fields.push_back("SHELLWATCH_EVENT=FORWARD_GAP");
  fields.push_back("SHELLWATCH_RUN=" + run);
  fields.push_back("SHELLWATCH_SEQ=" + std::to_string(gap.firstSeq));
  fields.push_back("SHELLWATCH_MISSING=" + count);
  fields.push_back("SHELLWATCH_MISSING_FROM=" + std::to_string(gap.fromUs));
  fields.push_back("SHELLWATCH_MISSING_UNTIL=" + std::to_string(gap.untilUs));
  return fields;
}

std::string NewRunId() {
  sd_id128_t id;
  if (sd_id128_randomize(&id) < 0) return "00000000000000000000000000000000";
  char text[SD_ID128_STRING_MAX];
  return sd_id128_to_string(id, text);
}

std::string IsoUtc(std::int64_t realtimeUs) {
  const std::time_t seconds = static_cast<std::time_t>(realtimeUs / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(realtimeUs % 1000000));
  return text;
}

JournalLog::JournalLog(platform::WindowServices& windows, std::string boxCaption)
    : windows_(windows),
      boxCaption_(std::move(boxCaption)),
      run_(NewRunId()),
      uiContext_(std::make_unique<QObject>()) {
  Forwarder::Wiring wiring;
  wiring.send = SendRecord;
  wiring.compose = [run = run_](std::span<const WaitingEntry> waiting) {
    return ComposeRecord(waiting, run);
  };
  wiring.gapFields = [run = run_](const ForwardGap& gap) { return GapFieldsOf(gap, run); };
  wiring.now = RealtimeUs;
  QObject* context = uiContext_.get();
  wiring.refused = [this, context](int error) {
    QMetaObject::invokeMethod(
        context,
        [this, error] {
          windows_.MessageBox(RefusedText(error), boxCaption_, platform::kMbIconError);
        },
        Qt::QueuedConnection);
  };
  forwarder_ = std::make_unique<Forwarder>(std::move(wiring));
}

JournalLog::~JournalLog() {
  // The worker ends first: after it, nothing posts to the UI context.
  forwarder_.reset();
}

void JournalLog::ReportEvent(const platform::LogRecord& record) { forwarder_->Report(record); }

}  // namespace linux_backend
