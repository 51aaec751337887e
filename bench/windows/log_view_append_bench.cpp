// What entries cost the Windows log view as the log grows, beside the other
// ways to keep a real Windows text view. The program runs in this process as
// WinMain starts it; its entries are shell notifications posted to its window,
// so the hook, the form's composition (the shell naming real files), the
// owner-drawn view over its store and the caret all run. Beside it, with the
// same entries' text, each in a window of its own with the log view's font and
// size:
//   (c) owner-drawn: the program's view (LogView) alone, so its figures are the
//                   view's without the program's work for each entry;
//   (a) EDIT, gathered: the EDIT whose entries wait for its next paint and go
//                   in together (gathered_edit.h), as the view was before;
//   EDIT, each:     an EDIT appended an entry at a time (EM_SETSEL at the end,
//                   EM_REPLACESEL, caret to the end), as it was before that.
// Each side's row ends with its one entry's and burst's ratios to (c)'s.
// At each size every side is filled at once (WM_SETTEXT) and then measured:
//   one entry alone: until it is in and painted (the message queue idle), the
//     median of a few, wall and the thread's CPU;
//   a burst of 1,000 entries arriving at once: until all are in and painted,
//     and the longest a WM_NULL sent from another thread every 20 ms waited;
//     a side that would take over 20 s is timed on the first entries and the
//     rest reckoned at their pace (marked ~);
//   memory per entry: the rise of the bytes the process's heaps hold, at the fill.
// A side whose fill took over 20 s is not filled at larger sizes. Last, the
// goal: a burst of 10,000 into a log of 50,000 entries, for the owner-drawn
// view alone and for the program.
//
//   win_log_view_bench.exe [entries ...]     default 1000 10000 50000 200000
#include "windows/win32.h"  // first: the Windows headers as the back end has them

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_views.h"
#include "main_window/form1.h"
#include "windows/application.h"

namespace {

using namespace bench;

constexpr int kSampleEntries = 200;
constexpr int kOneEntryRuns = 5;
constexpr int kBurst = 1000;
constexpr double kLongestBurst = 20.0;  // s, before the rest is reckoned
constexpr double kLongestFill = 20.0;   // s, before larger sizes are left out

// Sends WM_NULL to a window every 20 ms from a thread of its own while it
// lives, and keeps the longest wait for the answer.
class Prober {
 public:
  explicit Prober(HWND window) : thread_([this, window] { Run(window); }) {}
  ~Prober() { Stop(); }
  // The longest wait, the last probe's included.
  double Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return longest_;
  }

 private:
  void Run(HWND window) {
    while (!stop_) {
      const double before = Now();
      DWORD_PTR result = 0;
      SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
      longest_ = std::max(longest_.load(), Now() - before);
      Sleep(20);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_{0};
  std::thread thread_;
};

struct Figures {
  double oneWall = 0, oneCpu = 0;  // s
  double burstWall = 0;            // s
  bool burstReckoned = false;
  double longestWmNull = 0;  // s
  double bytesPerEntry = 0;
  double fill = 0;  // s
};

double OneEntry(View& view, double& cpu) {
  std::vector<double> walls;
  double cpuSum = 0;
  for (int i = 0; i < kOneEntryRuns; ++i) {
    const double cpuBefore = ThreadCpu();
    const double before = Now();
    view.Append(1);
    PumpUntilIdle();
    walls.push_back(Now() - before);
    cpuSum += ThreadCpu() - cpuBefore;
  }
  std::sort(walls.begin(), walls.end());
  cpu = cpuSum / kOneEntryRuns;
  return walls[walls.size() / 2];
}

void Burst(View& view, int count, Figures& figures) {
  Prober prober(view.TopWindow());
  const double before = Now();
  // A side that appends an entry at a time is timed on its first entries when
  // the whole would take too long.
  int done = 0;
  while (done < count) {
    const int step = view.Gathers() ? count : std::min(count - done, 10);
    view.Append(step);
    done += step;
    if (!view.Gathers() && Now() - before > kLongestBurst) break;
  }
  PumpUntilIdle();
  figures.burstWall = (Now() - before) * count / done;
  figures.burstReckoned = done < count;
  figures.longestWmNull = prober.Stop();
}

Figures Measure(View& view, const std::wstring& fill, long entries) {
  Figures figures;
  const double memoryBefore = HeapBytesInUse();
  const double before = Now();
  view.Fill(fill);
  PumpUntilIdle();
  figures.fill = Now() - before;
  figures.bytesPerEntry = (HeapBytesInUse() - memoryBefore) / static_cast<double>(entries);
  figures.oneWall = OneEntry(view, figures.oneCpu);
  Burst(view, kBurst, figures);
  return figures;
}

// A row; beside a side's figures, their ratios to the owner-drawn view's.
void PrintRow(const char* side, long entries, const Figures& f, const Figures* owner) {
  std::printf("%10s | %-18s | %8.1f ms (CPU %7.1f) | %s%9.2f s | %8.1f ms | %7.0f B | %6.1f s",
              Grouped(entries).c_str(), side, f.oneWall * 1e3, f.oneCpu * 1e3,
              f.burstReckoned ? "~" : " ", f.burstWall, f.longestWmNull * 1e3, f.bytesPerEntry,
              f.fill);
  if (owner != nullptr) {
    std::printf(" | x%.1f, x%.1f", f.oneWall / owner->oneWall, f.burstWall / owner->burstWall);
  }
  std::printf("\n");
  std::fflush(stdout);
}

std::wstring FillText(const std::wstring& banner, const std::vector<std::wstring>& sample,
                      long entries) {
  std::wstring fill = banner;
  for (long i = 0; i < entries; ++i) fill += sample[static_cast<std::size_t>(i) % sample.size()];
  return fill;
}

// The goal: a burst of 10,000 changes into a log of 50,000 entries, in the
// view and painted, and the window answering meanwhile.
void Goal(View& view, const char* side, const std::wstring& fill) {
  view.Fill(fill);
  PumpUntilIdle();
  Figures figures;
  Burst(view, 10000, figures);
  std::printf(
      "goal, %s: a burst of 10,000 into 50,000 entries, in the view and painted: %.2f s after "
      "its start (aim: 10 s after its end); longest WM_NULL wait %.0f ms (aim: 200 ms)\n",
      side, figures.burstWall, figures.longestWmNull * 1e3);
  view.Fill(L"");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::wcstol(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1000, 10000, 50000, 200000};

  windows_backend::Application application(GetModuleHandleW(nullptr));
  windows_backend::Application::Options options;
  options.quitOnDestroy = false;
  std::string error;
  if (!application.Start(options, SW_SHOWNOACTIVATE, error)) {
    std::fprintf(stderr, "the window could not be made: %s\n", error.c_str());
    return 1;
  }
  PrintPlatform();
  Files files;
  if (files.pidls.empty()) {
    std::fprintf(stderr, "no files to name in %ls\n", files.folder.c_str());
    return 1;
  }
  ProgramView program(application.Window(), files);
  const std::wstring banner = windows_backend::WindowTextOf(program.Handle());
  const std::vector<std::wstring> sample = program.MakeEntries(kSampleEntries, banner.size());
  if (sample.size() != kSampleEntries) {
    std::fprintf(stderr, "the program made %zu entries of %d\n", sample.size(), kSampleEntries);
    return 1;
  }
  std::size_t chars = 0;
  for (const std::wstring& entry : sample) chars += entry.size();
  std::printf("entry: %.0f UTF-16 units on average, 5 or 8 lines\n",
              static_cast<double>(chars) / sample.size());

  std::vector<std::unique_ptr<View>> sides;
  // The owner-drawn view on its own first: the others' ratios are to it.
  sides.push_back(std::make_unique<SideView<windows_backend::LogView>>("(c) owner-drawn",
                                                                       program.Handle(), sample));
  sides.push_back(
      std::make_unique<SideView<GatheredEdit>>("(a) EDIT, gathered", program.Handle(), sample));
  sides.push_back(std::make_unique<EachAppendView>(program.Handle(), sample));
  std::printf("%10s | %-18s | %-27s | %-11s | %-11s | %-9s | %-6s | %s\n", "entries", "view",
              "one entry: wall (CPU)", "1,000 burst", "WM_NULL max", "mem/entry", "fill",
              "to (c): one entry, burst");
  std::vector<bool> filledSlowly(sides.size(), false);
  for (const long size : sizes) {
    const std::wstring fill = FillText(banner, sample, size);
    PrintRow("the program, (c)", size, Measure(program, fill, size), nullptr);
    Figures owner;
    for (std::size_t i = 0; i < sides.size(); ++i) {
      if (filledSlowly[i]) {
        std::printf("%10s | %-18s | left out: its fill took over %.0f s at a smaller size\n",
                    Grouped(size).c_str(), sides[i]->Name(), kLongestFill);
        continue;
      }
      const Figures figures = Measure(*sides[i], fill, size);
      if (i == 0) owner = figures;
      PrintRow(sides[i]->Name(), size, figures, i == 0 ? nullptr : &owner);
      filledSlowly[i] = figures.fill > kLongestFill;
      sides[i]->Fill(L"");  // its memory back before the next side fills
    }
  }
  // The program, and its view alone: what is left is the program's own work
  // for each entry.
  const std::wstring goalFill = FillText(banner, sample, 50000);
  Goal(*sides[0], sides[0]->Name(), goalFill);
  Goal(program, "the program", goalFill);
  sides.clear();
  // Closed as the user closes it, so the form unloads and lets go of its hook.
  SendMessageW(application.Window().Handle(), WM_CLOSE, 0, 0);
  return 0;
}
