// Appends entries through the core into the real log view (the program's own
// window, shown on the offscreen platform) and prints, at 1,000 / 100,000 /
// 1,000,000 entries: the UI thread's CPU time per append including the frame
// that paints it (median and 99th percentile over the 1,000 appends before that
// size, each followed by the event loop until its frame is painted, as the
// user's would; the wait for the frame is not counted), the process's resident
// memory, and its growth per entry against the entry's text.
// The appends in between are made without waiting for paints, to reach a
// million in reasonable time.
//
// Then the find bar at the largest size, against its aim of 50 ms a step (no
// peer applies): the wall and CPU time of one step as the bar takes it (search, select,
// scroll) and the paint that shows it, for a match in the next entry, a match
// a tenth of the log away (every 100,000th entry names another file), and a
// pass over the whole log that finds nothing; each folding case and matching
// it. Last, the same pass over a plain store whose entries hold a character
// that folds like one of the needle's without being ASCII (É for é), so that
// no block is searched as bytes alone.
//
//   ./log_view_bench [entries]     default 1000000
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/measure.h"
#include "common/tree.h"
#include "common/view_watch.h"
#include "linux/log_view/find_bar.h"
#include "linux/log_view/log_search.h"
#include "linux/program/application.h"
#include "platform/shell_events.h"

namespace {

using namespace bench;

constexpr long kTimed = 1000;  // appends timed before each reported size
constexpr long kMarkerEvery = 100000;
constexpr double kFindAimMs = 50;

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

// The program with its window up, and a typical creation to append: a name and
// a path of ordinary length, one item.
struct Setup {
  std::string home = MakeHome("log-view");
  std::unique_ptr<linux_backend::Application> app;
  platform::NotifyItems items;
  platform::NotifyItems marker;  // another file, now and then

  Setup() {
    std::filesystem::create_directories(home + "/Documents/Projects");
    app = std::make_unique<linux_backend::Application>();
    app->Start(linux_backend::Application::Options::ConfinedTo(home));
    items.item1 = app->Shell().MakeList(home + "/Documents/Projects/季度报告-2026-12 final.docx");
    marker.item1 = app->Shell().MakeList(home + "/Documents/Projects/Milestone-Übersicht.docx");
    RunUntil(
        [this] {
          QWindow* window = app->Window().windowHandle();
          return window != nullptr && window->isExposed();
        },
        5, std::chrono::seconds(10));
    QApplication::processEvents();
  }
  ~Setup() {
    app->Shell().CoTaskMemFree(items.item1);
    app->Shell().CoTaskMemFree(marker.item1);
    app.reset();
    RemoveAll(home);
  }
  void Append(bool asMarker = false) {
    app->Windows().Send(app->Window().Handle(), platform::kShellNotifyMessage,
                        reinterpret_cast<platform::WParam>(asMarker ? &marker : &items),
                        platform::SHCNE_CREATE);
  }
};

std::int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Appends, each followed by the frame that paints it; CPU microseconds per append.
std::vector<double> TimedAppends(Setup& setup, const PaintWatch& paints, long count) {
  RunUntil([] { return false; }, 5, std::chrono::milliseconds(50));  // earlier frames done
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) {
    const long before = paints.Paints();
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    const std::int64_t start = ThreadCpuNs();
    setup.Append();
    while (paints.Paints() == before && Clock::now() < deadline) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    times.push_back(static_cast<double>(ThreadCpuNs() - start) / 1e3);
  }
  return times;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One step of the find bar from the caret at `from`, and the paint that shows
// it; wall and UI-thread CPU milliseconds (the CPU figure is the one to trust
// on a busy machine), and where the match is (or none).
struct StepResult {
  double ms = 0;
  double cpuMs = 0;  // the UI thread's
  bool found = false;
  std::uint64_t at = 0;
};
StepResult FindStep(linux_backend::FindBar& bar, linux_backend::LogView& view,
                    const PaintWatch& paints, std::uint64_t from) {
  view.SetCaret(from);
  RunUntil([] { return false; }, 5, std::chrono::milliseconds(30));  // its frame done
  const long before = paints.Paints();
  const auto start = Clock::now();
  const std::int64_t cpuStart = ThreadCpuNs();
  bar.FindNext();
  const auto deadline = start + std::chrono::seconds(2);
  if (view.Selection().first != view.Selection().second) {
    while (paints.Paints() == before && Clock::now() < deadline) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  const double ms = Ms(Clock::now() - start);
  const double cpuMs = static_cast<double>(ThreadCpuNs() - cpuStart) / 1e6;
  const auto [a, b] = view.Selection();
  return {ms, cpuMs, a != b, a};
}

void PrintFind(const char* what, const StepResult& r, std::uint64_t from) {
  std::printf("  %-40s %8.1f %8.1f  %s  %s\n", what, r.ms, r.cpuMs,
              r.cpuMs <= kFindAimMs ? "ok  " : "OVER",
              !r.found ? "no match"
                       : (std::to_string((r.at - from) / 1024) + " KiB past the caret").c_str());
}

void FindFigures(Setup& setup, linux_backend::LogView& view, const PaintWatch& paints) {
  auto* bar = setup.app->Window().findChild<linux_backend::FindBar*>(QStringLiteral("findBar"));
  auto* field = setup.app->Window().findChild<QLineEdit*>(QStringLiteral("findField"));
  auto* matchCase = setup.app->Window().findChild<QCheckBox*>(QStringLiteral("findMatchCase"));
  if (bar == nullptr || field == nullptr || matchCase == nullptr) {
    std::printf("find: no find bar\n");
    return;
  }
  bar->Open();
  const std::uint64_t size = view.TextLength();
  std::printf("find in %.1f MiB of text (aim: %.0f ms a step)\n",
              static_cast<double>(size) / (1 << 20), kFindAimMs);
  std::printf("  %-40s %8s %8s\n", "step", "wall_ms", "cpu_ms");
  struct Needle {
    const char* what;
    const char* text;
    bool matchCase;
    std::uint64_t from;
  };
  const Needle needles[] = {
      {"next entry, folding case", "FINAL.DOCX", false, size / 2},
      {"next entry, matching case", "final.docx", true, size / 2},
      {"a tenth of the log away, folding case", "milestone-übersicht", false, size * 6 / 100},
      {"a tenth of the log away, matching case", "Milestone-Übersicht", true, size * 6 / 100},
      {"whole log, no match, folding case", "nowhere-to-be-found", false, size / 2},
      {"whole log, no match, matching case", "nowhere-to-be-found", true, size / 2},
      {"whole log, no match, CJK", "不在这里的名字", false, size / 2},
  };
  for (const Needle& n : needles) {
    matchCase->setChecked(n.matchCase);
    field->setText(QString::fromUtf8(n.text));
    PrintFind(n.what, FindStep(*bar, view, paints, n.from), n.from);
  }
  bar->Close();

  // Every block holds a form of one of the needle's letters that is not ASCII:
  // entries that hold É, needles with é.
  linux_backend::LogStore store;
  const std::string entry =
      "==============创建文件==============\r\n文件名称: Éléments-2026.docx\r\n"
      "文件路径: /home/user/Documents/Projects/Éléments-2026.docx\r\n"
      "操作时间: 12/13/26 23:49:04\r\n";
  while (store.Size() < size) store.Append(entry);
  struct Folded {
    const char* what;
    const char* needle;
  };
  // The first needle's longest run without other forms ("-final") is rare in
  // this log; the second's ("ment") is in every entry, each a near miss.
  const Folded folded[] = {
      {"whole log with E-acute, rare anchor", "résumé-final"},
      {"whole log with E-acute, anchor everywhere", "éléments-absent"},
  };
  for (const Folded& f : folded) {
    const linux_backend::LogSearch search(QString::fromUtf8(f.needle), Qt::CaseInsensitive);
    const auto start = Clock::now();
    const std::int64_t cpuStart = ThreadCpuNs();
    const bool found = search.FindForward(store, 0, store.Size()).has_value();
    const double ms = Ms(Clock::now() - start);
    const double cpuMs = static_cast<double>(ThreadCpuNs() - cpuStart) / 1e6;
    std::printf("  %-40s %8.1f %8.1f  %s  %s\n", f.what, ms, cpuMs,
                cpuMs <= kFindAimMs ? "ok  " : "OVER", found ? "found?" : "no match");
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const long total = argc > 1 ? std::atol(argv[1]) : 1000000;
  QApplication application(argc, argv);
  Setup setup;
  linux_backend::LogView& view = Text1(setup.app->Window());
  PaintWatch paints(view.viewport(), {});
  const std::uint64_t bannerBytes = view.TextLength();
  const long baseline = StatusKiB(getpid(), "VmRSS");
  std::printf("%10s %10s %10s %13s %9s %13s %13s %9s %9s\n", "entries", "cpu_med_us", "cpu_p99_us",
              "paints/append", "rss_MiB", "rss_growth/e", "text_bytes/e", "mem/text", "lines");
  long n = 0;
  for (long size : {1000L, 100000L, 1000000L, total}) {
    if (size > total || size <= n) continue;
    for (; n < size - kTimed; ++n) {
      setup.Append(n % kMarkerEvery == kMarkerEvery / 2);
      if (n % 1000 == 999) QApplication::processEvents();
    }
    const long paintsBefore = paints.Paints();
    const long timed = size - n;
    const std::vector<double> times = TimedAppends(setup, paints, timed);
    n = size;
    const double perAppend =
        static_cast<double>(paints.Paints() - paintsBefore) / static_cast<double>(timed);
    const long rss = StatusKiB(getpid(), "VmRSS");
    const double textPerEntry =
        static_cast<double>(view.TextLength() - bannerBytes) / static_cast<double>(n);
    const double growthPerEntry =
        1024.0 * static_cast<double>(rss - baseline) / static_cast<double>(n);
    std::printf("%10ld %10.1f %10.1f %13.2f %9.1f %13.1f %13.1f %9.2f %9zu\n", n,
                Percentile(times, 0.5), Percentile(times, 0.99), perAppend,
                static_cast<double>(rss) / 1024, growthPerEntry, textPerEntry,
                growthPerEntry / textPerEntry, view.Store().LineCount());
    std::fflush(stdout);
  }
  std::printf("store: %.1f MiB held for %.1f MiB of text\n",
              static_cast<double>(view.Store().FootprintBytes()) / (1 << 20),
              static_cast<double>(view.TextLength()) / (1 << 20));
  FindFigures(setup, view, paints);
  return 0;
}
