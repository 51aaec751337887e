#include "linux/system_log/journal_log.h"

#include <sys/uio.h>
// Without it sd_journal_sendv adds CODE_FILE, CODE_LINE and CODE_FUNC: this
// file's place in the build, which tells a query nothing.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <QMetaObject>
#include <cstdio>
#include <cstring>
#include <ctime>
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

}  // namespace

JournalFields JournalFieldsOf(const platform::LogRecord& record) {
  JournalFields fields;
  fields.push_back("MESSAGE=" + record.message);
  fields.push_back(std::string("MESSAGE_ID=") + kChangeMessageId);
  fields.push_back("PRIORITY=6");
  fields.push_back("SYSLOG_IDENTIFIER=shellwatch");
  fields.push_back("SHELLWATCH_EVENT=" + record.eventName);
  if (!record.title.empty()) fields.push_back("SHELLWATCH_TITLE=" + record.title);
  static constexpr const char* kNames[] = {"SHELLWATCH_NAME=", "SHELLWATCH_NAME2="};
  static constexpr const char* kPaths[] = {"SHELLWATCH_PATH=", "SHELLWATCH_PATH2="};
  for (std::size_t i = 0; i < record.items.size() && i < 2; ++i) {
    fields.push_back(kNames[i] + record.items[i].name);
    fields.push_back(kPaths[i] + record.items[i].path);
  }
  if (!record.value.empty()) fields.push_back("SHELLWATCH_VALUE=" + record.value);
  return fields;
}

JournalFields GapFieldsOf(const ForwardGap& gap) {
  const std::string count = std::to_string(gap.missing);
  JournalFields fields;
  fields.push_back("MESSAGE=" + count + (gap.missing == 1 ? " entry" : " entries") +
                   " could not go to the journal, from " + IsoUtc(gap.fromUs) + " until " +
                   IsoUtc(gap.untilUs));
  fields.push_back(std::string("MESSAGE_ID=") + kGapMessageId);
  fields.push_back("PRIORITY=4");
  fields.push_back("SYSLOG_IDENTIFIER=shellwatch");
  fields.push_back("SHELLWATCH_EVENT=FORWARD_GAP");
  fields.push_back("SHELLWATCH_MISSING=" + count);
  fields.push_back("SHELLWATCH_MISSING_FROM=" + std::to_string(gap.fromUs));
  fields.push_back("SHELLWATCH_MISSING_UNTIL=" + std::to_string(gap.untilUs));
  return fields;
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
      uiContext_(std::make_unique<QObject>()) {
  Forwarder::Wiring wiring;
  wiring.send = SendToJournal;
  wiring.gapFields = GapFieldsOf;
  wiring.now = RealtimeUs;
  QObject* context = uiContext_.get();
  wiring.refused = [this, context](int error) {
    QMetaObject::invokeMethod(
        context,
        [this, error] {
          windows_.MessageBox(RefusedText(error), boxCaption_,
                              platform::kMbIconError);
        },
        Qt::QueuedConnection);
  };
  forwarder_ = std::make_unique<Forwarder>(std::move(wiring));
}

JournalLog::~JournalLog() {
  // The worker ends first: after it, nothing posts to the UI context.
  forwarder_.reset();
}

void JournalLog::ReportEvent(const platform::LogRecord& record) {
  forwarder_->Report(JournalFieldsOf(record));
}

}  // namespace linux_backend
