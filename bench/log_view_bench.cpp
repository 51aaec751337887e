// Appends entries through the core into the real log view (the program's own
// window, shown on the offscreen platform): creations, writes, renames and
// deletions of about 2,000 files with long paths and Chinese and Latin names
// below the home folder, their time lines from the clock. Prints, at 1,000 /
// 100,000 / 200,000 / 1,000,000 entries: the UI thread's CPU time per append including the frame
// that paints it (median and 99th percentile over the 1,000 appends before that
// size, each followed by the event loop until its frame is painted, as the
// user's would; the wait for the frame is not counted), the process's resident
// memory, and its growth per entry against the entry's text; from 100,000 on,
// what the view's helpers pay to read the store (an export, a find step, lines
// and slices: common/store_reads.h), beside the same reads of the store the view
// had before its text was compressed (common/flat_store.h), filled with the same
// text after the memory was read; and the bytes each store holds per entry.
// Last, the find bar's steps against their aim of 50 ms: the next repeat of a
// name, a match a tenth of the log away (the banner, past the end), a pass that
// finds nothing (with the share of the text whose blocks' summaries let it
// through), each beside what it cost before the blocks had summaries; and passes
// over a log in which every block holds a non-ASCII form of one of the
// needle's letters (É for é), so that the letter-by-letter check runs, the
// last with a needle whose every trigram is in every block, so that no block
// is ruled out.
// The appends in between are made without waiting for paints, to reach a
// million in reasonable time.
//
//   ./log_view_bench [entries]     default 1000000
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/entries.h"
#include "common/flat_store.h"
#include "common/measure.h"
#include "common/row_drawing.h"
#include "common/store_reads.h"
#include "common/tree.h"
#include "common/view_watch.h"
#include "linux/log_view/find_bar.h"
#include "linux/log_view/log_search.h"
#include "linux/program/application.h"
#include "platform/shell_events.h"

namespace {

using namespace bench;

constexpr long kTimed = 1000;  // appends timed before each reported size
constexpr double kFindAimMs = 50;

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

// The program with its window up, and the entries to append: creations,
// writes, renames (two items) and deletions of files below the home folder, in
// turn, made into item lists once.
struct Setup {
  std::string home = MakeHome("log-view");
  std::unique_ptr<linux_backend::Application> app;
  struct Item {
    std::int32_t code;
    platform::NotifyItems items;
  };
  std::vector<Item> entries;
  std::size_t next = 0;
  std::string needle;  // a name line that comes back every 2,048 entries
  std::string name;    // that name alone

  Setup() {
    EntryMaker maker(home);
    for (const std::string& folder : maker.Folders()) {
      std::filesystem::create_directories(home + "/" + folder);
    }
    app = std::make_unique<linux_backend::Application>();
    app->Start(linux_backend::Application::Options::ConfinedTo(home));
    const std::int32_t codes[] = {platform::SHCNE_CREATE, platform::SHCNE_UPDATEITEM,
                                  platform::SHCNE_RENAMEITEM, platform::SHCNE_DELETE};
    for (int i = 0; i < 2048; ++i) {
      Item item{codes[i % 4], {}};
      const std::string path = maker.NextPath();
      if (i == 5) {
        name = path.substr(path.rfind('/') + 1);
        needle = "文件名称: " + name + "\r\n";
      }
      item.items.item1 = app->Shell().MakeList(path);
      if (item.code == platform::SHCNE_RENAMEITEM) {
        item.items.item2 = app->Shell().MakeList(maker.NextPath());
      }
      entries.push_back(item);
    }
    RunUntil(
        [this] {
          QWindow* window = app->Window().windowHandle();
          return window != nullptr && window->isExposed();
        },
        5, std::chrono::seconds(10));
    QApplication::processEvents();
  }
  ~Setup() {
    for (const Item& item : entries) {
      app->Shell().CoTaskMemFree(item.items.item1);
      if (item.items.item2 != 0) app->Shell().CoTaskMemFree(item.items.item2);
    }
    app.reset();
    RemoveAll(home);
  }
  void Append() {
    Item& item = entries[next++ % entries.size()];
    app->Windows().Send(app->Window().Handle(), platform::kShellNotifyMessage,
                        reinterpret_cast<platform::WParam>(&item.items), item.code);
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

// Scrolls made as a drag of the scroll bar makes them, each to a place chosen at
// random and followed by the frame that paints it; CPU microseconds per scroll.
std::vector<double> TimedScrolls(linux_backend::LogView& view, const PaintWatch& paints,
                                 int count) {
  std::mt19937_64 random(3);
  QScrollBar* bar = view.verticalScrollBar();
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const long before = paints.Paints();
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    const std::int64_t start = ThreadCpuNs();
    bar->setValue(static_cast<int>(random() % static_cast<std::uint64_t>(bar->maximum() + 1)));
    while (paints.Paints() == before && Clock::now() < deadline) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    times.push_back(static_cast<double>(ThreadCpuNs() - start) / 1e3);
  }
  bar->setValue(bar->maximum());
  return times;
}

void PrintRead(const char* label, double now, double before, const char* unit) {
  std::printf("  %-28s %10.3f %-3s  before %10.3f %-3s  ratio %.2f\n", label, now, unit, before,
              unit, before > 0 ? now / before : 0.0);
}

// The same reads of the view's store and of the baseline filled with its text.
void CompareReads(const linux_backend::LogStore& store, long entries, const std::string& needle) {
  const ReadFigures now = MeasureReads(store, needle);
  ReadFigures before;
  {
    FlatStore flat;
    for (std::uint64_t at = 0; at < store.Size(); at += kReadPiece) {
      flat.Append(store.Slice(at, at + kReadPiece));
    }
    before = MeasureReads(flat, needle);
  }
  malloc_trim(0);  // the baseline's memory is not the view's
  std::printf("reads at %s entries (%.1f MiB), cpu:\n", Thousands(entries).c_str(),
              static_cast<double>(store.Size()) / (1 << 20));
  PrintRead("export (1 MiB slices)", now.exportMs, before.exportMs, "ms");
  PrintRead("find, no match (whole text)", now.passMs, before.passMs, "ms");
  char label[64];
  std::snprintf(label, sizeof label, "find step (%ld matches)", now.steps);
  PrintRead(label, now.stepMs, before.stepMs, "ms");
  PrintRead("a line anywhere", now.lineRandomUs, before.lineRandomUs, "us");
  PrintRead("the next line", now.lineNextUs, before.lineNextUs, "us");
  PrintRead("64 KiB slice anywhere", now.sliceUs, before.sliceUs, "us");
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

// The share of the store's text in the blocks whose summaries (and those of
// the blocks after them) hold every trigram of text that must be found as bytes.
double ShareThatMayHold(const linux_backend::LogStore& store, const std::string& bytes) {
  const std::vector<std::uint32_t> trigrams = linux_backend::LogStore::Trigrams(bytes);
  std::uint64_t read = 0;
  for (std::uint64_t at = 0; at < store.Size();) {
    const auto [first, second] = store.NextRunThatMayHold(trigrams, bytes.size(), at, store.Size());
    read += second - first;
    at = second;
  }
  return static_cast<double>(read) / static_cast<double>(std::max<std::uint64_t>(1, store.Size()));
}

// What the steps cost before the blocks had summaries (a pass that finds
// nothing unpacked and searched the whole log): CPU ms from a run of this bench
// on the code just before, on the same machine, at 1,000,000 entries.
constexpr double kBeforeRepeatFoldingMs = 4.6;
constexpr double kBeforeRepeatMatchingMs = 1.6;
constexpr double kBeforeTenthFoldingMs = 19.8;
constexpr double kBeforeTenthMatchingMs = 18.6;
constexpr double kBeforeFoldingMs = 169.4;
constexpr double kBeforeMatchingMs = 156.9;
constexpr double kBeforeCjkMs = 170.0;
constexpr double kBeforeRareAnchorMs = 56.2;
constexpr double kBeforeAnchorEverywhereMs = 178.3;

void PrintFind(const char* what, const StepResult& r, std::uint64_t from, std::uint64_t size,
               const std::string& more) {
  // Past the end the search goes on from the start.
  const std::uint64_t ahead = r.at >= from ? r.at - from : size - from + r.at;
  std::printf(
      "  %-40s %8.1f %8.1f  %s  %s%s\n", what, r.ms, r.cpuMs,
      r.cpuMs <= kFindAimMs ? "ok  " : "OVER",
      !r.found ? "no match" : (std::to_string(ahead / 1024) + " KiB past the caret").c_str(),
      more.c_str());
}

std::string Before(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, "; before %.1f ms", ms);
  return text;
}

void FindFigures(Setup& setup, linux_backend::LogView& view, const PaintWatch& paints,
                 long entries) {
  // The figures before were measured at this size only.
  const bool compare = entries == 1000000;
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
    double beforeMs;
  };
  const std::string upper = QString::fromStdString(setup.name).toUpper().toStdString();
  const Needle needles[] = {
      {"the name's next repeat, folding case", upper.c_str(), false, size / 2,
       kBeforeRepeatFoldingMs},
      {"the name's next repeat, matching case", setup.name.c_str(), true, size / 2,
       kBeforeRepeatMatchingMs},
      {"a tenth of the log away, folding case", "KESTRUNE", false, size * 9 / 10,
       kBeforeTenthFoldingMs},
      {"a tenth of the log away, matching case", "Kestrune", true, size * 9 / 10,
       kBeforeTenthMatchingMs},
      {"whole log, no match, folding case", "nowhere-to-be-found", false, size / 2,
       kBeforeFoldingMs},
      {"whole log, no match, matching case", "nowhere-to-be-found", true, size / 2,
       kBeforeMatchingMs},
      {"whole log, no match, CJK", "不在这里的名字", false, size / 2, kBeforeCjkMs},
  };
  for (const Needle& n : needles) {
    matchCase->setChecked(n.matchCase);
    field->setText(QString::fromUtf8(n.text));
    const StepResult step = FindStep(*bar, view, paints, n.from);
    std::string more;
    if (!step.found) {
      // These needles have no letter with a form beyond ASCII: all their bytes count.
      char share[64];
      std::snprintf(share, sizeof share, "; %.2f%% of the text read",
                    100 * ShareThatMayHold(view.Store(), n.text));
      more = share;
    }
    PrintFind(n.what, step, n.from, size, compare ? more + Before(n.beforeMs) : more);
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
    double beforeMs;
  };
  // The first needle's longest run without other forms ("-final") is rare in
  // this log; the second's ("ment") is in every entry, each a near miss, but
  // another run ("-ab") is in none; the third's runs ("l", "ment", "2026") are
  // in every entry, so no block is ruled out (s has a form beyond ASCII, ſ).
  const Folded folded[] = {
      {"whole log with E-acute, rare anchor", "résumé-final", kBeforeRareAnchorMs},
      {"whole log with E-acute, anchor everywhere", "éléments-absent", kBeforeAnchorEverywhereMs},
      {"E-acute, every trigram in every block", "élémentsé2026", 0},
  };
  for (const Folded& f : folded) {
    const linux_backend::LogSearch search(QString::fromUtf8(f.needle), Qt::CaseInsensitive);
    const auto start = Clock::now();
    const std::int64_t cpuStart = ThreadCpuNs();
    const bool found = search.FindForward(store, 0, store.Size()).has_value();
    const double ms = Ms(Clock::now() - start);
    const double cpuMs = static_cast<double>(ThreadCpuNs() - cpuStart) / 1e6;
    std::printf("  %-40s %8.1f %8.1f  %s  %s%s\n", f.what, ms, cpuMs,
                cpuMs <= kFindAimMs ? "ok  " : "OVER", found ? "found?" : "no match",
                compare && f.beforeMs > 0 ? Before(f.beforeMs).c_str() : "");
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
  RowRecorder rows(view);
  const std::uint64_t bannerBytes = view.TextLength();
  const long baseline = StatusKiB(getpid(), "VmRSS");
  std::printf("%10s %10s %10s %13s %9s %13s %13s %9s %9s\n", "entries", "cpu_med_us", "cpu_p99_us",
              "paints/append", "rss_MiB", "rss_growth/e", "text_bytes/e", "mem/text", "lines");
  long n = 0;
  for (long size : {1000L, 100000L, 200000L, 1000000L, total}) {
    if (size > total || size <= n) continue;
    for (; n < size - kTimed; ++n) {
      setup.Append();
      if (n % 1000 == 999) QApplication::processEvents();
    }
    const long paintsBefore = paints.Paints();
    const long timed = size - n;
    rows.Clear();
    const std::vector<double> times = TimedAppends(setup, paints, timed);
    const RowRecorder::Figures drawing = rows.Replay();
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
    const double held = static_cast<double>(view.Store().FootprintBytes());
    const double summaries = static_cast<double>(view.Store().SummaryBytes());
    std::printf(
        "  store holds %.1f bytes per entry for %.1f of text (%.3f of it); of them the blocks' "
        "summaries %.1f (%.3f)\n",
        held / static_cast<double>(n), textPerEntry, held / static_cast<double>(view.TextLength()),
        summaries / static_cast<double>(n), summaries / static_cast<double>(view.TextLength()));
    RowRecorder::Print("  the rows painted, again", drawing);
    if (n >= 100000) {
      const std::vector<double> scrolls = TimedScrolls(view, paints, 300);
      std::printf(
          "  scroll to a place at random, with its frame: cpu median %.1f us, p99 %.1f us\n",
          Percentile(scrolls, 0.5), Percentile(scrolls, 0.99));
      CompareReads(view.Store(), n, setup.needle);
    }
    std::fflush(stdout);
  }
  {
    FlatStore flat;
    const linux_backend::LogStore& store = view.Store();
    for (std::uint64_t at = 0; at < store.Size(); at += kReadPiece) {
      flat.Append(store.Slice(at, at + kReadPiece));
    }
    std::printf(
        "store: %.1f MiB held for %.1f MiB of text (the blocks' summaries %.1f MiB of it); "
        "before: %.1f MiB; ratio %.3f\n",
        static_cast<double>(store.FootprintBytes()) / (1 << 20),
        static_cast<double>(view.TextLength()) / (1 << 20),
        static_cast<double>(store.SummaryBytes()) / (1 << 20),
        static_cast<double>(flat.FootprintBytes()) / (1 << 20),
        static_cast<double>(store.FootprintBytes()) / static_cast<double>(flat.FootprintBytes()));
  }
  FindFigures(setup, view, paints, n);
  return 0;
}
