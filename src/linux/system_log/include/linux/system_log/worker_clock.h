// The time a worker thread keeps: when it is, and a wait on a condition variable
// until a time or a wake-up, whichever comes first. The steady clock serves the
// program; a clock that another thread moves serves its tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace linux_backend {

class WorkerClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WorkerClock() = default;
  virtual TimePoint Now() = 0;
  // Returns by `until` at the latest, or sooner when `wake` is notified (or
  // spuriously): the caller looks again.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         TimePoint until) = 0;
};

class SteadyWorkerClock : public WorkerClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 TimePoint until) override {
    wake.wait_until(lock, until);
  }
};

}  // namespace linux_backend
