// shellwatch: records every change in the user's home folder, its drives and its
// file associations, in a window at the bottom-right corner of the screen.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "linux/program/application.h"
#include "linux/window/program_icon.h"
#include "shellwatch_version.h"

namespace {

// The handlers write to end 1 and the Qt notifier reads end 0; the handlers are installed only
// when socketpair succeeds.
int signalPipe[2] = {-1, -1};

// Only a one-byte write happens here, as write is allowed inside a signal handler; the real close
// runs later in the Qt event loop. A failed or short write is ignored.
void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

// Any one of the three, set and non-empty, is enough, so QT_QPA_PLATFORM=offscreen runs without X
// or Wayland.
bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

constexpr char kUsage[] =
    "Usage: shellwatch [--help | --version]\n"
    "       shellwatch [--system-log | --no-system-log] [--no-origins]\n"
    "Records every change in your home folder, on mounted drives and in your file\n"
    "associations, one entry each, in a window. The menu 保存输出 > 保存 appends the\n"
    "view to the day's log file, YYYYMMDD.log, beside the program when its folder is\n"
    "writable, else in $XDG_DATA_HOME/shellwatch (by default ~/.local/share/shellwatch).\n"
    "\n"
    "Every entry can also go to the journal: Forward=true in the group [SystemLog]\n"
    "of $XDG_CONFIG_HOME/shellwatch/shellwatch.conf (by default ~/.config) turns it\n"
    "on for you; the same file under $XDG_CONFIG_DIRS (by default /etc/xdg) is the\n"
    "policy for everyone and wins over yours and over the switches. Off by default.\n"
    "\n"
    "Where the shellwatch-origins service runs, each entry names the program that\n"
    "made the change (操作程序); Show=false in the group [Origins] turns it off.\n"
    "\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n"
    "      --system-log     forward every entry to the journal, for this run\n"
    "      --no-system-log  do not forward entries to the journal, for this run\n"
    "      --no-origins     do not name the program that made each change, for this run\n";

// What the switches ask of this run.
struct Switches {
  int status = -1;  // an exit status when the program is done, -1 when it goes on
  std::optional<bool> systemLog;
  bool noOrigins = false;
};

// Returns 2, the exit status for a refused command line; the usage follows the reason.
int Refuse(const char* why, const char* what) {
  std::fprintf(stderr, "shellwatch: %s%s\n%s", why, what, kUsage);
  return 2;
}

// Answers the switches before any display is needed.
Switches AnswerSwitches(int argc, char** argv) {
  Switches switches;
  // --help and --version count only as the sole argument; with anything beside them they fall into
  // the loop below and are refused as unknown switches.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return {0};
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("shellwatch " SHELLWATCH_VERSION);
    return {0};
  }
  for (int i = 1; i < argc; ++i) {
    const char* given = argv[i];
    const bool systemLog = std::strcmp(given, "--system-log") == 0;
    if (systemLog || std::strcmp(given, "--no-system-log") == 0) {
      // An engaged optional means one of the pair was already given, so even the same switch twice
      // is refused.
      if (switches.systemLog) return {Refuse("one of --system-log and --no-system-log at most", "")};
      switches.systemLog = systemLog;
    } else if (std::strcmp(given, "--no-origins") == 0) {
      if (switches.noOrigins) return {Refuse("given twice: ", given)};
      switches.noOrigins = true;
    } else {
      return {Refuse("unknown switch: ", given)};
    }
  }
  return switches;
}

}  // namespace

int main(int argc, char** argv) {
  const Switches switches = AnswerSwitches(argc, argv);
  // status is 0 after help or version, 2 after a refusal, and -1 only when the run goes on.
  if (switches.status >= 0) return switches.status;
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "shellwatch: there is no display to open its window on (DISPLAY is not set).\n"
                 "Run it under a virtual X server:   xvfb-run -a %s\n"
                 "or without any screen at all:      QT_QPA_PLATFORM=offscreen %s\n",
                 argv[0], argv[0]);
    return 2;
  }
  // QApplication is made only after the switches and the display check, so --help and --version
  // work with no display at all.
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("shellwatch"));
  QApplication::setWindowIcon(linux_backend::ProgramIcon());

  // SIGTERM, SIGINT and SIGHUP (the session ending) close the window as the user
  // would, so that the registration is released in order.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGHUP, OnSignal);
  }
  // Declared before the notifier, so the notifier is destroyed first and no signal can reach a
  // destroyed program.
  linux_backend::Application program;
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  // Reading the byte empties the socket; a byte left unread would keep the notifier firing.
  QObject::connect(&notifier, &QSocketNotifier::activated, &application, [&program] {
    char byte;
    [[maybe_unused]] const ssize_t n = read(signalPipe[0], &byte, 1);
    program.Close();
  });
  // Start comes after the connection, so a signal during start waits in the socket and closes the
  // window once exec runs the loop.
  program.Start(
      linux_backend::Application::Options::FromEnvironment(switches.systemLog, switches.noOrigins));
  return application.exec();
}
