// A burst of changes below the home folder, as a user's build or unpacking makes
// them: a separate process creates files spread over about a thousand folders,
// then deletes them. The program runs in this process (offscreen), inotifywait -m
// -r as a child on the same home with the same kinds of change; both are measured
// on the same burst: what each saw, its CPU, how long after the last change it
// had everything, and the longest stall of the program's UI thread. Then the
// program is closed while a flood is still coming, and how long the close took.
//
//   ./burst_bench [files] [levels] [origins socket]
//                 default 100000 files, 3 levels of 10 folders; with a socket the
//                 program asks the origins service there which program made each
//                 change, as it does when the service is installed
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/burst_writer.h"
#include "common/measure.h"
#include "common/peer.h"
#include "common/tree.h"
#include "common/view_watch.h"
#include "linux/program/application.h"
#include "platform/shell_events.h"

namespace {

using namespace bench;
using platform::SHCNE_CREATE;
using platform::SHCNE_DELETE;

// One side's end of the burst: when it had everything, and its CPU then.
struct Finish {
  std::atomic<std::int64_t> ns{0};
  std::atomic<double> cpu{0};
  ThreadCpu threads;  // the program's only, set on the UI thread
};

// The peer, subscribed like the program, with the counts it had before the burst.
struct PeerSide {
  Peer peer;
  std::atomic<long> files{0};  // set last: the reader thread checks it first
  std::array<std::atomic<long>, static_cast<int>(PeerEvent::kCount)> base{};
  std::atomic<long> baseLines{0};
  Finish finish;

  long Since(PeerEvent event) const { return peer.Count(event) - base[static_cast<int>(event)]; }
  long Created() const { return Since(PeerEvent::kCreate); }
  long Deleted() const { return Since(PeerEvent::kDelete); }
  long Lines() const { return peer.Lines() - baseLines; }

  bool Start(const std::string& home) {
    const bool started =
        peer.Start(home, true, [this](PeerEvent, std::string_view, std::int64_t ns) {
          const long n = files;
          if (n > 0 && finish.ns == 0 && Created() >= n && Deleted() >= n) {
            finish.cpu = ProcessCpuSeconds(peer.Pid());
            finish.ns = ns;
          }
        });
    return started && peer.WaitUntilReady(10000, home);
  }

  void Arm(long burstFiles) {
    for (int i = 0; i < static_cast<int>(PeerEvent::kCount); ++i) {
      base[i] = peer.Count(static_cast<PeerEvent>(i));
    }
    baseLines = peer.Lines();
    files = burstFiles;
  }
};

// The program in this process, and its view read as the entries come.
struct ProgramSide {
  std::unique_ptr<linux_backend::Application> app;
  std::unique_ptr<EntryScanner> scanner;
  long files = 0;
  Finish finish;

  void Start(const std::string& home, const std::string& originsSocket) {
    app = std::make_unique<linux_backend::Application>();
    auto options = linux_backend::Application::Options::ConfinedTo(home);
    options.originsSocket = originsSocket;
    app->Start(options);
    scanner = std::make_unique<EntryScanner>(Text1(app->Window()).Store());
  }

  void Check() {
    scanner->Scan();
    if (finish.ns == 0 && scanner->Count(SHCNE_CREATE) >= files &&
        scanner->Count(SHCNE_DELETE) >= files) {
      finish.ns = NowNs();
      finish.cpu = ProgramCpuSeconds();
      finish.threads = ProgramCpuByThread();
    }
  }
};

struct Burst {
  long files = 0;
  std::size_t folders = 0;
  WriterTimes* times = nullptr;
  double programCpuBefore = 0, peerCpuBefore = 0;
  ThreadCpu threadsBefore;
  double longestStallMs = 0;
  double rowsPainted = 0;  // in rows of text as wide as the view
};

// Starts the writer and runs the UI thread until both sides have everything,
// or nothing more has come for 20 s after the writer ended.
//
// Each side's end is noted the moment the bench can first see it, the same way
// for both: the peer's when its reader thread has read the line that completes
// the burst, the program's when its UI thread ends the round of work that put
// the last entry in the view. A timer checking the program alone would add up
// to a tick to its figure only (more when the tick waits behind the program's
// work); one timer checking both would add it to both and tie the peer's end
// to the program's UI thread.
void RunBurst(Burst& burst, ProgramSide& program, PeerSide& peer, Writer& writer) {
  program.scanner->SkipToEnd();
  program.files = burst.files;
  peer.Arm(burst.files);
  const RoundWatch rounds([&program] { program.Check(); });
  StallWatch stalls(5);
  const PaintWatch paints(Text1(program.app->Window()).viewport(), {});
  burst.programCpuBefore = ProgramCpuSeconds();
  burst.threadsBefore = ProgramCpuByThread();
  burst.peerCpuBefore = ProcessCpuSeconds(peer.peer.Pid());
  stalls.Start();
  writer.Go(0);
  long seen = -1;
  auto progressed = Clock::now();
  RunUntil(
      [&] {
        const long now = program.scanner->Entries() + peer.peer.Lines();
        if (now != seen) seen = now, progressed = Clock::now();
        if (program.finish.ns != 0 && peer.finish.ns != 0) return true;
        return writer.RoundDone(0) && Clock::now() - progressed > std::chrono::seconds(20);
      },
      50, std::chrono::minutes(15));
  stalls.Stop();
  burst.longestStallMs = stalls.LongestGapMs();
  burst.rowsPainted = paints.Rows();
  // A side that never had everything is measured as it is now.
  if (program.finish.ns == 0) {
    program.finish.cpu = ProgramCpuSeconds();
    program.finish.threads = ProgramCpuByThread();
  }
  if (peer.finish.ns == 0) peer.finish.cpu = ProcessCpuSeconds(peer.peer.Pid());
}

void PrintLost(const char* side, long created, long deleted, long files, long overflows) {
  if (created >= files && deleted >= files) return;
  std::printf("LOST   %s missed %s of %s creations and %s of %s deletions (queue overflows: %ld)\n",
              side, Thousands(files - created).c_str(), Thousands(files).c_str(),
              Thousands(files - deleted).c_str(), Thousands(files).c_str(), overflows);
}

void Report(const Burst& burst, const ProgramSide& program, const PeerSide& peer) {
  const WriterTimes& t = *burst.times;
  const double changes = 2.0 * static_cast<double>(burst.files);
  const double writing = static_cast<double>(t.lastNs - t.startNs) / 1e9;
  std::printf("burst: %s files created, then deleted, by a separate process over %s folders\n",
              Thousands(burst.files).c_str(), Thousands(static_cast<long>(burst.folders)).c_str());
  std::printf("writer: %s changes in %.2f s (creations %.2f s, deletions %.2f s; %s changes/s)\n",
              Thousands(static_cast<long>(changes)).c_str(), writing,
              static_cast<double>(t.createdNs - t.startNs) / 1e9,
              static_cast<double>(t.lastNs - t.createdNs) / 1e9,
              Thousands(static_cast<long>(changes / writing)).c_str());
  const EntryScanner& s = *program.scanner;
  std::printf("%-30s shellwatch %s entries (%s)\n", "entries seen", Thousands(s.Entries()).c_str(),
              s.Summary().c_str());
  std::printf(
      "%-30s inotifywait %s lines (CREATE %s, DELETE %s, CLOSE_WRITE %s, other %s)\n", "",
      Thousands(peer.Lines()).c_str(), Thousands(peer.Created()).c_str(),
      Thousands(peer.Deleted()).c_str(), Thousands(peer.Since(PeerEvent::kCloseWrite)).c_str(),
      Thousands(peer.Lines() - peer.Created() - peer.Deleted() - peer.Since(PeerEvent::kCloseWrite))
          .c_str());
  const long ours = s.Count(SHCNE_CREATE) + s.Count(SHCNE_DELETE);
  PrintPair("creations+deletions seen", static_cast<double>(ours),
            static_cast<double>(peer.Created() + peer.Deleted()), "", 0);
  const double ourCpu = program.finish.cpu - burst.programCpuBefore;
  const double peerCpu = peer.finish.cpu - burst.peerCpuBefore;
  PrintPair("cpu during the burst", ourCpu, peerCpu, "s");
  PrintPair("cpu per change", 1e6 * ourCpu / changes, 1e6 * peerCpu / changes, "us", 1);
  PrintThreadSplit("  of which", program.finish.threads - burst.threadsBefore, changes);
  const auto after = [&](const Finish& f) {
    // 0 when a side had everything before the writer noted its end.
    return f.ns != 0 ? std::max(0.0, static_cast<double>(f.ns - t.lastNs) / 1e6) : -1.0;
  };
  PrintPair("all seen after last change", after(program.finish), after(peer.finish), "ms", 1);
  PrintOurs("longest UI stall (5 ms ticks)", burst.longestStallMs, "ms", 1);
  PrintOurs("view rows painted per change", burst.rowsPainted / changes, "", 3);
  PrintLost("shellwatch", s.Count(SHCNE_CREATE), s.Count(SHCNE_DELETE), burst.files,
            s.Count(platform::SHCNE_UPDATEDIR));
  PrintLost("inotifywait", peer.Created(), peer.Deleted(), burst.files,
            peer.Since(PeerEvent::kOverflow));
}

// Closes the program while a thread of this process keeps making and deleting
// files over the folders, its reader busy draining: the close's time in ms.
double CloseDuringFloodMs(ProgramSide& program, const std::vector<std::string>& folders) {
  std::atomic<bool> flooding{true};
  std::atomic<long> made{0};
  std::thread flood([&] {
    for (long i = 0; flooding; ++i) {
      const std::string path =
          folders[static_cast<std::size_t>(i) % folders.size()] + "/flood" + std::to_string(i);
      close(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      unlink(path.c_str());
      made = i + 1;
    }
  });
  // Long enough for the reader to be in the midst of the flood.
  RunUntil([&] { return made >= 20000; }, 5, std::chrono::seconds(10));
  const std::int64_t start = NowNs();
  program.app.reset();
  const double ms = static_cast<double>(NowNs() - start) / 1e6;
  flooding = false;
  flood.join();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  Burst burst;
  burst.files = argc > 1 ? std::atol(argv[1]) : 100000;
  const int levels = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string home = MakeHome("burst");
  const std::vector<std::string> folders = TreeFolders(home, levels, 10);
  burst.folders = folders.size();
  burst.times = SharedArray<WriterTimes>(1);
  Writer writer;
  if (!MakeTree(folders, false) || burst.times == nullptr ||
      !writer.Fork([&](int) { WriteBurst(folders, burst.files, burst.times); })) {
    std::fprintf(stderr, "cannot prepare the home folder or the writer\n");
    return 2;
  }
  QApplication application(argc, argv);
  BoxAnswerer boxes;
  ProgramSide program;
  const std::string originsSocket = argc > 3 ? argv[3] : "";
  program.Start(home, originsSocket);
  if (!originsSocket.empty()) {
    std::printf("origins service at %s: the program asks it\n", originsSocket.c_str());
  }
  PeerSide peer;
  if (!peer.Start(home)) {
    std::fprintf(stderr, "inotifywait did not start (apt-get install inotify-tools): %s\n",
                 peer.peer.WhyNotReady().c_str());
    return 2;
  }
  // The peer's marker files reach the view before the burst starts.
  RunUntilQuiet(Text1(program.app->Window()).Store(), 300, std::chrono::seconds(10));
  RunBurst(burst, program, peer, writer);
  Report(burst, program, peer);
  PrintStoreMemory(Text1(program.app->Window()).Store());
  boxes.Print();
  peer.peer.Stop();
  PrintOurs("close during a flood", CloseDuringFloodMs(program, folders), "ms", 1);
  writer.Finish();
  RemoveAll(home);
  return 0;
}
