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

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

constexpr char kUsage[] =
    "Usage: shellwatch [--help | --version | --system-log | --no-system-log]\n"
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
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n"
    "      --system-log     forward every entry to the journal, for this run\n"
    "      --no-system-log  do not forward entries to the journal, for this run\n";

// What the switches ask of this run.
struct Switches {
  int status = -1;  // an exit status when the program is done, -1 when it goes on
  std::optional<bool> systemLog;
};

// Answers the switches before any display is needed.
Switches AnswerSwitches(int argc, char** argv) {
  if (argc < 2) return {};
  const char* first = argv[1];
  if (argc == 2 && (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return {0, {}};
  }
  if (argc == 2 && std::strcmp(first, "--version") == 0) {
    std::puts("shellwatch " SHELLWATCH_VERSION);
    return {0, {}};
  }
  if (argc == 2 && std::strcmp(first, "--system-log") == 0) return {-1, true};
  if (argc == 2 && std::strcmp(first, "--no-system-log") == 0) return {-1, false};
  if (argc == 2) {
    std::fprintf(stderr, "shellwatch: unknown switch: %s\n%s", first, kUsage);
  } else {
    std::fprintf(stderr, "shellwatch: one switch at most\n%s", kUsage);
  }
  return {2, {}};
}

}  // namespace

int main(int argc, char** argv) {
  const Switches switches = AnswerSwitches(argc, argv);
  if (switches.status >= 0) return switches.status;
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "shellwatch: there is no display to open its window on (DISPLAY is not set).\n"
                 "Run it under a virtual X server:   xvfb-run -a %s\n"
                 "or without any screen at all:      QT_QPA_PLATFORM=offscreen %s\n",
                 argv[0], argv[0]);
    return 2;
  }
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
  linux_backend::Application program;
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &application, [&program] {
    char byte;
    [[maybe_unused]] const ssize_t n = read(signalPipe[0], &byte, 1);
    program.Close();
  });
  program.Start(linux_backend::Application::Options::FromEnvironment(switches.systemLog));
  return application.exec();
}
