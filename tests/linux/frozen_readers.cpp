/*
 * Stops threads by name: each one gets SIGUSR2, whose handler writes a byte to one pipe, then
 * blocks reading the other. The constructor waits for each signalled thread's byte, so the count
 * covers only threads already parked in the handler. The destructor writes one release byte per
 * frozen thread.
 */
#include "frozen_readers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>

#include "linux/shell/change_reader.h"
#include "test_support/proc_scan.h"

namespace shellwatch_test {
namespace {

// A frozen thread says so on one pipe and waits for a byte on the other.
int frozenPipe[2] = {-1, -1};
int releasePipe[2] = {-1, -1};

void Freeze(int) {
  const int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(frozenPipe[1], &byte, 1);
  // Retries reads cut short by other signals; errno is restored so the interrupted code sees no
  // change.
  while (read(releasePipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

void Setup() {
  if (frozenPipe[0] >= 0) return;
  if (pipe2(frozenPipe, O_CLOEXEC) != 0 || pipe2(releasePipe, O_CLOEXEC) != 0) std::abort();
  struct sigaction action {};
  action.sa_handler = Freeze;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &action, nullptr);
}

}  // namespace

FrozenReaders::FrozenReaders() : FrozenReaders(linux_backend::kReaderThreadName) {}

FrozenReaders::FrozenReaders(const char* threadName) {
  Setup();
  for (const pid_t tid : test_support::ThreadsNamed(threadName)) {
    // A thread gone before the signal is skipped and not counted.
    if (syscall(SYS_tgkill, getpid(), tid, SIGUSR2) != 0) continue;
    char byte = 0;
    while (read(frozenPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ++frozen_;
  }
  EXPECT_GT(frozen_, 0) << "no reader thread to freeze";
}

FrozenReaders::~FrozenReaders() {
  for (int i = 0; i < frozen_; ++i) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(releasePipe[1], &byte, 1);
  }
}

}  // namespace shellwatch_test
