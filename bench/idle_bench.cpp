// Nothing changes, as on most of a user's day: what the program costs while it
// only waits. The real program (the built executable, in its own process, with
// the user's environment but a home of this bench's) and inotifywait -m -r on
// the same home run side by side; once both watch everything, each case is
// measured for the same time: the wake-ups per second of each side's threads
// (voluntary and involuntary context switches from /proc/<pid>/task/*/status),
// named by thread (the UI thread, each reader of the shell's changes, the rest),
// and the CPU seconds, with their ratio.
//
// The cases: on a virtual X screen (Xvfb) with a window manager (openbox), the
// window not focused (another window has the focus) and then focused. Where
// those cannot be had, the offscreen platform, where no window manager gives or
// takes the focus.
//
//   ./idle_bench [seconds per case] [levels]   default 60 s, 4 levels of 10 folders
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/measure.h"
#include "common/peer.h"
#include "common/tree.h"
#include "linux/shell/change_reader.h"
#include "main_window/form1.h"
#include "test_support/proc_scan.h"
#include "test_support/spawn.h"

extern char** environ;

namespace {

using namespace bench;
using test_support::ReadAll;
using test_support::SpawnWithPipes;

using Environment = std::vector<std::string>;

// This process's environment less the variables named, with those given added.
Environment EnvironmentWith(const std::vector<std::string>& drop, const Environment& add) {
  Environment environment;
  for (char** v = environ; *v != nullptr; ++v) {
    const std::string_view variable(*v);
    const std::string_view name = variable.substr(0, variable.find('='));
    if (std::find(drop.begin(), drop.end(), name) == drop.end()) environment.emplace_back(variable);
  }
  environment.insert(environment.end(), add.begin(), add.end());
  return environment;
}

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::string folder(rest.substr(0, rest.find(':')));
    if (access((folder + "/" + tool).c_str(), X_OK) == 0) return true;
    rest.remove_prefix(std::min(rest.size(), folder.size() + 1));
  }
  return false;
}

int DevNull() { return open("/dev/null", O_RDWR | O_CLOEXEC); }

// Runs a tool to its end; what it printed, or nullopt when it failed.
std::optional<std::string> Output(std::vector<std::string> args, const Environment& environment) {
  test_support::Child child = SpawnWithPipes(std::move(args), environment);
  if (child.pid < 0) return std::nullopt;
  std::string out = ReadAll(child.outFd);
  ReadAll(child.errFd);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool Reaped(pid_t pid, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A child stuck in the kernel (a file system that does not answer) may outlive
// even SIGKILL for a while: the bench says so and goes on.
void EndChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!Reaped(pid, std::chrono::seconds(10))) {
    kill(pid, SIGKILL);
    if (!Reaped(pid, std::chrono::seconds(5))) {
      std::fprintf(stderr, "process %d does not end (stuck in the kernel); left behind\n", pid);
    }
  }
  pid = -1;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The first line the descriptor gives, without its newline ("" at its end).
// Xvfb keeps writing to the pipe it names its display on: no end to wait for.
std::string FirstLine(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return c == '\n' ? line : "";
}

// A virtual X screen with a window manager, and xdotool to move the focus.
class XSession {
 public:
  ~XSession() { End(); }

  // Why the session cannot be had here; empty when it started.
  std::string Start() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xmessage"}) {
      if (!OnPath(tool)) {
        return std::string(tool) +
               " is missing (scripts/install-deps.sh installs xvfb, openbox, xdotool, x11-utils)";
      }
    }
    int number[2];
    if (pipe2(number, O_CLOEXEC) != 0) return "no pipe for Xvfb's display number";
    const int quiet = DevNull();
    server_ = test_support::Spawn(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, number[1],
        quiet);
    close(number[1]);
    const std::string said = server_ > 0 ? FirstLine(number[0]) : "";
    close(number[0]);
    if (said.empty()) {
      close(quiet);
      return "Xvfb did not start";
    }
    display_ = ":" + said;
    environment_ = EnvironmentWith(kWindowSystem, {"DISPLAY=" + display_});
    manager_ = test_support::Spawn({"openbox"}, quiet, quiet, environment_);
    close(quiet);
    // The window manager is up once it has named itself on the root window.
    const bool up = WaitFor(
        [this] {
          const auto out = Output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, environment_);
          return out && out->find("window id") != std::string::npos;
        },
        std::chrono::seconds(20));
    return up ? "" : "openbox did not start on " + display_;
  }

  const std::string& Display() const { return display_; }
  const Environment& ToolEnvironment() const { return environment_; }

  // The program's visible top-level window, or "" while it has none.
  std::string WindowOf(pid_t pid) const {
    const auto out =
        Output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, environment_);
    return out ? out->substr(0, out->find('\n')) : "";
  }
  std::string ActiveWindow() const {
    const auto out = Output({"xdotool", "getactivewindow"}, environment_);
    return out ? out->substr(0, out->find('\n')) : "";
  }
  bool Activate(const std::string& window) const {
    return Output({"xdotool", "windowactivate", "--sync", window}, environment_).has_value() &&
           WaitFor([&] { return ActiveWindow() == window; }, std::chrono::seconds(10));
  }
  // Another window takes the focus, as when the user works elsewhere: the window
  // manager gives it to a new window.
  bool FocusElsewhere(const std::string& ours) {
    const int quiet = DevNull();
    other_ = test_support::Spawn({"xmessage", "-geometry", "+0+0", "another program's window"},
                                 quiet, quiet, environment_);
    close(quiet);
    return WaitFor(
        [&] {
          const std::string active = ActiveWindow();
          return !active.empty() && active != ours;
        },
        std::chrono::seconds(10));
  }

  void End() {
    EndChild(other_);
    EndChild(manager_);
    EndChild(server_);
  }

  // What chooses the window system; the program is given only this session's.
  static inline const std::vector<std::string> kWindowSystem{"DISPLAY", "WAYLAND_DISPLAY",
                                                             "QT_QPA_PLATFORM", "XAUTHORITY"};

 private:
  pid_t server_ = -1;
  pid_t manager_ = -1;
  pid_t other_ = -1;
  std::string display_;
  Environment environment_;
};

// The real program on the home, with the user's environment otherwise: the
// sources a user's session has (the mounts, GVfs's folder, Samba's usershares,
// the file associations) are its sources here too.
pid_t StartProgram(const std::string& home, const std::string& display) {
  std::vector<std::string> drop = XSession::kWindowSystem;
  drop.insert(drop.end(), {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"});
  Environment add{"HOME=" + home};
  add.push_back(display.empty() ? "QT_QPA_PLATFORM=offscreen" : "DISPLAY=" + display);
  const int quiet = DevNull();
  const pid_t pid = test_support::Spawn({SHELLWATCH_EXE}, quiet, quiet, EnvironmentWith(drop, add));
  close(quiet);
  return pid;
}

// The program watches the home once its instances hold a watch for each folder
// and that number has stood still for a second.
bool WaitUntilWatching(pid_t pid, std::size_t folders) {
  long last = -1;
  auto since = Clock::now();
  return WaitFor(
      [&] {
        const long watches = InotifyWatches(pid);
        if (watches != last) {
          last = watches;
          since = Clock::now();
        }
        return watches >= static_cast<long>(folders) &&
               Clock::now() - since > std::chrono::seconds(1);
      },
      std::chrono::minutes(10));
}

// One thread's counts over a case: from its first reading to its last, so that
// a thread that ends keeps what it did, and one that starts counts from zero.
struct ThreadSpan {
  std::string name;
  TaskCounts first, last;
  long Wakeups() const {
    return last.voluntary + last.involuntary - first.voluntary - first.involuntary;
  }
  double Cpu() const { return static_cast<double>(last.runNs - first.runNs) / 1e9; }
};

// A process's threads over a case, read every half second.
class ThreadTally {
 public:
  explicit ThreadTally(pid_t pid) : pid_(pid) {
    for (TaskCounts& task : ProcessTasks(pid_)) {
      spans_[task.tid] = {task.name, task, task};
    }
  }
  void Read(double at) {
    for (TaskCounts& task : ProcessTasks(pid_)) {
      auto [it, fresh] = spans_.try_emplace(task.tid);
      if (fresh) it->second = {task.name, TaskCounts{task.tid, task.name, 0, 0, 0}, task};
      if (task.tid == pid_ && it->second.last.voluntary + it->second.last.involuntary !=
                                  task.voluntary + task.involuntary) {
        uiWokeAt_.push_back(at);
      }
      it->second.last = task;
    }
  }
  const std::map<pid_t, ThreadSpan>& Spans() const { return spans_; }
  // When the UI thread was seen to have woken, in seconds from the start.
  const std::vector<double>& UiWokeAt() const { return uiWokeAt_; }
  long Wakeups() const {
    long sum = 0;
    for (const auto& [tid, span] : spans_) sum += span.Wakeups();
    return sum;
  }
  double Cpu() const {
    double sum = 0;
    for (const auto& [tid, span] : spans_) sum += span.Cpu();
    return sum;
  }

 private:
  pid_t pid_;
  std::map<pid_t, ThreadSpan> spans_;
  std::vector<double> uiWokeAt_;
};

// Both sides through one case of the given length, nothing changing.
struct CaseResult {
  ThreadTally ours, theirs;
  double seconds;
  long mountChanges;
};

// Counts the changes of the mount table while it lives: a mount made by another
// program is a change the program answers (a drive, or a folder of the home
// mounted over), so the case was not idle.
class MountWatch {
 public:
  MountWatch() : fd_(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}
  ~MountWatch() {
    if (fd_ >= 0) close(fd_);
  }
  // Waits until the deadline, counting the changes seen meanwhile.
  void Until(Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;
      pollfd table{fd_, POLLPRI, 0};
      if (fd_ < 0 || poll(&table, 1, static_cast<int>(left.count())) <= 0) {
        if (fd_ < 0) std::this_thread::sleep_until(deadline);
        continue;
      }
      ++changes_;
      char buffer[4096];
      lseek(fd_, 0, SEEK_SET);
      while (read(fd_, buffer, sizeof buffer) > 0) {
      }
    }
  }
  long Changes() const { return changes_; }

 private:
  int fd_;
  long changes_ = 0;
};

CaseResult MeasureCase(pid_t program, pid_t peer, int seconds) {
  CaseResult result{ThreadTally(program), ThreadTally(peer), static_cast<double>(seconds), 0};
  MountWatch mounts;
  const auto start = Clock::now();
  for (int half = 1; half <= 2 * seconds; ++half) {
    mounts.Until(start + std::chrono::milliseconds(500 * half));
    const double at = Seconds(Clock::now() - start);
    result.ours.Read(at);
    result.theirs.Read(at);
  }
  result.mountChanges = mounts.Changes();
  return result;
}

void PrintThreads(const CaseResult& result, pid_t program) {
  const auto perSecond = [&result](long n) { return static_cast<double>(n) / result.seconds; };
  std::string readers;
  std::string rest;
  long restWakeups = 0;
  double restCpu = 0;
  char text[160];
  for (const auto& [tid, span] : result.ours.Spans()) {
    if (tid == program) {
      std::snprintf(text, sizeof text, "%.2f/s, %.4f s", perSecond(span.Wakeups()), span.Cpu());
      std::printf("%-30s %s\n", "  UI thread", text);
    } else if (span.name == linux_backend::kReaderThreadName) {
      std::snprintf(text, sizeof text, "%s%s %d %.2f/s, %.4f s", readers.empty() ? "" : "; ",
                    span.name.c_str(), tid, perSecond(span.Wakeups()), span.Cpu());
      readers += text;
    } else {
      restWakeups += span.Wakeups();
      restCpu += span.Cpu();
      if (span.Wakeups() > 0) {
        std::snprintf(text, sizeof text, "%s%s %ld", rest.empty() ? "" : ", ", span.name.c_str(),
                      span.Wakeups());
        rest += text;
      }
    }
  }
  std::printf("%-30s %s\n", "  readers of changes", readers.empty() ? "none" : readers.c_str());
  std::printf("%-30s %.2f/s, %.4f s%s%s%s\n", "  the rest", perSecond(restWakeups), restCpu,
              rest.empty() ? "" : " (", rest.c_str(), rest.empty() ? "" : ")");
  std::string woke;
  for (const double at : result.ours.UiWokeAt()) {
    std::snprintf(text, sizeof text, "%s%.1f", woke.empty() ? "" : " ", at);
    woke += text;
  }
  if (result.ours.UiWokeAt().size() <= 40) {
    std::printf("%-30s %s\n", "  UI thread woke near (s)", woke.empty() ? "never" : woke.c_str());
  }
}

void PrintCase(const char* title, const CaseResult& result, pid_t program) {
  std::printf("\n%s, %.0f s:\n", title, result.seconds);
  const auto perSecond = [&result](long n) { return static_cast<double>(n) / result.seconds; };
  PrintPair("wake-ups per second", perSecond(result.ours.Wakeups()),
            perSecond(result.theirs.Wakeups()), "/s", 2);
  PrintPair("cpu", result.ours.Cpu(), result.theirs.Cpu(), "s", 4);
  std::printf("%-30s wake-ups per second, cpu\n", "shellwatch by thread");
  PrintThreads(result, program);
  if (result.mountChanges > 0) {
    std::printf("%-30s %ld times, by another program: the figures hold the program's answer\n",
                "NOT IDLE: mount table changed", result.mountChanges);
  }
  const double all = perSecond(result.ours.Wakeups());
  std::printf("%-30s %s (%.1f s between wake-ups)\n", "aim: at most one every 5 s",
              all <= 0.2 ? "met" : "missed", all > 0 ? 1 / all : result.seconds);
  std::fflush(stdout);
}

// The program and inotifywait on the home through the cases this machine allows.
int Run(const std::string& home, std::size_t folders, int seconds) {
  XSession x;
  const std::string whyNoX = x.Start();
  if (!whyNoX.empty()) {
    std::printf("no X screen with a window manager: %s; the offscreen platform only\n",
                whyNoX.c_str());
    x.End();
  }
  Peer peer;
  if (!peer.Start(home, false) || !peer.WaitUntilReady(10 * 60 * 1000)) {
    std::fprintf(stderr, "inotifywait did not start (apt-get install inotify-tools)\n");
    return 2;
  }
  const std::string display = whyNoX.empty() ? x.Display() : "";
  pid_t program = StartProgram(home, display);
  if (program <= 0 || !WaitUntilWatching(program, folders)) {
    std::fprintf(stderr, "the program (%s) did not start watching the home\n", SHELLWATCH_EXE);
    EndChild(program);
    return 2;
  }
  std::string window;
  if (!display.empty() &&
      !WaitFor([&] { return !(window = x.WindowOf(program)).empty(); }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "the program's window did not appear on %s\n", display.c_str());
    EndChild(program);
    return 2;
  }
  std::printf("both watch %s folders (shellwatch %ld watches, inotifywait %ld)%s%s\n",
              Thousands(static_cast<long>(folders)).c_str(), InotifyWatches(program),
              InotifyWatches(peer.Pid()), display.empty() ? "" : "; X screen ", display.c_str());
  // What the start left to do (its last paints, the window manager's frame) is done.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::seconds(3)); };
  settle();
  int status = 0;
  if (display.empty()) {
    PrintCase("offscreen platform (no window manager gives or takes the focus)",
              MeasureCase(program, peer.Pid(), seconds), program);
  } else {
    if (x.FocusElsewhere(window)) {
      settle();
      PrintCase("not focused (Xvfb with openbox; another program's window has the focus)",
                MeasureCase(program, peer.Pid(), seconds), program);
    } else {
      std::printf("\nnot focused: no other window took the focus; not measured\n");
      status = 1;
    }
    if (x.Activate(window)) {
      settle();
      PrintCase("focused (Xvfb with openbox; the program's window has the focus)",
                MeasureCase(program, peer.Pid(), seconds), program);
    } else {
      std::printf(
          "\nfocused: the window manager did not give the window the focus; not measured\n");
      status = 1;
    }
  }
  EndChild(program);
  peer.Stop();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int levels = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  const std::string home = MakeHome("idle");
  // A home as a user's: folders with files, the folders of settings and of
  // applications that the program watches for associations.
  std::vector<std::string> folders = TreeFolders(home, levels, 10);
  const std::size_t treeFolders = folders.size();
  if (!MakeTree(folders, true) || mkdir((home + "/.config").c_str(), 0755) != 0 ||
      mkdir((home + "/.local").c_str(), 0755) != 0 ||
      mkdir((home + "/.local/share").c_str(), 0755) != 0 ||
      mkdir((home + "/.local/share/applications").c_str(), 0755) != 0) {
    std::fprintf(stderr, "cannot make the home folder %s\n", home.c_str());
    RemoveAll(home);
    return 2;
  }
  std::printf("idle: a home of %s folders with a file in each, nothing changes; %d s a case\n",
              Thousands(static_cast<long>(treeFolders)).c_str(), seconds);
  std::fflush(stdout);
  const int status = Run(home, treeFolders, seconds);
  RemoveAll(home);
  return status;
}
