// shellwatch: records every change in the user's home folder, its drives and its
// file associations, in a window at the bottom-right corner of the screen.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "linux/program/application.h"
#include "linux/window/program_icon.h"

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

}  // namespace

int main(int argc, char** argv) {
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
  program.Start(linux_backend::Application::Options::FromEnvironment());
  return application.exec();
}
