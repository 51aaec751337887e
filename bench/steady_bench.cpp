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
#include <unistd.h>

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/measure.h"
#include "common/peer.h"
#include "common/row_drawing.h"
#include "common/steady_plan.h"
#include "common/tree.h"
#include "common/view_watch.h"
#include "linux/program/application.h"
#include "platform/shell_events.h"

namespace {

using namespace bench;

// What a side had spent at a moment; the program's CPU by thread as well.
struct Usage {
  Spent spent;
  ThreadCpu threads;  // the program's only
};

// The peer's process, or (null) the program in this process.
Usage UsageOf(const Peer* peer) {
  if (peer != nullptr) return {ProcessSpent(peer->Pid()), {}};
  const ThreadCpu threads = ProgramCpuByThread();
  return {ProgramSpent(), threads};
}

// One side's sightings: what it shows, matched to the plan's changes by kind and
// name (a file written twice is matched in order), with when each was seen and,
// per phase, when the side had all of it and what it had spent then. Seen from
// one thread (the UI thread or the peer's reader), read from the UI thread.
class Sightings {
 public:
  // peer: whose spending is noted; null for the program's.
  Sightings(const Plan& plan, const Peer* peer)
      : plan_(plan),
        peer_(peer),
        seenNs_(plan.changes.size()),
        seenIn_(plan.phases.size()),
        doneNs_(plan.phases.size()),
        doneUsage_(plan.phases.size()) {
    for (std::size_t i = 0; i < plan.changes.size(); ++i) {
      const Change& change = plan.changes[i];
      pending_[Key(change.kind, change.name)].push_back(static_cast<long>(i));
    }
  }

  void See(Kind kind, std::string_view name, std::int64_t ns) {
    auto it = pending_.find(Key(kind, name));
    if (it == pending_.end() || it->second.empty()) {
      ++unexpected_;
      return;
    }
    const long seq = it->second.front();
    it->second.pop_front();
    seenNs_[static_cast<std::size_t>(seq)] = ns;
    const std::size_t phase = plan_.PhaseOf(seq);
    if (++seenIn_[phase] == plan_.phases[phase].count) {
      doneUsage_[phase] = UsageOf(peer_);
      doneNs_[phase] = ns;
    }
  }
  // Something shown that is none of the plan's kinds.
  void SeeOther() { ++unexpected_; }

  std::int64_t SeenNs(long seq) const { return seenNs_[static_cast<std::size_t>(seq)]; }
  long SeenIn(std::size_t phase) const { return seenIn_[phase]; }
  bool Done(std::size_t phase) const { return doneNs_[phase] != 0; }
  // What the side had spent when it had seen the whole phase (or now, if it never did).
  Usage DoneUsage(std::size_t phase) const {
    return Done(phase) ? doneUsage_[phase] : UsageOf(peer_);
  }
  long Unexpected() const { return unexpected_; }

 private:
  static std::string Key(Kind kind, std::string_view name) {
    std::string key(1, static_cast<char>('0' + static_cast<int>(kind)));
    key += name;
    return key;
  }

  const Plan& plan_;
  const Peer* peer_;
  std::unordered_map<std::string, std::deque<long>> pending_;
  std::vector<std::atomic<std::int64_t>> seenNs_;
  std::vector<std::atomic<long>> seenIn_;
  std::vector<std::atomic<std::int64_t>> doneNs_;
  std::vector<Usage> doneUsage_;  // published by doneNs_: set before it
  std::atomic<long> unexpected_{0};
};

std::optional<Kind> KindOfEntry(std::int32_t code) {
  switch (code) {
    case platform::SHCNE_CREATE:
      return Kind::kCreate;
    case platform::SHCNE_UPDATEITEM:
      return Kind::kWrite;
    case platform::SHCNE_RENAMEITEM:
      return Kind::kRename;
    case platform::SHCNE_DELETE:
      return Kind::kDelete;
    default:
      return std::nullopt;
  }
}

// None for the other half of a change already counted (close_write, moved_from).
std::optional<Kind> KindOfLine(PeerEvent event) {
  switch (event) {
    case PeerEvent::kCreate:
      return Kind::kCreate;
    case PeerEvent::kModify:
      return Kind::kWrite;
    case PeerEvent::kMovedTo:
      return Kind::kRename;
    case PeerEvent::kDelete:
      return Kind::kDelete;
    default:
      return std::nullopt;
  }
}

// Starts the program on home and gives its log view.
linux_backend::LogView& StartedView(linux_backend::Application& app, const std::string& home) {
  app.Start(linux_backend::Application::Options::ConfinedTo(home));
  return Text1(app.Window());
}

// The program in this process on the home, each entry reaching its view matched
// to the plan when the view is read.
class ProgramSide {
 public:
  ProgramSide(const Plan& plan, const std::string& home)
      : seen_(plan, nullptr),
        scanner_(StartedView(app_, home).Store(),
                 [this](const SeenEntry& entry) { OnEntry(entry); }) {}

  linux_backend::LogView& View() { return Text1(app_.Window()); }
  const Sightings& Seen() const { return seen_; }
  // Reads the entries completed since the last read.
  void Scan() { scanner_.Scan(); }
  // What the view holds now is not matched.
  void SkipToEnd() { scanner_.SkipToEnd(); }

 private:
  void OnEntry(const SeenEntry& entry) {
    const std::optional<Kind> kind = KindOfEntry(entry.code);
    if (!kind) {
      seen_.SeeOther();
      return;
    }
    seen_.See(*kind, entry.names.empty() ? "" : entry.names.back(), NowNs());
  }

  Sightings seen_;
  linux_backend::Application app_;
  EntryScanner scanner_;  // after app_: reads its view
};

// inotifywait on the home, each line matched to the plan as it is read.
class PeerSide {
 public:
  explicit PeerSide(const Plan& plan) : seen_(plan, &peer_) {}

  bool Start(const std::string& home) {
    return peer_.Start(home, true, [this](PeerEvent event, std::string_view path, std::int64_t ns) {
      OnLine(event, path, ns);
    }) && peer_.WaitUntilReady(10000, home);
  }
  void Stop() { peer_.Stop(); }
  pid_t Pid() const { return peer_.Pid(); }
  const Sightings& Seen() const { return seen_; }

 private:
  void OnLine(PeerEvent event, std::string_view path, std::int64_t ns) {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::optional<Kind> kind = KindOfLine(event);
    if (kind && name != kMarkerName) seen_.See(*kind, name, ns);
  }

  Sightings seen_;
  Peer peer_;  // after seen_: stopped first, so its reader never outlives what it feeds
};

// The view's paints (each one reads the entries it shows) and the rows they
// drew, noted to be drawn again each way afterwards.
struct ViewPainting {
  explicit ViewPainting(ProgramSide& program)
      : paints(program.View().viewport(), [&program] { program.Scan(); }), rows(program.View()) {}

  PaintWatch paints;
  RowRecorder rows;
};

// What the least work costs on this machine, whoever does it.
struct MachineCosts {
  double wakeupUs = 0;   // one wake-up
  double rowFillUs = 0;  // filling a row of the view
};

MachineCosts MeasureMachineCosts(const linux_backend::LogView& view) {
  MachineCosts costs;
  costs.wakeupUs = WakeupCostMicroseconds();
  std::printf("%-30s %.1f us of cpu on this machine, whoever wakes\n", "one wake-up",
              costs.wakeupUs);
  const QWidget* viewport = view.viewport();
  const qreal ratio = viewport->devicePixelRatioF();
  const int rowWidth = static_cast<int>(viewport->width() * ratio);
  const int rowHeight = static_cast<int>(QFontMetrics(viewport->font()).lineSpacing() * ratio);
  costs.rowFillUs = RowFillMicroseconds(rowWidth, rowHeight);
  std::printf("%-30s %.2f us of cpu on this machine (%d x %d pixels)\n",
              "filling a row of the view", costs.rowFillUs, rowWidth, rowHeight);
  return costs;
}

// What both sides had spent, and what the view had painted, when a phase began.
struct Baseline {
  Spent ours, theirs;
  ThreadCpu ourThreads;
  long paints = 0;
  double rows = 0;
};

Baseline TakeBaseline(ViewPainting& painting, const PeerSide& peer) {
  painting.rows.Clear();
  Baseline baseline;
  baseline.paints = painting.paints.Paints();
  baseline.rows = painting.paints.Rows();
  baseline.ours = ProgramSpent();
  baseline.ourThreads = ProgramCpuByThread();
  baseline.theirs = ProcessSpent(peer.Pid());
  return baseline;
}

// Whether a count has stood still for a while.
class Progress {
 public:
  explicit Progress(Clock::duration quiet) : quiet_(quiet) {}
  bool StillFor(long count) {
    if (count != count_) {
      count_ = count;
      changed_ = Clock::now();
    }
    return Clock::now() - changed_ > quiet_;
  }

 private:
  Clock::duration quiet_;
  long count_ = -1;
  Clock::time_point changed_ = Clock::now();
};

// Runs one phase: the writer makes its changes while the UI thread runs, until
// both sides have all of them or nothing more has come for 10 s after the end.
// Each check wakes the UI thread, whose CPU is the program's: seldom. The sides
// note their CPU the moment they have seen everything.
void RunPhase(std::size_t phase, Writer& writer, ProgramSide& program, const PeerSide& peer) {
  const int round = static_cast<int>(phase);
  writer.Go(round);
  Progress progress(std::chrono::seconds(10));
  RunUntil(
      [&] {
        program.Scan();  // in case a change reached the view without a paint
        if (program.Seen().Done(phase) && peer.Seen().Done(phase)) return true;
        const long seen = program.Seen().SeenIn(phase) + peer.Seen().SeenIn(phase);
        return progress.StillFor(seen) && writer.RoundDone(round);
      },
      1000, std::chrono::hours(2));
}

// How far behind the changes one side was in a phase.
struct Lag {
  std::vector<double> latenciesMs;  // sorted
  long behind = 0;                  // not seen when the last change was made
  double caughtUpMs = -1;           // from the last change until all was seen; -1: never
  long lost = 0;
};

Lag LagOf(const Sightings& side, const Phase& phase, const WriterLog& log) {
  Lag lag;
  const std::int64_t stop = log.At(phase.Last());
  std::int64_t last = 0;
  for (long seq = phase.first; seq <= phase.Last(); ++seq) {
    const std::int64_t seen = side.SeenNs(seq);
    if (seen == 0) {
      ++lag.lost;
      ++lag.behind;
      continue;
    }
    if (seen > stop) ++lag.behind;
    // A side may read the change before the writer has noted its time: no wait.
    lag.latenciesMs.push_back(std::max(0.0, static_cast<double>(seen - log.At(seq)) / 1e6));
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

void PrintPhaseHeader(const Phase& phase, const WriterLog& log, int seconds) {
  const double made = static_cast<double>(log.At(phase.Last()) - log.At(phase.first)) / 1e9;
  std::printf(
      "\n%d changes/s for %d s: %s changes (create %ld, write %ld, rename %ld, delete %ld), "
      "made in %.2f s%s\n",
      phase.rate, seconds, Thousands(phase.count).c_str(), phase.Of(Kind::kCreate),
      phase.Of(Kind::kWrite), phase.Of(Kind::kRename), phase.Of(Kind::kDelete), made,
      log.realtime->load() ? "" : " (the writer had no real-time priority: latencies are rough)");
}

void PrintSpending(const Usage& ours, const Usage& theirs, const Baseline& baseline, double changes,
                   const MachineCosts& costs) {
  const Spent ourSpent = ours.spent - baseline.ours;
  const Spent theirSpent = theirs.spent - baseline.theirs;
  PrintPair("cpu per change", 1e6 * ourSpent.cpu / changes, 1e6 * theirSpent.cpu / changes, "us",
            1);
  PrintThreadSplit("  of which", ours.threads - baseline.ourThreads, changes);
  const double ourWakeups = static_cast<double>(ourSpent.wakeups) / changes;
  const double theirWakeups = static_cast<double>(theirSpent.wakeups) / changes;
  PrintPair("wake-ups per change", ourWakeups, theirWakeups, "", 3);
  PrintPair("  their cpu per change", ourWakeups * costs.wakeupUs, theirWakeups * costs.wakeupUs,
            "us", 1);
}

void PrintLags(const Lag& ours, const Lag& theirs) {
  PrintPair("latency p50", Percentile(ours.latenciesMs, 0.5), Percentile(theirs.latenciesMs, 0.5),
            "ms", 2);
  PrintPair("latency p99", Percentile(ours.latenciesMs, 0.99), Percentile(theirs.latenciesMs, 0.99),
            "ms", 2);
  PrintPair("behind at the last change", static_cast<double>(ours.behind),
            static_cast<double>(theirs.behind), "changes", 0);
  PrintPair("caught up after last change", ours.caughtUpMs, theirs.caughtUpMs, "ms", 1);
}

void PrintPainting(const ViewPainting& painting, const Baseline& baseline, double changes,
                   const MachineCosts& costs) {
  const long paints = painting.paints.Paints() - baseline.paints;
  const double rows = (painting.paints.Rows() - baseline.rows) / changes;
  std::printf("%-30s shellwatch %s (%.2f per change), %.2f rows of text per change\n",
              "view paints", Thousands(paints).c_str(), static_cast<double>(paints) / changes,
              rows);
  PrintOurs("  filling them, cpu per change", rows * costs.rowFillUs, "us", 1);
  RowRecorder::Print("  drawing them again, per row", painting.rows.Replay());
}

void PrintLost(const char* side, const Lag& lag, const Phase& phase) {
  if (lag.lost == 0) return;
  std::printf("LOST   %s never showed %s of the %s changes\n", side, Thousands(lag.lost).c_str(),
              Thousands(phase.count).c_str());
}

// What every phase's report reads besides the sides.
struct Run {
  const Plan& plan;
  const WriterLog& log;
  const MachineCosts& costs;
  int seconds;
};

void ReportPhase(const Run& run, std::size_t index, const Baseline& baseline,
                 const ProgramSide& program, const PeerSide& peer, const ViewPainting& painting) {
  const Phase& phase = run.plan.phases[index];
  const double changes = static_cast<double>(phase.count);
  PrintPhaseHeader(phase, run.log, run.seconds);
  const Usage ourUsage = program.Seen().DoneUsage(index);
  const Usage theirUsage = peer.Seen().DoneUsage(index);
  PrintSpending(ourUsage, theirUsage, baseline, changes, run.costs);
  const Lag ours = LagOf(program.Seen(), phase, run.log);
  const Lag theirs = LagOf(peer.Seen(), phase, run.log);
  PrintLags(ours, theirs);
  PrintPainting(painting, baseline, changes, run.costs);
  PrintLost("shellwatch", ours, phase);
  PrintLost("inotifywait", theirs, phase);
}

// Both sides on the home, through every phase, with the figures printed.
int Measure(int argc, char** argv, const Plan& plan, const WriterLog& log, Writer& writer,
            const std::string& home, int seconds) {
  QApplication application(argc, argv);
  BoxAnswerer boxes;
  ProgramSide program(plan, home);
  PeerSide peer(plan);
  if (!peer.Start(home)) {
    std::fprintf(stderr, "inotifywait did not start (apt-get install inotify-tools)\n");
    return 2;
  }
  // The peer's marker files reach the view before the changes start.
  RunUntilQuiet(program.View().Store(), 300, std::chrono::seconds(10));
  program.SkipToEnd();
  // What the view paints is what the user sees: each entry is noted then.
  ViewPainting painting(program);
  std::printf("steady: %s files live among %s folders; a separate process changes them\n",
              Thousands(kLiveFiles).c_str(),
              Thousands(static_cast<long>(plan.folders.size())).c_str());
  const MachineCosts costs = MeasureMachineCosts(program.View());
  const Run run{plan, log, costs, seconds};
  for (std::size_t phase = 0; phase < plan.phases.size(); ++phase) {
    const Baseline baseline = TakeBaseline(painting, peer);
    RunPhase(phase, writer, program, peer);
    ReportPhase(run, phase, baseline, program, peer, painting);
    std::fflush(stdout);
  }
  if (program.Seen().Unexpected() + peer.Seen().Unexpected() > 0) {
    std::printf("\nunexpected: shellwatch %ld entries, inotifywait %ld lines matching no change\n",
                program.Seen().Unexpected(), peer.Seen().Unexpected());
  }
  PrintStoreMemory(program.View().Store());
  boxes.Print();
  peer.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {300, 2000};
  const std::string home = MakeHome("steady");
  const Plan plan = MakePlan(home, seconds, rates);
  WriterLog log;
  Writer writer;
  if (!log.Make(plan.changes.size()) || !MakeTree(plan.folders, false) || !Prefill(plan) ||
      !writer.Fork([&plan, &log](int round) {
        WritePhase(plan, plan.phases[static_cast<std::size_t>(round)], log);
      })) {
    std::fprintf(stderr, "cannot prepare the home folder or the writer\n");
    return 2;
  }
  const int status = Measure(argc, argv, plan, log, writer, home, seconds);
  writer.Finish();
  RemoveAll(home);
  return status;
}
