// Starting on a large home folder, as a user with many folders does: how long
// until the window shows its banner and until every folder is watched, the CPU
// it takes, and the peak memory with the tree watched against that on an empty
// home, so that the cost per folder shows. inotifywait -m -r, subscribed to the
// same kinds of change, is measured on the same tree.
//
// Each run of the program is a fresh process (this program started again with
// --program), so that its peak memory is its own; inotifywait is one as well.
// The tree is made once and kept in /tmp/shellwatch-setup-cache for later runs.
//
//   ./setup_bench [levels]     default 5 levels of 10 folders: 111,110 folders
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/measure.h"
#include "common/peer.h"
#include "common/tree.h"
#include "common/view_watch.h"
#include "linux/program/application.h"
#include "main_window/form1.h"

namespace {

using namespace bench;

constexpr char kCache[] = "/tmp/shellwatch-setup-cache";
constexpr char kProbePrefix[] = "probe-";

// What one start of a side measured; times in seconds from the start.
struct Start {
  double shown = -1;     // the window visible with the banner painted
  double watched = -1;   // every folder watched
  double returned = -1;  // Start() returned (the program only)
  double cpu = 0;        // seconds of CPU until then
  long baseKiB = 0;      // the process's peak before the start (the program only)
  long peakKiB = 0;
  long watches = 0;
};

// The probe files: a new one is made as the one before goes, so the folder
// holds at most one when the program's walk lists it.
std::string ProbePath(const std::string& folder, int which) {
  return folder + "/" + kProbePrefix + std::to_string(which);
}

// Makes a file in one folder every millisecond, from a helper thread: the first
// one the program reports tells that this folder, the last in its walk, is
// watched. The program says nothing when it watches everything, so the probes
// are how its end is seen, within a millisecond of it; the peer's end is its
// "Watches established." line, noted as it is read.
class Prober {
 public:
  explicit Prober(std::string folder) : folder_(std::move(folder)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Prober() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    HelperThread helper;
    for (int i = 0; !stop_; ++i) {
      close(open(ProbePath(folder_, i % 2).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      unlink(ProbePath(folder_, (i + 1) % 2).c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string folder_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void RemoveProbes(const std::string& folder) {
  unlink(ProbePath(folder, 0).c_str());
  unlink(ProbePath(folder, 1).c_str());
}

// The window is up when it is visible and its view has painted the banner.
bool BannerShown(linux_backend::Application& app) {
  linux_backend::FormWindow& window = app.Window();
  const std::string_view banner = form_texts::kBanner;
  return window.isVisible() && window.windowHandle() != nullptr &&
         window.windowHandle()->isExposed() &&
         Text1(window).Store().Slice(0, banner.size()) == banner;
}

// In the child: starts the program on home and measures it; prints one line.
int RunProgram(int argc, char** argv, const std::string& home, const std::string& probeFolder) {
  QApplication application(argc, argv);
  BoxAnswerer boxes;
  Start start;
  start.baseKiB = StatusKiB(getpid(), "VmHWM");
  Prober prober(probeFolder);
  const double cpuBefore = ProgramCpuSeconds();
  const std::int64_t t0 = NowNs();
  const auto since = [t0](std::int64_t ns) { return static_cast<double>(ns - t0) / 1e9; };
  linux_backend::Application app;
  app.Start(linux_backend::Application::Options::ConfinedTo(home));
  start.returned = since(NowNs());
  // Whether a probe made before its folder was watched is reported or not, the
  // first probe entry comes once the last folder is watched. Both ends are
  // noted as they happen (the view's paint, the round of the UI thread that
  // added the entry), as the peer's is when its line is read, and the CPU when
  // the later of them comes.
  bool up = false;
  const auto noteCpuOnceUp = [&] {
    if (up || start.shown < 0 || start.watched < 0) return;
    start.cpu = ProgramCpuSeconds() - cpuBefore;
    up = true;
    prober.Stop();  // its entries are the program's work no more
  };
  EntryScanner scanner(Text1(app.Window()).Store(), [&](const SeenEntry& entry) {
    const bool probe = !entry.names.empty() && entry.names.front().rfind(kProbePrefix, 0) == 0;
    if (start.watched < 0 && probe) start.watched = since(NowNs());
    noteCpuOnceUp();
  });
  const RoundWatch rounds([&scanner] { scanner.Scan(); });
  PaintWatch paints(Text1(app.Window()).viewport(), [&] {
    if (start.shown < 0 && BannerShown(app)) start.shown = since(NowNs());
    noteCpuOnceUp();
  });
  // Only ends the loop, soon after: the peak memory is read then.
  RunUntil([&up] { return up; }, 5, std::chrono::minutes(30));
  prober.Stop();
  start.peakKiB = StatusKiB(getpid(), "VmHWM");
  start.watches = InotifyWatches(getpid());
  boxes.Print();
  std::printf("RESULT %.6f %.6f %.6f %.6f %ld %ld %ld\n", start.shown, start.watched,
              start.returned, start.cpu, start.baseKiB, start.peakKiB, start.watches);
  return 0;
}

// In the bench: runs the program's start in a fresh process and reads its figures.
Start ProgramStart(const std::string& home, const std::string& probeFolder) {
  Start start;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return start;
  const pid_t pid = Spawn({"/proc/self/exe", "--program", home, probeFolder}, out[1]);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; pid > 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("RESULT ", 0) != 0) {
      std::printf("%s\n", line.c_str());  // a message box the program showed
      continue;
    }
    std::istringstream in(line.substr(7));
    in >> start.shown >> start.watched >> start.returned >> start.cpu >> start.baseKiB >>
        start.peakKiB >> start.watches;
  }
  RemoveProbes(probeFolder);
  return start;
}

// inotifywait on folder: until it says its watches are established.
Start PeerStart(const std::string& folder) {
  Start start;
  Peer peer;
  const std::int64_t t0 = NowNs();
  if (!peer.Start(folder, false) || !peer.WaitUntilReady(30 * 60 * 1000)) return start;
  start.watched = static_cast<double>(peer.EstablishedNs() - t0) / 1e9;
  start.cpu = ProcessCpuSeconds(peer.Pid());
  start.watches = InotifyWatches(peer.Pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  start.peakKiB = StatusKiB(peer.Pid(), "VmHWM");
  peer.Stop();
  return start;
}

// The tree, made once: a folder that exists beside its ".done" mark is whole.
std::vector<std::string> CachedTree(int levels, bool& made, double& seconds) {
  const std::string top = std::string(kCache) + "/" + std::to_string(levels) + "x10";
  const std::string done = top + ".done";
  std::vector<std::string> folders = TreeFolders(top, levels, 10);
  struct stat st {};
  made = stat(done.c_str(), &st) != 0;
  const auto started = Clock::now();
  if (made) {
    RemoveAll(top);
    mkdir(kCache, 0755);
    if (!MakeTree(folders, true)) return {};
    close(open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  // Read once by the bench, so that both sides find it in the kernel's caches.
  long count = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(top))
    count += e.is_directory();
  seconds = Seconds(Clock::now() - started);
  return static_cast<std::size_t>(count) + 1 == folders.size() ? folders
                                                               : std::vector<std::string>{};
}

double MiB(long kib) { return static_cast<double>(kib) / 1024; }

void Report(const Start& ours, const Start& theirs, const Start& oursEmpty,
            const Start& theirsEmpty, std::size_t folders) {
  PrintOurs("window shown with banner", ours.shown, "s");
  PrintOurs("Start() returned", ours.returned, "s");
  PrintPair("every folder watched", ours.watched, theirs.watched, "s");
  PrintPair("cpu until then", ours.cpu, theirs.cpu, "s");
  PrintPair("watches", static_cast<double>(ours.watches), static_cast<double>(theirs.watches), "",
            0);
  PrintPair("peak rss, empty home", MiB(oursEmpty.peakKiB), MiB(theirsEmpty.peakKiB), "MiB", 1);
  PrintPair("peak rss, the tree", MiB(ours.peakKiB), MiB(theirs.peakKiB), "MiB", 1);
  const auto perFolder = [folders](const Start& tree, const Start& empty) {
    return 1024.0 * static_cast<double>(tree.peakKiB - empty.peakKiB) /
           static_cast<double>(folders);
  };
  PrintPair("memory per folder watched", perFolder(ours, oursEmpty), perFolder(theirs, theirsEmpty),
            "B", 0);
  std::printf(
      "(shellwatch's figures are its whole process; the bench's process held %.1f MiB at "
      "its peak before Start, QApplication made)\n",
      MiB(ours.baseKiB));
  std::printf(
      "empty home: shellwatch shown after %.3f s, watching after %.3f s, %.2f s cpu; "
      "inotifywait watching after %.3f s, %.3f s cpu\n",
      oursEmpty.shown, oursEmpty.watched, oursEmpty.cpu, theirsEmpty.watched, theirsEmpty.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc == 4 && std::strcmp(argv[1], "--program") == 0) {
    return RunProgram(argc, argv, argv[2], argv[3]);
  }
  const int levels = argc > 1 ? std::atoi(argv[1]) : 5;
  bool made = false;
  double seconds = 0;
  const std::vector<std::string> folders = CachedTree(levels, made, seconds);
  if (folders.empty()) {
    std::fprintf(stderr, "cannot make the tree in %s\n", kCache);
    return 2;
  }
  const std::size_t below = folders.size() - 1;
  std::printf("tree: %s folders below the top, a file in each, %s in %.1f s: %s\n",
              Thousands(static_cast<long>(below)).c_str(), made ? "made" : "reused and read",
              seconds, folders.front().c_str());
  std::fflush(stdout);
  const std::string empty = MakeHome("setup-empty");
  const Start oursEmpty = ProgramStart(empty, empty);
  const Start theirsEmpty = PeerStart(empty);
  const Start ours = ProgramStart(folders.front(), folders.back());
  const Start theirs = PeerStart(folders.front());
  RemoveAll(empty);
  Report(ours, theirs, oursEmpty, theirsEmpty, below);
  return 0;
}
