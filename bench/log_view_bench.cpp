// Appends entries through the core into the real log view (the program's own
// window, offscreen) and prints, at 1,000 / 100,000 / 1,000,000 entries, the
// time per append (median and 99th percentile over the last 1,000), the
// process's resident memory, and its growth per entry against the entries' text.
//
//   QT_QPA_PLATFORM=offscreen ./log_view_bench [entries]
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux/program/application.h"
#include "platform/shell_events.h"

namespace {

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const long total = argc > 1 ? std::atol(argv[1]) : 1000000;
  QApplication application(argc, argv);

  char homeTemplate[] = "/tmp/shellwatch-bench-XXXXXX";
  const std::string home = mkdtemp(homeTemplate);
  std::filesystem::create_directories(home + "/Documents/Projects");
  auto app = std::make_unique<linux_backend::Application>();
  app->Start(linux_backend::Application::Options::ConfinedTo(home));
  QApplication::processEvents();

  linux_backend::ShellServices& shell = app->Shell();
  linux_backend::WindowServices& windows = app->Windows();
  const platform::Hwnd hwnd = app->Window().Handle();
  linux_backend::LogView& view = app->Window().Text1();

  // A typical creation: a name and a path of ordinary length, one item.
  platform::NotifyItems items;
  items.item1 = shell.MakeList(home + "/Documents/Projects/季度报告-2026-12 final.docx");

  const std::uint64_t bannerBytes = view.TextLength();
  const long baseline = ResidentBytes();
  std::vector<double> last;
  last.reserve(1000);
  std::printf("%10s %12s %12s %10s %14s %14s %14s %10s\n", "entries", "median_us", "p99_us",
              "rss_MiB", "rss_growth/e", "text_bytes/e", "budget/e", "lines");
  for (long n = 1; n <= total; ++n) {
    const auto start = std::chrono::steady_clock::now();
    windows.Send(hwnd, platform::kShellNotifyMessage, reinterpret_cast<platform::WParam>(&items),
                 platform::SHCNE_CREATE);
    const auto end = std::chrono::steady_clock::now();
    if (last.size() == 1000) last.erase(last.begin());
    last.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    // Between messages the window paints and the flash timer ticks, as in a real run.
    if (n % 1000 == 0) QApplication::processEvents();
    if (n == 1000 || n == 100000 || n == 1000000 || n == total) {
      QApplication::processEvents();
      const long rss = ResidentBytes();
      const double textPerEntry =
          static_cast<double>(view.TextLength() - bannerBytes) / static_cast<double>(n);
      const double linesPerEntry =
          static_cast<double>(view.Store().LineCount()) / static_cast<double>(n);
      const double growthPerEntry = static_cast<double>(rss - baseline) / static_cast<double>(n);
      std::printf("%10ld %12.2f %12.2f %10.1f %14.1f %14.1f %14.1f %10zu\n", n,
                  Percentile(last, 0.5), Percentile(last, 0.99),
                  static_cast<double>(rss) / (1 << 20), growthPerEntry, textPerEntry,
                  1.5 * textPerEntry + 16 * linesPerEntry, view.Store().LineCount());
      std::fflush(stdout);
      if (n == total) break;
    }
  }
  std::printf("store: %.1f MiB held for %.1f MiB of text\n",
              static_cast<double>(view.Store().FootprintBytes()) / (1 << 20),
              static_cast<double>(view.TextLength()) / (1 << 20));
  shell.CoTaskMemFree(items.item1);
  app.reset();
  std::filesystem::remove_all(home);
  return 0;
}
