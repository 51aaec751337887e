/*
 * Gives the benches their instruments on the program's UI thread. EntryScanner feeds the log
 * store's completed lines to an entry reader and counts the entries by code, while PaintWatch
 * counts paint events and the area they cover. RoundWatch runs its callback after each round of
 * the event dispatcher and adds that callback's time to roundWorkNs, which StallWatch subtracts
 * from each gap between its ticks. BoxAnswerer accepts modal message boxes, and RunUntil and
 * RunUntilQuiet spin a nested event loop until a condition holds or a limit passes.
 */
#include "view_watch.h"

#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPaintEvent>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "measure.h"
#include "platform/shell_events.h"

namespace bench {
namespace {

struct Kind {
  std::int32_t code;
  const char* name;
};

// The labels Summary shows. A code missing from this table is reported as "other".
constexpr std::array<Kind, 12> kKinds{{
    {platform::SHCNE_CREATE, "create"},
    {platform::SHCNE_DELETE, "delete"},
    {platform::SHCNE_RENAMEITEM, "rename"},
    {platform::SHCNE_UPDATEITEM, "update"},
    {platform::SHCNE_ATTRIBUTES, "attributes"},
    {platform::SHCNE_MKDIR, "mkdir"},
    {platform::SHCNE_RMDIR, "rmdir"},
    {platform::SHCNE_RENAMEFOLDER, "rename folder"},
    {platform::SHCNE_UPDATEDIR, "refresh (queue overflow)"},
    {platform::SHCNE_DRIVEADD, "drive added"},
    {platform::SHCNE_DRIVEREMOVED, "drive removed"},
    {platform::SHCNE_ASSOCCHANGED, "associations"},
}};

// The UI thread's time in RoundWatch's callbacks: the bench's work, no stall of
// the program's for StallWatch.
std::int64_t roundWorkNs = 0;

}  // namespace

EntryScanner::EntryScanner(const linux_backend::LogStore& store, Handler onEntry)
    : store_(store), onEntry_(std::move(onEntry)), reader_([this](const SeenEntry& entry) {
        ++entries_;
        ++counts_[entry.code];
        if (onEntry_) onEntry_(entry);
      }) {}

// Starts at the open last line, so that line is read by Scan once it is complete and no earlier
// line ever is.
void EntryScanner::SkipToEnd() {
  next_ = store_.LineCount() - 1;
  reader_.Restart();
}

void EntryScanner::Scan() {
  // The last line is still open; the ones before it are whole.
  const std::size_t whole = store_.LineCount() - 1;
  // next_ only grows, so each whole line reaches the reader exactly once across calls.
  for (; next_ < whole; ++next_) reader_.Read(store_.Line(next_));
}

long EntryScanner::Count(std::int32_t code) const {
  auto it = counts_.find(code);
  return it == counts_.end() ? 0 : it->second;
}

// counts_ is ordered by code, so the summary lists the kinds in ascending code order, joined by ",
// ". It gives "none" before any entry is counted.
std::string EntryScanner::Summary() const {
  std::string text;
  for (const auto& [code, count] : counts_) {
    const char* name = "other";
    // Keeps the last match without breaking out of the loop. A code with no entry in kKinds keeps
    // the name "other".
    for (const Kind& kind : kKinds) name = kind.code == code ? kind.name : name;
    text += (text.empty() ? "" : ", ") + std::string(name) + " " + Thousands(count);
  }
  return text.empty() ? "none" : text;
}

PaintWatch::PaintWatch(QWidget* widget, std::function<void()> onPaint)
    : widget_(widget),
      onPaint_(std::move(onPaint)),
      lineHeight_(std::max(1, QFontMetrics(widget->font()).lineSpacing())) {
  widget->installEventFilter(this);
}

bool PaintWatch::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Paint) {
    BenchWork work;
    ++paints_;
    double area = 0;
    for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) {
      area += static_cast<double>(rect.width()) * rect.height();
    }
    // The painted area is divided by the area of one full-width text row. For example, an 800×200
    // region on an 800-wide widget with 20-pixel lines adds 10 rows. The max(1, …) guards against
    // a zero width.
    rows_ += area / (static_cast<double>(std::max(1, widget_->width())) * lineHeight_);
    if (onPaint_) onPaint_();
  }
  // Never consumes the event, so the widget still paints.
  return false;
}

StallWatch::StallWatch(int intervalMs, std::function<void()> onTick) : onTick_(std::move(onTick)) {
  timer_.setInterval(intervalMs);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    // The time since the last tick, less the RoundWatch work done meanwhile. For example, 130 ms
    // elapsed with 30 ms of round work counts as a 100 ms gap.
    const qint64 gap = sinceTick_.nsecsElapsed() - (roundWorkNs - roundWorkAtTick_);
    longestNs_ = std::max(longestNs_, gap);
    {
      BenchWork work;
      if (onTick_) onTick_();
    }
    // After the bench's own work: that is no stall of the program's.
    sinceTick_.restart();
    roundWorkAtTick_ = roundWorkNs;
  });
}

// Resets the longest gap and the baselines, so nothing from before Start counts as a stall.
void StallWatch::Start() {
  longestNs_ = 0;
  sinceTick_.start();
  roundWorkAtTick_ = roundWorkNs;
  timer_.start();
}

RoundWatch::RoundWatch(std::function<void()> onRound) : onRound_(std::move(onRound)) {
  // The dispatchers differ in which of the two follows a round's work (glib's
  // emits awake at its end, the Unix one at the start of the next round and
  // aboutToBlock only when it may wait): the two together miss no round, and a
  // second call in a row finds nothing new.
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  const auto call = [this] {
    const std::int64_t start = NowNs();
    {
      BenchWork work;
      onRound_();
    }
    // Only the callback's own time is added, and it is added to the total that StallWatch
    // subtracts.
    roundWorkNs += NowNs() - start;
  };
  beforeWait_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, call);
  afterRound_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, call);
}

RoundWatch::~RoundWatch() {
  // Both connections go, so the dispatcher cannot call a lambda holding a destroyed this.
  QObject::disconnect(beforeWait_);
  QObject::disconnect(afterRound_);
}

BoxAnswerer::BoxAnswerer() {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    BenchWork work;
    // Only a message box that is the active modal widget is answered, one per tick.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      texts_.push_back(box->text().toStdString());
      box->accept();
    }
  });
  // Seldom: every tick wakes the UI thread, and the benches count its CPU as the
  // program's.
  timer_.start(1000);
}

void BoxAnswerer::Print() const {
  for (const std::string& text : texts_) {
    // Prints only each text's first line.
    std::printf("the program showed a message box: %s\n", text.substr(0, text.find('\n')).c_str());
  }
}

void PrintStoreMemory(const linux_backend::LogStore& store) {
  std::printf(
      "%-30s shellwatch %.1f MiB held for %.1f MiB of text (%.3f of it), %s lines; "
      "resident %.1f MiB\n",
      "log view store", static_cast<double>(store.FootprintBytes()) / (1 << 20),
      static_cast<double>(store.Size()) / (1 << 20),
      static_cast<double>(store.FootprintBytes()) /
          static_cast<double>(std::max<std::uint64_t>(1, store.Size())),
      Thousands(static_cast<long>(store.LineCount())).c_str(),
      static_cast<double>(StatusKiB(getpid(), "VmRSS")) / 1024);
}

bool RunUntil(const std::function<bool()>& done, int everyMs, std::chrono::milliseconds limit) {
  const auto giveUp = Clock::now() + limit;
  QEventLoop loop;
  bool held = false;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    BenchWork work;
    held = done();
    if (held || Clock::now() >= giveUp) loop.quit();
  });
  {
    BenchWork work;
    // A condition that already holds returns at once, without running the loop.
    if (done()) return true;
  }
  check.start(everyMs);
  loop.exec();
  // Holds the last check's result, so reaching the limit gives false.
  return held;
}

void RunUntilQuiet(const linux_backend::LogStore& store, int quietMs,
                   std::chrono::milliseconds limit) {
  std::size_t lines = store.LineCount();
  auto grew = Clock::now();
  RunUntil(
      [&] {
        // Any change in the line count, up or down, restarts the quiet period. With quietMs 500
        // and a change at 0.2 s, the loop cannot end before 0.7 s.
        if (store.LineCount() != lines) lines = store.LineCount(), grew = Clock::now();
        return Clock::now() - grew >= std::chrono::milliseconds(quietMs);
      },
      10, limit);
}

}  // namespace bench
