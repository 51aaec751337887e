// How the shell's threads wait: on descriptors, with poll()'s time limits, and on
// an eventfd that another thread raises to stop them.
#pragma once

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace linux_backend {

// poll()'s time limit until `when`, a millisecond late rather than early, so that
// what is due then is due when the thread wakes.
inline int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      when - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()) + 1);
}

// The sooner of two poll() time limits, where a negative one is none.
inline int Sooner(int timeout, int other) {
  return timeout < 0 ? other : std::min(timeout, other);
}

// Whether the descriptor (an eventfd raised to stop) reads as ready; it stays so.
inline bool Signalled(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

// Waits until `until` unless the stop descriptor is raised first; true if it was.
inline bool StopRaisedBefore(int stop, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
    pollfd fd{stop, POLLIN, 0};
    const int ready = ppoll(&fd, 1, &wait, nullptr);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Raises an eventfd: whoever waits on it wakes, and it stays raised.
inline void Raise(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(eventFd, &one, sizeof one);
}

}  // namespace linux_backend
