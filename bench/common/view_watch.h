// What the benches read on the program's UI thread: the entries reaching the log
// view, the UI thread's stalls, and a loop that runs until something holds.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "linux/log_view/log_store.h"
#include "linux/log_view/log_view.h"
#include "linux/window/form_window.h"
#include "test_support/form_controls.h"
#include "test_support/view_entries.h"

class QWidget;

namespace bench {

// The program's log view, found in its window by the name the form gives it.
using test_support::Text1;

// One entry read from the view: its code, names as the view shows them.
using SeenEntry = test_support::ViewEntry;

// Reads the view's complete lines as they come, and counts the entries by code.
class EntryScanner {
 public:
  using Handler = std::function<void(const SeenEntry&)>;
  explicit EntryScanner(const linux_backend::LogStore& store, Handler onEntry = {});
  // What the view holds now is not counted.
  void SkipToEnd();
  // Reads the lines completed since the last call.
  void Scan();
  long Entries() const { return entries_; }
  long Count(std::int32_t code) const;
  // Counts by title, for a summary: "create 100000, delete 99000, …".
  std::string Summary() const;

 private:
  const linux_backend::LogStore& store_;
  Handler onEntry_;
  test_support::EntryReader reader_;
  std::size_t next_ = 0;
  long entries_ = 0;
  std::map<std::int32_t, long> counts_;
};

// Calls back whenever the widget paints: what is painted is what the user sees.
// Counts the paints, and the area painted in rows of text as wide as the widget.
class PaintWatch : public QObject {
 public:
  PaintWatch(QWidget* widget, std::function<void()> onPaint);
  long Paints() const { return paints_; }
  double Rows() const { return rows_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* widget_;
  std::function<void()> onPaint_;
  int lineHeight_;
  long paints_ = 0;
  double rows_ = 0;
};

// A timer on the UI thread that notes the longest gap between its ticks, not
// counting the bench's own work in them (its ticks' and RoundWatch's).
class StallWatch {
 public:
  StallWatch(int intervalMs, std::function<void()> onTick = {});
  void Start();
  void Stop() { timer_.stop(); }
  double LongestGapMs() const { return static_cast<double>(longestNs_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer sinceTick_;
  std::function<void()> onTick_;
  qint64 longestNs_ = 0;
  std::int64_t roundWorkAtTick_ = 0;
};

// Calls back each time the UI thread's event loop has ended a round of work
// (its dispatcher's aboutToBlock and awake): whatever the program did in the
// round, an entry added to the view say, is seen as soon as it is done, and no
// timer wakes the thread to look.
class RoundWatch {
 public:
  explicit RoundWatch(std::function<void()> onRound);
  ~RoundWatch();
  RoundWatch(const RoundWatch&) = delete;
  RoundWatch& operator=(const RoundWatch&) = delete;

 private:
  std::function<void()> onRound_;
  QMetaObject::Connection beforeWait_, afterRound_;
};

// Answers the program's message boxes as a user would, keeping their texts: a
// modal box would otherwise wait forever.
class BoxAnswerer {
 public:
  BoxAnswerer();
  const std::vector<std::string>& Texts() const { return texts_; }
  void Print() const;

 private:
  QTimer timer_;
  std::vector<std::string> texts_;
};

// The view's store against its text, and the process's resident memory, one line.
void PrintStoreMemory(const linux_backend::LogStore& store);

// Runs the UI thread's event loop, checking done every everyMs, until it holds
// or limit has passed; false on the limit.
bool RunUntil(const std::function<bool()>& done, int everyMs, std::chrono::milliseconds limit);
// Runs it until the view has not grown for quietMs (or limit has passed).
void RunUntilQuiet(const linux_backend::LogStore& store, int quietMs,
                   std::chrono::milliseconds limit);

}  // namespace bench
