// The program's entries as records in the systemd journal, sent through its
// native protocol (sd_journal_sendv), from where the engines that gather logs of
// many machines take them.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "linux/system_log/forwarder.h"
#include "platform/system_log.h"
#include "platform/window_services.h"

namespace linux_backend {

// Every record of a change in the desktop carries this MESSAGE_ID.
inline constexpr char kChangeMessageId[] = "2fc9271c46404ab7a69e16c3940ec6f9";
// The record that tells how many records could not go, and when they came.
inline constexpr char kGapMessageId[] = "eebfd63a7ba44d7caa004d3da75e3d68";

// Sends one record through the journal's native protocol: 0, or a negative errno.
int SendRecord(const JournalFields& fields);
// The journal fields of one entry, each value's bytes as they are.
JournalFields JournalFieldsOf(const platform::LogRecord& record);
// One entry whole in one value, for SHELLWATCH_ENTRY: its number, its time (realtime
// microseconds), its event and how many items it has (0 to 2), then its title,
// each item's name and path, and its value, each as its length in bytes, a colon
// and its bytes as they are: "7 1765713968123456 SHCNE_CREATE 1 6:创建 1:a 4:/h/a 0:".
std::string EntryValue(const WaitingEntry& entry);
// One record of the first entries waiting, numbered in the run `run`: one entry's
// own fields, or, for many, their lines in one message, each entry whole in a
// SHELLWATCH_ENTRY value and each value of their query fields once (but the
// names), as many as one send can take.
ComposedRecord ComposeRecord(std::span<const WaitingEntry> waiting, const std::string& run);
// The journal fields of the record that tells of a gap.
JournalFields GapFieldsOf(const ForwardGap& gap, const std::string& run);
// A new run's id: 32 hexadecimal digits, random.
std::string NewRunId();
// Realtime microseconds as ISO 8601 in UTC: "2026-12-14T11:46:08.123456Z".
std::string IsoUtc(std::int64_t realtimeUs);

class JournalLog : public platform::SystemLogServices {
 public:
  // The journal's first refusal is told through windows in a box with that
  // caption, on the thread that makes the object (the UI thread).
  JournalLog(platform::WindowServices& windows, std::string boxCaption);
  ~JournalLog() override;

  void ReportEvent(const platform::LogRecord& record) override;

 private:
  platform::WindowServices& windows_;
  std::string boxCaption_;
  // Tells this run's records from another's, whose numbers start again at 1.
  std::string run_;
  // Whatever the worker posts to the UI thread dies with it.
  std::unique_ptr<QObject> uiContext_;
  std::unique_ptr<Forwarder> forwarder_;
};

}  // namespace linux_backend
