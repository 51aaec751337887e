// Changes at a steady rate, as a user's working day makes them: a separate
// process creates, writes, renames and deletes files among about 3,000 names
// spread over about a thousand folders, first at a low rate, then at a high one.
// For each rate: the program's CPU per change and inotifywait's (run as a child
// on the same home, with the same kinds of change), how long each change takes
// to reach the view (noted when the view paints it) and inotifywait's output,
// and how far behind each side is when the changes stop.
//
//   ./steady_bench [seconds per rate] [rate ...]    default 20 s at 300/s, then 2000/s
//   ./steady_bench 60                               the full run
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/measure.h"
#include "common/peer.h"
#include "common/row_drawing.h"
#include "common/tree.h"
#include "common/view_watch.h"
#include "linux/program/application.h"
#include "platform/shell_events.h"

namespace {

using namespace bench;

constexpr int kLiveFiles = 3000;

// A change and the name its entry (and inotifywait's line) carries. The kinds'
// letters: c create, w write, r rename, d delete.
struct Change {
  char kind;
  std::string path;
  std::string newPath;  // a rename's
  std::string name;     // as the entry names it: a rename's new name
};

struct Phase {
  int rate = 0;
  long first = 0, count = 0;  // its changes in the plan
  long ofKind[4] = {};
};

struct Plan {
  std::vector<std::string> folders;
  std::vector<std::string> prefilled;
  std::vector<Change> changes;
  std::vector<Phase> phases;
};

// A file's name: a letter and a number (GCC 12 warns wrongly on "s" + to_string).
std::string FileName(char letter, long number) {
  std::string name(1, letter);
  name += std::to_string(number);
  return name;
}

int KindIndex(char kind) { return kind == 'c' ? 0 : kind == 'w' ? 1 : kind == 'r' ? 2 : 3; }

// Live files by folder and name; a random one is taken out in constant time.
struct LiveFiles {
  std::vector<std::pair<std::size_t, std::string>> files;
  std::pair<std::size_t, std::string> Take(std::mt19937_64& random) {
    const std::size_t at = random() % files.size();
    std::swap(files[at], files.back());
    auto taken = std::move(files.back());
    files.pop_back();
    return taken;
  }
};

Change NextChange(Plan& plan, LiveFiles& live, std::mt19937_64& random, long seq) {
  const auto at = [&](std::size_t folder, const std::string& name) {
    return plan.folders[folder] + "/" + name;
  };
  int kind = static_cast<int>(random() % 4);
  if (live.files.empty()) kind = 0;
  if (live.files.size() >= 2 * kLiveFiles) kind = 3;
  if (kind == 0) {
    const std::size_t folder = random() % plan.folders.size();
    const std::string name = FileName('s', seq);
    live.files.emplace_back(folder, name);
    return {'c', at(folder, name), {}, name};
  }
  auto [folder, name] = live.Take(random);
  if (kind == 1) {
    live.files.emplace_back(folder, name);
    return {'w', at(folder, name), {}, name};
  }
  if (kind == 3) return {'d', at(folder, name), {}, name};
  const std::size_t to = random() % plan.folders.size();
  const std::string newName = FileName('s', seq);
  live.files.emplace_back(to, newName);
  return {'r', at(folder, name), at(to, newName), newName};
}

Plan MakePlan(const std::string& home, int seconds, const std::vector<int>& rates) {
  Plan plan;
  plan.folders = TreeFolders(home, 3, 10);
  LiveFiles live;
  for (int i = 0; i < kLiveFiles; ++i) {
    const std::size_t folder = static_cast<std::size_t>(i) % plan.folders.size();
    live.files.emplace_back(folder, FileName('p', i));
    plan.prefilled.push_back(plan.folders[folder] + "/" + live.files.back().second);
  }
  std::mt19937_64 random(20260101);  // the same plan in every run
  for (int rate : rates) {
    Phase phase{rate, static_cast<long>(plan.changes.size()), long{rate} * seconds, {}};
    for (long i = 0; i < phase.count; ++i) {
      plan.changes.push_back(NextChange(plan, live, random, phase.first + i));
      ++phase.ofKind[KindIndex(plan.changes.back().kind)];
    }
    plan.phases.push_back(phase);
  }
  return plan;
}

}  // namespace

namespace {

void MakeChange(const Change& change) {
  switch (change.kind) {
    case 'c':
      close(open(change.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      break;
    case 'w': {
      const int fd = open(change.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      [[maybe_unused]] const ssize_t n = write(fd, "a line of text\n", 15);
      close(fd);
      break;
    }
    case 'r':
      rename(change.path.c_str(), change.newPath.c_str());
      break;
    default:
      unlink(change.path.c_str());
  }
}

// In the writer process: one phase's changes at its rate, each one's time noted
// as it is done. At real-time priority the readers the change wakes cannot run
// in between, so the time noted is the change's own (at an ordinary one the
// note could come after the view had the entry). It sleeps nearly all the time.
void WritePhase(const Plan& plan, int round, std::atomic<std::int64_t>* changeNs,
                std::atomic<bool>* realtime) {
  const sched_param priority{1};
  *realtime = sched_setscheduler(0, SCHED_FIFO, &priority) == 0;
  const Phase& phase = plan.phases[static_cast<std::size_t>(round)];
  const std::int64_t period = 1'000'000'000 / phase.rate;
  const std::int64_t start = NowNs();
  for (long i = 0; i < phase.count; ++i) {
    const std::int64_t due = start + i * period;
    const timespec at{static_cast<time_t>(due / 1'000'000'000), due % 1'000'000'000};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    MakeChange(plan.changes[static_cast<std::size_t>(phase.first + i)]);
    changeNs[phase.first + i] = NowNs();
  }
}

// One side's sightings: what it shows, matched to the plan's changes by kind and
// name (a file written twice is matched in order), with when each was seen and,
// per phase, when the side had all of it and its CPU then.
class Sightings {
 public:
  Sightings(const Plan& plan, std::function<Spent()> spent)
      : plan_(plan),
        spent_(std::move(spent)),
        seenNs_(plan.changes.size()),
        seenIn_(plan.phases.size()),
        doneNs_(plan.phases.size()),
        doneSpent_(plan.phases.size()) {
    for (std::size_t i = 0; i < plan.changes.size(); ++i) {
      const Change& c = plan.changes[i];
      pending_[c.kind + c.name].push_back(static_cast<long>(i));
    }
  }

  void See(char kind, std::string_view name, std::int64_t ns) {
    auto it = pending_.find(kind + std::string(name));
    if (it == pending_.end() || it->second.empty()) {
      ++unexpected_;
      return;
    }
    const long seq = it->second.front();
    it->second.pop_front();
    seenNs_[static_cast<std::size_t>(seq)] = ns;
    const std::size_t phase = PhaseOf(seq);
    if (++seenIn_[phase] == plan_.phases[phase].count) {
      doneSpent_[phase] = spent_();
      doneNs_[phase] = ns;
    }
  }

  std::int64_t SeenNs(long seq) const { return seenNs_[static_cast<std::size_t>(seq)]; }
  long SeenIn(std::size_t phase) const { return seenIn_[phase]; }
  bool Done(std::size_t phase) const { return doneNs_[phase] != 0; }
  // What the side had spent when it had seen the whole phase (or now, if it never did).
  Spent DoneSpent(std::size_t phase) const { return Done(phase) ? doneSpent_[phase] : spent_(); }
  long Unexpected() const { return unexpected_; }

 private:
  std::size_t PhaseOf(long seq) const {
    std::size_t phase = 0;
    while (phase + 1 < plan_.phases.size() && seq >= plan_.phases[phase + 1].first) ++phase;
    return phase;
  }

  const Plan& plan_;
  std::function<Spent()> spent_;
  std::unordered_map<std::string, std::deque<long>> pending_;
  std::vector<std::atomic<std::int64_t>> seenNs_;
  std::vector<std::atomic<long>> seenIn_;
  std::vector<std::atomic<std::int64_t>> doneNs_;
  std::vector<Spent> doneSpent_;  // published by doneNs_, set after it
  std::atomic<long> unexpected_{0};
};

char KindOfEntry(std::int32_t code) {
  switch (code) {
    case platform::SHCNE_CREATE:
      return 'c';
    case platform::SHCNE_UPDATEITEM:
      return 'w';
    case platform::SHCNE_RENAMEITEM:
      return 'r';
    case platform::SHCNE_DELETE:
      return 'd';
    default:
      return '?';
  }
}

char KindOfLine(PeerEvent event) {
  switch (event) {
    case PeerEvent::kCreate:
      return 'c';
    case PeerEvent::kModify:
      return 'w';
    case PeerEvent::kMovedTo:
      return 'r';
    case PeerEvent::kDelete:
      return 'd';
    default:
      return 0;  // the other half of a change already counted (close_write, moved_from)
  }
}

}  // namespace

namespace {

struct Run {
  Plan plan;
  std::atomic<std::int64_t>* changeNs = nullptr;
  std::atomic<bool>* realtime = nullptr;  // the writer's priority
  std::unique_ptr<linux_backend::Application> app;
  std::unique_ptr<EntryScanner> scanner;
  std::unique_ptr<Sightings> ours, theirs;
  std::unique_ptr<PaintWatch> paints;
  std::unique_ptr<RowRecorder> rows;  // the rows painted, drawn again each way afterwards
  long paintsBefore = 0;
  double rowsBefore = 0;
  ThreadCpu threadsBefore, threadsDone;  // the program's, by thread
  double wakeupUs = 0;                   // what one wake-up costs here
  double rowFillUs = 0;                  // what filling a row of the view costs here
  Peer peer;
};

// Runs one phase: the writer makes its changes while the UI thread runs, until
// both sides have all of them or nothing more has come for 10 s after the end.
void RunPhase(Run& run, std::size_t phase, Writer& writer, Spent before[2]) {
  run.rows->Clear();
  run.paintsBefore = run.paints->Paints();
  run.rowsBefore = run.paints->Rows();
  before[0] = ProgramSpent();
  run.threadsBefore = ProgramCpuByThread();
  before[1] = ProcessSpent(run.peer.Pid());
  writer.Go(static_cast<int>(phase));
  long seen = -1;
  auto progressed = Clock::now();
  RunUntil(
      [&] {
        run.scanner->Scan();  // in case a change reached the view without a paint
        const long now = run.ours->SeenIn(phase) + run.theirs->SeenIn(phase);
        if (now != seen) seen = now, progressed = Clock::now();
        if (run.ours->Done(phase) && run.theirs->Done(phase)) return true;
        return writer.RoundDone(static_cast<int>(phase)) &&
               Clock::now() - progressed > std::chrono::seconds(10);
      },
      // Each check wakes the UI thread, whose CPU is the program's: seldom. The
      // sides note their CPU the moment they have seen everything.
      1000, std::chrono::hours(2));
}

struct Lag {
  std::vector<double> latenciesMs;
  long behind = 0;         // not seen when the last change was made
  double caughtUpMs = -1;  // from the last change until all was seen; -1: never
  long lost = 0;
};

Lag LagOf(const Run& run, const Sightings& side, const Phase& phase) {
  Lag lag;
  const std::int64_t stop = run.changeNs[phase.first + phase.count - 1];
  std::int64_t last = 0;
  for (long seq = phase.first; seq < phase.first + phase.count; ++seq) {
    const std::int64_t seen = side.SeenNs(seq);
    if (seen == 0) ++lag.lost;
    if (seen == 0 || seen > stop) ++lag.behind;
    if (seen == 0) continue;
    // A side may read the change before the writer has noted its time: no wait.
    lag.latenciesMs.push_back(std::max(0.0, static_cast<double>(seen - run.changeNs[seq]) / 1e6));
    last = std::max(last, seen);
  }
  if (lag.lost == 0) lag.caughtUpMs = std::max(0.0, static_cast<double>(last - stop) / 1e6);
  std::sort(lag.latenciesMs.begin(), lag.latenciesMs.end());
  return lag;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return -1;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(at, sorted.size() - 1)];
}

void ReportPhase(const Run& run, std::size_t index, const Spent before[2], int seconds) {
  const Phase& phase = run.plan.phases[index];
  const double made =
      static_cast<double>(run.changeNs[phase.first + phase.count - 1] - run.changeNs[phase.first]) /
      1e9;
  std::printf(
      "\n%d changes/s for %d s: %s changes (create %ld, write %ld, rename %ld, delete %ld), "
      "made in %.2f s%s\n",
      phase.rate, seconds, Thousands(phase.count).c_str(), phase.ofKind[0], phase.ofKind[1],
      phase.ofKind[2], phase.ofKind[3], made,
      run.realtime->load() ? "" : " (the writer had no real-time priority: latencies are rough)");
  const double n = static_cast<double>(phase.count);
  const Spent ourSpent = run.ours->DoneSpent(index) - before[0];
  const Spent theirSpent = run.theirs->DoneSpent(index) - before[1];
  PrintPair("cpu per change", 1e6 * ourSpent.cpu / n, 1e6 * theirSpent.cpu / n, "us", 1);
  PrintThreadSplit("  of which", run.threadsDone - run.threadsBefore, n);
  const auto perChange = [n](const Spent& spent) { return static_cast<double>(spent.wakeups) / n; };
  PrintPair("wake-ups per change", perChange(ourSpent), perChange(theirSpent), "", 3);
  PrintPair("  their cpu per change", perChange(ourSpent) * run.wakeupUs,
            perChange(theirSpent) * run.wakeupUs, "us", 1);
  const Lag ours = LagOf(run, *run.ours, phase);
  const Lag theirs = LagOf(run, *run.theirs, phase);
  PrintPair("latency p50", Percentile(ours.latenciesMs, 0.5), Percentile(theirs.latenciesMs, 0.5),
            "ms", 2);
  PrintPair("latency p99", Percentile(ours.latenciesMs, 0.99), Percentile(theirs.latenciesMs, 0.99),
            "ms", 2);
  PrintPair("behind at the last change", static_cast<double>(ours.behind),
            static_cast<double>(theirs.behind), "changes", 0);
  PrintPair("caught up after last change", ours.caughtUpMs, theirs.caughtUpMs, "ms", 1);
  const long paints = run.paints->Paints() - run.paintsBefore;
  const double rows = (run.paints->Rows() - run.rowsBefore) / n;
  std::printf("%-30s shellwatch %s (%.2f per change), %.2f rows of text per change\n",
              "view paints", Thousands(paints).c_str(), static_cast<double>(paints) / n, rows);
  PrintOurs("  filling them, cpu per change", rows * run.rowFillUs, "us", 1);
  RowRecorder::Print("  drawing them again, per row", run.rows->Replay());
  for (const auto& [name, lag] :
       {std::pair{"shellwatch", ours}, std::pair{"inotifywait", theirs}}) {
    if (lag.lost > 0) {
      std::printf("LOST   %s never showed %s of the %s changes\n", name,
                  Thousands(lag.lost).c_str(), Thousands(phase.count).c_str());
    }
  }
}

}  // namespace

namespace {

bool Prepare(Run& run, Writer& writer) {
  run.changeNs = SharedArray<std::atomic<std::int64_t>>(run.plan.changes.size());
  run.realtime = SharedArray<std::atomic<bool>>(1);
  if (run.changeNs == nullptr || run.realtime == nullptr || !MakeTree(run.plan.folders, false))
    return false;
  for (const std::string& path : run.plan.prefilled) {
    close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  return writer.Fork(
      [&run](int round) { WritePhase(run.plan, round, run.changeNs, run.realtime); });
}

// The program and the peer on the home, each matching what it shows to the plan.
bool StartSides(Run& run, const std::string& home) {
  run.ours = std::make_unique<Sightings>(run.plan, [&run] {
    run.threadsDone = ProgramCpuByThread();
    return ProgramSpent();
  });
  run.theirs =
      std::make_unique<Sightings>(run.plan, [&run] { return ProcessSpent(run.peer.Pid()); });
  run.app = std::make_unique<linux_backend::Application>();
  run.app->Start(linux_backend::Application::Options::ConfinedTo(home));
  run.scanner = std::make_unique<EntryScanner>(
      Text1(run.app->Window()).Store(), [&run](const SeenEntry& entry) {
        const char kind = KindOfEntry(entry.code);
        run.ours->See(kind, entry.names.empty() ? "" : entry.names.back(), NowNs());
      });
  const bool peerUp =
      run.peer.Start(home, true, [&run](PeerEvent event, std::string_view path, std::int64_t ns) {
        const std::string_view name = path.substr(path.rfind('/') + 1);
        if (const char kind = KindOfLine(event); kind != 0 && name != kMarkerName) {
          run.theirs->See(kind, name, ns);
        }
      });
  if (!peerUp || !run.peer.WaitUntilReady(10000, home)) return false;
  // The peer's marker files reach the view before the changes start.
  RunUntilQuiet(Text1(run.app->Window()).Store(), 300, std::chrono::seconds(10));
  run.scanner->SkipToEnd();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {300, 2000};
  const std::string home = MakeHome("steady");
  Run run;
  run.plan = MakePlan(home, seconds, rates);
  Writer writer;
  if (!Prepare(run, writer)) {
    std::fprintf(stderr, "cannot prepare the home folder or the writer\n");
    return 2;
  }
  QApplication application(argc, argv);
  BoxAnswerer boxes;
  if (!StartSides(run, home)) {
    std::fprintf(stderr, "inotifywait did not start (apt-get install inotify-tools)\n");
    return 2;
  }
  // What the view paints is what the user sees: each entry is noted then.
  run.paints = std::make_unique<PaintWatch>(Text1(run.app->Window()).viewport(),
                                            [&run] { run.scanner->Scan(); });
  run.rows = std::make_unique<RowRecorder>(Text1(run.app->Window()));
  std::printf("steady: %s files live among %s folders; a separate process changes them\n",
              Thousands(kLiveFiles).c_str(),
              Thousands(static_cast<long>(run.plan.folders.size())).c_str());
  run.wakeupUs = WakeupCostMicroseconds();
  std::printf("%-30s %.1f us of cpu on this machine, whoever wakes\n", "one wake-up", run.wakeupUs);
  const QWidget* view = Text1(run.app->Window()).viewport();
  const qreal ratio = view->devicePixelRatioF();
  const int rowWidth = static_cast<int>(view->width() * ratio);
  const int rowHeight = static_cast<int>(QFontMetrics(view->font()).lineSpacing() * ratio);
  run.rowFillUs = RowFillMicroseconds(rowWidth, rowHeight);
  std::printf("%-30s %.2f us of cpu on this machine (%d x %d pixels)\n",
              "filling a row of the view", run.rowFillUs, rowWidth, rowHeight);
  for (std::size_t phase = 0; phase < run.plan.phases.size(); ++phase) {
    Spent before[2];
    RunPhase(run, phase, writer, before);
    ReportPhase(run, phase, before, seconds);
    std::fflush(stdout);
  }
  if (run.ours->Unexpected() + run.theirs->Unexpected() > 0) {
    std::printf("\nunexpected: shellwatch %ld entries, inotifywait %ld lines matching no change\n",
                run.ours->Unexpected(), run.theirs->Unexpected());
  }
  PrintStoreMemory(Text1(run.app->Window()).Store());
  boxes.Print();
  run.peer.Stop();
  run.app.reset();
  writer.Finish();
  RemoveAll(home);
  return 0;
}
