#include "linux/system_log/journal_log.h"

#include <sys/uio.h>
// Without it sd_journal_sendv adds CODE_FILE, CODE_LINE and CODE_FUNC: this
// file's place in the build, which tells a query nothing.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include <QMetaObject>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

namespace linux_backend {

namespace {

int SendToJournal(const JournalFields& fields) {
  std::vector<iovec> iov(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    iov[i].iov_base = const_cast<char*>(fields[i].data());
    iov[i].iov_len = fields[i].size();
  }
  // A value with a line break or any other byte goes in the protocol's binary form.
  return sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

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
}

}  // namespace

JournalFields JournalFieldsOf(const platform::LogRecord& record) {
  JournalFields fields = ChangeHead(record.message);
  AddEntryFields(fields, record, true);
  return fields;
}

namespace {

// sd_journal_sendv hands each field over as two pieces, four when its value holds
// a line break, and the kernel takes at most 1024 pieces (IOV_MAX) in one send.
constexpr std::size_t kMaxPieces = 1000;
// A record of many entries stays well below journald's own limits on a record's size.
constexpr std::size_t kMaxPackBytes = 1 << 20;

std::size_t PiecesOf(const std::string& field) {
  return field.find('\n') == std::string::npos ? 2 : 4;
}

void AddNumbering(JournalFields& fields, const std::string& run, std::uint64_t seq,
                  std::size_t entries) {
  fields.push_back("SHELLWATCH_RUN=" + run);
  fields.push_back("SHELLWATCH_SEQ=" + std::to_string(seq));
  fields.push_back("SHELLWATCH_ENTRIES=" + std::to_string(entries));
}

}  // namespace

ComposedRecord ComposeRecord(std::span<const WaitingEntry> waiting, const std::string& run) {
  ComposedRecord composed;
  if (waiting.empty()) return composed;
  if (waiting.size() == 1) {
    composed.fields = JournalFieldsOf(waiting[0].record);
    AddNumbering(composed.fields, run, waiting[0].seq, 1);
    composed.entries = 1;
    return composed;
  }
  // Many entries in one record: the message holds each entry's line in order;
  // each field the entries have (their events, titles, paths, values) is there
  // once for every value, so that a query on a field finds the record. A name is
  // the last part of its path, which is there: leaving the names out lets a
  // record hold twice the entries.
  std::string message;
  std::vector<std::string> shared;
  std::set<std::string> seen;
  std::size_t pieces = 4 + 6 * 2;  // the message, and the fixed fields below
  std::size_t bytes = 0;
  for (const WaitingEntry& entry : waiting) {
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
    if (composed.entries > 0 &&
        (pieces + addedPieces > kMaxPieces || bytes + addedBytes > kMaxPackBytes)) {
      break;
    }
    pieces += addedPieces;
    bytes += addedBytes;
    if (composed.entries > 0) message += '\n';
    message += entry.record.message;
    for (std::string& field : added) {
      seen.insert(field);
      shared.push_back(std::move(field));
    }
    ++composed.entries;
  }
  composed.fields = ChangeHead(message);
  AddNumbering(composed.fields, run, waiting[0].seq, composed.entries);
  for (std::string& field : shared) composed.fields.push_back(std::move(field));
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
  wiring.send = SendToJournal;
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
