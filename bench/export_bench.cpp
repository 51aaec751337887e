// Fills the real program's log view (its own window, on the offscreen platform)
// with entries through the core, then chooses 保存输出 → 保存 twice, as a user
// would, and prints for each export: its time, the rise of the process's
// resident memory at the export's peak, and what is still resident after it,
// against the resident size just before. The figures the streamed export
// replaces (the whole copy built as one string) are printed beside them.
//
//   ./export_bench [entries ...]     default 200000 1000000
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The whole copy built as one string, on this machine, for 200,000 entries (a
// 38 MiB view).
constexpr double kBeforeSeconds200k = 1.45;
constexpr double kBeforePeakMiB200k = 114;

double MiB(long kib) { return static_cast<double>(kib) / 1024; }

// The program with its window up, and a creation to append whose entry is about
// 200 bytes (a 38 MiB view for 200,000). The day's file goes into its home.
struct Setup {
  std::string home = MakeHome("export");
  std::unique_ptr<linux_backend::Application> app;
  platform::NotifyItems items;

  Setup() {
    app = std::make_unique<linux_backend::Application>();
    app->Start(linux_backend::Application::Options::ConfinedTo(home));
    items.item1 = app->Shell().MakeList(home + "/季度报告.docx");
    RunUntil(
        [this] {
          QWindow* window = app->Window().windowHandle();
          return window != nullptr && window->isExposed();
        },
        5, std::chrono::seconds(10));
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
  QAction& Save() { return *app->Window().findChild<QAction*>(QStringLiteral("save")); }
  std::uintmax_t LogBytes() const {
    std::uintmax_t bytes = 0;
    for (const auto& file : std::filesystem::directory_iterator(home)) {
      if (file.path().extension() == ".log") bytes += file.file_size();
    }
    return bytes;
  }
};

void Run(long entries) {
  Setup setup;
  linux_backend::LogView& view = Text1(setup.app->Window());
  for (long n = 0; n < entries; ++n) {
    setup.Append();
    if (n % 1000 == 999) QApplication::processEvents();
  }
  RunUntil([] { return false; }, 5, std::chrono::milliseconds(200));  // frames done
  BoxAnswerer boxes;
  std::printf("%ld entries, view %.1f MiB\n", entries,
              static_cast<double>(view.TextLength()) / (1 << 20));
  for (int round = 1; round <= 2; ++round) {
    const std::uintmax_t logBefore = setup.LogBytes();
    const std::uint64_t viewBytes = view.TextLength();
    const long rssBefore = StatusKiB(getpid(), "VmRSS");
    ResetPeakResident();
    const auto start = Clock::now();
    setup.Save().trigger();  // the export runs to its end inside the click
    const double seconds = Seconds(Clock::now() - start);
    const long peak = StatusKiB(getpid(), "VmHWM");
    const long rssAfter = StatusKiB(getpid(), "VmRSS");
    const std::uintmax_t written = setup.LogBytes() - logBefore;
    std::printf(
        "  export %d: %.3f s, resident %.1f MiB before, peak +%.1f MiB, after +%.1f MiB; "
        "%.1f MiB written for %.1f MiB of view\n",
        round, seconds, MiB(rssBefore), MiB(peak - rssBefore), MiB(rssAfter - rssBefore),
        static_cast<double>(written) / (1 << 20), static_cast<double>(viewBytes) / (1 << 20));
    std::fflush(stdout);
    RunUntil([] { return false; }, 5, std::chrono::milliseconds(200));  // the notice's frame
  }
  if (entries == 200000) {
    std::printf("  before (the copy as one string), 200,000 entries: %.2f s, peak +%.0f MiB\n",
                kBeforeSeconds200k, kBeforePeakMiB200k);
  }
  boxes.Print();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {200000, 1000000};
  for (long entries : sizes) Run(entries);
  return 0;
}
