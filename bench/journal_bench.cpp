// What forwarding every entry to the systemd journal costs, and what reaches it.
// As root, in a mount namespace of its own with a systemd-journald of its own
// (the machine's journal is never touched), the burst of burst_bench (with plain
// names, and again with names that hold a line break) and the steady rate of
// steady_bench are each run with forwarding off and then on, the
// program in this process (offscreen), inotifywait -m -r as a child on the same
// home beside it. For each run: the CPU per change of both, the program's by
// thread, and after a run with forwarding on what the journal holds against the
// view. Last, journald's own rate limit: the program's process put in a cgroup
// named like an app scope, journald started again with a lowered burst, and the
// burst run once more.
//
//   ./journal_bench [files] [seconds] [rate]    default 100000 files; 10 s at 2000/s
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/burst_writer.h"
#include "common/measure.h"
#include "common/peer.h"
#include "common/steady_plan.h"
#include "common/tree.h"
#include "common/view_watch.h"
#include "linux/program/application.h"
#include "test_support/journald.h"

namespace {

using namespace bench;
using test_support::Journald;

constexpr char kDropIn[] = "/run/systemd/journald.conf.d/bench.conf";
constexpr char kScope[] = "app-shellwatch-bench.scope";
// Lowered enough for a burst to pass it; journald scales it up with the free space.
constexpr int kLoweredBurst = 1000;
constexpr int kLimitIntervalS = 5;

// The writer's rounds, in the order the bench runs them: the burst, the burst of
// names that hold line breaks, the steady rate (each with forwarding off, then
// on), the burst under a lowered limit.
enum Round {
  kBurstOff,
  kBurstOn,
  kBreaksOff,
  kBreaksOn,
  kSteadyOff,
  kSteadyOn,
  kBurstLimited,
  kRounds
};
// A name with a line break goes to the journal in the protocol's binary form.
constexpr char kBreakPrefix[] = "line\nbreak ";

// journald's settings for the bench: its files in /run (the namespace's tmpfs),
// room for every record, and its rate limit off unless lowered.
bool WriteJournaldConf(int rateLimitBurst) {
  std::filesystem::create_directories(std::filesystem::path(kDropIn).parent_path());
  std::ofstream out(kDropIn);
  out << "[Journal]\nStorage=volatile\nRuntimeMaxUse=4G\nRuntimeMaxFileSize=512M\n";
  if (rateLimitBurst > 0) {
    out << "RateLimitIntervalSec=" << kLimitIntervalS << "s\nRateLimitBurst=" << rateLimitBurst
        << "\n";
  } else {
    out << "RateLimitIntervalSec=0\n";
  }
  return static_cast<bool>(out);
}

// The program's records in the journal: records of entries and the entries they
// hold (one, or many in a burst), gaps, and what the gaps say was missed.
struct JournalCount {
  long records = 0;
  long entries = 0;
  long gaps = 0;
  long missing = 0;
  JournalCount operator-(const JournalCount& earlier) const {
    return {records - earlier.records, entries - earlier.entries, gaps - earlier.gaps,
            missing - earlier.missing};
  }
  bool operator==(const JournalCount&) const = default;
};

// Read in the export format with only the two fields wanted: far less to parse
// than JSON. A record of entries has SHELLWATCH_ENTRIES, a gap SHELLWATCH_MISSING.
JournalCount CountJournal() {
  JournalCount count;
  FILE* out = popen(
      "journalctl --no-pager -o export --output-fields=SHELLWATCH_ENTRIES,SHELLWATCH_MISSING "
      "SYSLOG_IDENTIFIER=shellwatch 2>/dev/null",
      "r");
  if (out == nullptr) return count;
  char* line = nullptr;
  std::size_t size = 0;
  const std::string entries = "SHELLWATCH_ENTRIES=";
  const std::string missing = "SHELLWATCH_MISSING=";
  while (getline(&line, &size, out) > 0) {
    const std::string_view text(line);
    if (text.starts_with(entries)) {
      ++count.records;
      count.entries += std::atol(line + entries.size());
    } else if (text.starts_with(missing)) {
      ++count.gaps;
      count.missing += std::atol(line + missing.size());
    }
  }
  free(line);
  pclose(out);
  return count;
}

// Waits until the journal has stopped growing (the worker has sent what it
// had), or holds at least `atLeast` records and gaps' missing; what it holds then.
// Its reading is the bench's work, not the program's.
JournalCount SettledJournal(long atLeast) {
  JournalCount last;
  {
    BenchWork work;
    last = CountJournal();
  }
  int still = 0;
  RunUntil(
      [&] {
        const JournalCount now = CountJournal();
        still = now == last ? still + 1 : 0;
        last = now;
        return (still >= 1 && now.entries + now.missing >= atLeast) || still >= 4;
      },
      500, std::chrono::minutes(3));
  return last;
}

// The inotifywait peer on the home, started once for every run.
struct PeerSide {
  Peer peer;
  bool Start(const std::string& home) {
    return peer.Start(home, true) && peer.WaitUntilReady(10000, home);
  }
};

// One run's figures.
struct RunFigures {
  double changes = 0;
  long entries = 0;  // what the view gained
  long peerLines = 0;
  double ourCpu = 0, peerCpu = 0;
  ThreadCpu threads;
  bool forwarding = false;
  JournalCount journal;  // what the journal gained, forwarding on
};

// Starts the program on home (forwarding as told), runs the writer's round with
// inotifywait beside it until the writer is done and neither side has grown for
// 2 s (and the journal has what it will get), and takes the figures.
RunFigures RunOnce(const std::string& home, PeerSide& peer, Writer& writer, int round,
                   double changes, bool forwarding) {
  RunFigures figures;
  figures.changes = changes;
  figures.forwarding = forwarding;
  linux_backend::Application app;
  auto options = linux_backend::Application::Options::ConfinedTo(home);
  options.systemLog = forwarding;
  app.Start(options);
  const linux_backend::LogStore& store = Text1(app.Window()).Store();
  EntryScanner scanner(store);
  RunUntilQuiet(store, 300, std::chrono::seconds(20));
  JournalCount journalBefore;
  if (forwarding) journalBefore = SettledJournal(0);
  scanner.SkipToEnd();
  const long peerBefore = peer.peer.Lines();
  const double ourBefore = ProgramCpuSeconds();
  const ThreadCpu threadsBefore = ProgramCpuByThread();
  const double peerCpuBefore = ProcessCpuSeconds(peer.peer.Pid());
  writer.Go(round);
  long seen = -1;
  auto progressed = Clock::now();
  RunUntil(
      [&] {
        scanner.Scan();
        const long now = scanner.Entries() + peer.peer.Lines();
        if (now != seen) seen = now, progressed = Clock::now();
        return writer.RoundDone(round) && Clock::now() - progressed > std::chrono::seconds(2);
      },
      50, std::chrono::minutes(15));
  figures.entries = scanner.Entries();
  figures.peerLines = peer.peer.Lines() - peerBefore;
  // The worker may still be sending: its work is the run's.
  if (forwarding) {
    const long expected = journalBefore.entries + journalBefore.missing + figures.entries;
    figures.journal = SettledJournal(expected) - journalBefore;
  }
  figures.ourCpu = ProgramCpuSeconds() - ourBefore;
  figures.threads = ProgramCpuByThread() - threadsBefore;
  figures.peerCpu = ProcessCpuSeconds(peer.peer.Pid()) - peerCpuBefore;
  return figures;
}

void PrintJournal(const RunFigures& run) {
  const JournalCount& j = run.journal;
  std::printf(
      "%-30s %s entries in %s records (%.1f a record), %s FORWARD_GAP records missing %s in "
      "all; entries + missing %s, entries in the view %s\n",
      "  in the journal", Thousands(j.entries).c_str(), Thousands(j.records).c_str(),
      j.records > 0 ? static_cast<double>(j.entries) / static_cast<double>(j.records) : 0.0,
      Thousands(j.gaps).c_str(), Thousands(j.missing).c_str(),
      Thousands(j.entries + j.missing).c_str(), Thousands(run.entries).c_str());
  if (j.entries + j.missing != run.entries) {
    std::printf(
        "LOST   the journal lacks %s of the view's %s entries, no gap record telling of them\n",
        Thousands(run.entries - j.entries - j.missing).c_str(), Thousands(run.entries).c_str());
  }
}

void PrintRun(const RunFigures& run) {
  std::printf(" forwarding %s\n", run.forwarding ? "on" : "off");
  std::printf("%-30s shellwatch %s entries, inotifywait %s lines\n", "  seen",
              Thousands(run.entries).c_str(), Thousands(run.peerLines).c_str());
  PrintPair("  cpu", run.ourCpu, run.peerCpu, "s");
  PrintPair("  cpu per change", 1e6 * run.ourCpu / run.changes, 1e6 * run.peerCpu / run.changes,
            "us", 1);
  PrintThreadSplit("    of which", run.threads, run.changes);
  if (run.forwarding) PrintJournal(run);
}

// Off and on side by side: what forwarding adds to a change.
void PrintOffOn(const RunFigures& off, const RunFigures& on) {
  const double ourOff = 1e6 * off.ourCpu / off.changes;
  const double ourOn = 1e6 * on.ourCpu / on.changes;
  const double peerOff = 1e6 * off.peerCpu / off.changes;
  const double peerOn = 1e6 * on.peerCpu / on.changes;
  std::printf(
      "%-30s shellwatch off %.1f us, on %.1f us, on/off %.2f; "
      "inotifywait %.1f us, %.1f us; shellwatch/inotifywait off %.2f, on %.2f\n",
      "cpu per change", ourOff, ourOn, ourOn / ourOff, peerOff, peerOn, ourOff / peerOff,
      ourOn / peerOn);
}

// A round with forwarding off, then the next with it on, and what it adds.
void RunOffAndOn(const std::string& home, PeerSide& peer, Writer& writer, int off,
                 double changesOff, double changesOn) {
  const RunFigures withoutIt = RunOnce(home, peer, writer, off, changesOff, false);
  PrintRun(withoutIt);
  const RunFigures withIt = RunOnce(home, peer, writer, off + 1, changesOn, true);
  PrintRun(withIt);
  PrintOffOn(withoutIt, withIt);
  std::fflush(stdout);
}

// The burst once more, the program in an app scope and journald's limit lowered.
void RunRateLimited(const std::string& home, PeerSide& peer, Writer& writer, double changes) {
  test_support::AppScope scope(kScope);
  const std::string why = scope.Enter();
  if (!why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return;
  }
  // Started in the scope, so stopped before the scope is left: then it is empty.
  std::unique_ptr<Journald> journald;
  if (!WriteJournaldConf(kLoweredBurst) || !(journald = std::make_unique<Journald>())->Running()) {
    std::printf("skipped: journald did not start again with the lowered limit\n");
    return;
  }
  const std::size_t suppressedBefore = test_support::SuppressedLines().size();
  PrintRun(RunOnce(home, peer, writer, kBurstLimited, changes, true));
  // journald tells what it dropped with the unit's first message after the
  // interval: one from this process, in the scope.
  RunUntil([] { return false; }, 100, std::chrono::seconds(kLimitIntervalS + 1));
  sd_journal_print(LOG_INFO, "journal_bench: after the limit");
  RunUntil([] { return false; }, 100, std::chrono::seconds(2));
  const std::vector<std::string> suppressed = test_support::SuppressedLines();
  for (std::size_t i = suppressedBefore; i < suppressed.size(); ++i) {
    std::printf("%-30s %s\n", "  journald said", suppressed[i].c_str());
  }
  if (suppressed.size() == suppressedBefore) std::printf("  journald said nothing of it\n");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const long files = argc > 1 ? std::atol(argv[1]) : 100000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int rate = argc > 3 ? std::atoi(argv[3]) : 2000;
  // Before any thread or child: the namespace is this process's alone.
  const std::string cannot = test_support::EnterOwnJournalNamespace();
  if (!cannot.empty()) {
    std::printf("journal_bench: skipped: %s\n", cannot.c_str());
    return 0;
  }
  const std::string home = MakeHome("journal");
  // The steady rate twice: the same rate off and on, changes drawn on from where
  // the first left the files.
  const Plan plan = MakePlan(home, seconds, {rate, rate});
  WriterLog log;
  WriterTimes* times = SharedArray<WriterTimes>(kRounds);
  Writer writer;
  if (!log.Make(plan.changes.size()) || times == nullptr || !MakeTree(plan.folders, false) ||
      !Prefill(plan) || !writer.Fork([&](int round) {
        if (round == kSteadyOff || round == kSteadyOn) {
          WritePhase(plan, plan.phases[round == kSteadyOff ? 0 : 1], log);
        } else if (round == kBreaksOff || round == kBreaksOn) {
          WriteBurst(plan.folders, files, &times[round], kBreakPrefix);
        } else {
          WriteBurst(plan.folders, files, &times[round]);
        }
      })) {
    std::fprintf(stderr, "cannot prepare the home folder or the writer\n");
    return 2;
  }
  if (!WriteJournaldConf(0)) {
    std::printf("journal_bench: skipped: cannot write %s\n", kDropIn);
    return 0;
  }
  auto journald = std::make_unique<Journald>();
  if (!journald->Running()) {
    std::printf("journal_bench: skipped: %s did not start\n", test_support::kJournald);
    return 0;
  }
  QApplication application(argc, argv);
  BoxAnswerer boxes;
  PeerSide peer;
  if (!peer.Start(home)) {
    std::fprintf(stderr, "inotifywait did not start (apt-get install inotify-tools): %s\n",
                 peer.peer.WhyNotReady().c_str());
    return 2;
  }
  const double burstChanges = 2.0 * static_cast<double>(files);
  std::printf("burst: %s files created, then deleted, by a separate process over %s folders\n",
              Thousands(files).c_str(), Thousands(static_cast<long>(plan.folders.size())).c_str());
  std::fflush(stdout);
  RunOffAndOn(home, peer, writer, kBurstOff, burstChanges, burstChanges);

  std::printf(
      "\nburst of names with a line break (\"line\\nbreak 1\", …): the same counts; "
      "inotifywait prints each such name on two lines\n");
  RunOffAndOn(home, peer, writer, kBreaksOff, burstChanges, burstChanges);

  std::printf("\nsteady: %s changes/s for %d s, %s files live among %s folders\n",
              Thousands(rate).c_str(), seconds, Thousands(kLiveFiles).c_str(),
              Thousands(static_cast<long>(plan.folders.size())).c_str());
  RunOffAndOn(home, peer, writer, kSteadyOff, static_cast<double>(plan.phases[0].count),
              static_cast<double>(plan.phases[1].count));

  // journald limits each unit it can name; a process outside any unit is never
  // limited, so the program is put in one, as a desktop starts an app.
  std::printf("\njournald's rate limit: the program in %s, RateLimitBurst=%d per %d s\n", kScope,
              kLoweredBurst, kLimitIntervalS);
  journald.reset();
  // On journal files of its own, as the rounds before it had: a journald started
  // on files that already hold their million entries or more falls behind at
  // first, whoever sends, and the round would measure that.
  std::filesystem::remove_all("/run/log/journal");
  RunRateLimited(home, peer, writer, burstChanges);
  boxes.Print();
  peer.peer.Stop();
  writer.Finish();
  RemoveAll(home);
  return 0;
}
