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
//   ./log_view_bench [entries]     default 1000000
#include <unistd.h>

#include <QApplication>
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
#include "linux/program/application.h"
#include "platform/shell_events.h"

namespace {

using namespace bench;

constexpr long kTimed = 1000;  // appends timed before each reported size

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

  Setup() {
    std::filesystem::create_directories(home + "/Documents/Projects");
    app = std::make_unique<linux_backend::Application>();
    app->Start(linux_backend::Application::Options::ConfinedTo(home));
    items.item1 = app->Shell().MakeList(home + "/Documents/Projects/季度报告-2026-12 final.docx");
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
    app.reset();
    RemoveAll(home);
  }
  void Append() {
    app->Windows().Send(app->Window().Handle(), platform::kShellNotifyMessage,
                        reinterpret_cast<platform::WParam>(&items), platform::SHCNE_CREATE);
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
      setup.Append();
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
  return 0;
}
