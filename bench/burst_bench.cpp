// A burst of file creations below the home folder, end to end: how long until
// every creation is an entry in the real log view (offscreen), the longest
// stall of the UI thread meanwhile, and, as a peer on the same burst,
// inotifywait -m -r (when installed) counting the same creations.
//
//   QT_QPA_PLATFORM=offscreen ./burst_bench [files]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "linux/program/application.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// inotifywait on the same tree; counts the creations it prints.
struct Peer {
  pid_t pid = -1;
  int out = -1;
  std::atomic<long> seen{0};
  std::atomic<bool> ready{false};
  Clock::time_point last;
  std::thread reader;

  bool Start(const std::string& folder) {
    int fds[2];
    int errFds[2];
    if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(errFds, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      dup2(errFds[1], 2);
      execlp("inotifywait", "inotifywait", "-m", "-r", "-q", "-e", "create", "--format", "%w%f",
             folder.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    close(errFds[1]);
    out = fds[0];
    reader = std::thread([this] {
      char buffer[65536];
      ssize_t n;
      while ((n = read(out, buffer, sizeof buffer)) > 0) {
        long lines = 0;
        for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n' ? 1 : 0;
        seen += lines;
        last = Clock::now();
      }
    });
    // -q prints nothing once its watches are set; a marker file tells when it is.
    const std::string marker = folder + "/.peer-ready";
    for (int i = 0; i < 500 && seen == 0; ++i) {
      close(open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      unlink(marker.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ok = seen > 0;
    seen = 0;
    return ok;
  }

  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (reader.joinable()) reader.join();
    if (out >= 0) close(out);
  }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const long files = argc > 1 ? std::atol(argv[1]) : 100000;
  QApplication application(argc, argv);

  char homeTemplate[] = "/tmp/shellwatch-burst-XXXXXX";
  const std::string home = mkdtemp(homeTemplate);
  const std::string folder = home + "/burst";
  std::filesystem::create_directories(folder);
  auto app = std::make_unique<linux_backend::Application>();
  app->Start(linux_backend::Application::Options::ConfinedTo(home));
  QApplication::processEvents();

  Peer peer;
  const bool havePeer = peer.Start(home);

  // Let the peer's readiness markers reach the view before counting starts: the
  // view has stopped growing for a while.
  const linux_backend::LogStore& store = app->Window().Text1().Store();
  const Clock::time_point settle = Clock::now() + std::chrono::milliseconds(300);
  std::size_t lastCount = store.LineCount();
  Clock::time_point lastGrowth = Clock::now();
  while (Clock::now() < settle || Clock::now() - lastGrowth < std::chrono::milliseconds(100)) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (store.LineCount() != lastCount) lastCount = store.LineCount(), lastGrowth = Clock::now();
  }

  const std::size_t linesBefore = store.LineCount();
  // The UI thread's longest gap between two 5 ms ticks while the burst runs.
  qint64 longestGap = 0;
  QElapsedTimer sinceTick;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout,
                   [&] { longestGap = std::max(longestGap, sinceTick.restart()); });

  const Clock::time_point start = Clock::now();
  Clock::time_point made;
  std::thread maker([&] {
    for (long i = 0; i < files; ++i) {
      const std::string path = folder + "/f" + std::to_string(i);
      close(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    }
    made = Clock::now();
  });
  sinceTick.start();
  tick.start(5);
  // Five lines per entry of one item.
  const std::size_t wanted = linesBefore + static_cast<std::size_t>(files) * 5;
  const Clock::time_point giveUp = start + std::chrono::minutes(10);
  while (store.LineCount() < wanted && Clock::now() < giveUp) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const Clock::time_point viewDone = Clock::now();
  tick.stop();
  maker.join();
  const long entries = static_cast<long>((store.LineCount() - linesBefore) / 5);

  std::printf("files created:                 %ld in %.2f s\n", files, Seconds(made - start));
  std::printf("shellwatch entries in view:    %ld, all in %.2f s (%.1f us per entry)\n", entries,
              Seconds(viewDone - start),
              1e6 * Seconds(viewDone - start) / static_cast<double>(files));
  std::printf("longest UI stall meanwhile:    %lld ms\n", static_cast<long long>(longestGap));
  if (havePeer) {
    const Clock::time_point peerGiveUp = Clock::now() + std::chrono::seconds(30);
    while (peer.seen < files && Clock::now() < peerGiveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("peer inotifywait -m -r:        %ld lines, last at %.2f s\n", peer.seen.load(),
                Seconds(peer.last - start));
  } else {
    std::printf("peer inotifywait -m -r:        not installed (apt-get install inotify-tools)\n");
  }
  peer.Stop();
  app.reset();
  std::filesystem::remove_all(home);
  return entries == files ? 0 : 1;
}
