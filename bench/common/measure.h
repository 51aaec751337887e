// What the benches measure, the same way for the program (in the bench's own
// process) and for its peer (a child process): CPU time, peak memory, inotify
// watches, and the clock every process shares.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/proc_scan.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process of the machine,
// so a writer process's times compare with the bench's.
std::int64_t NowNs();
double Seconds(Clock::duration d);

// CPU seconds of a process: the sum over its threads of the time they ran.
double ProcessCpuSeconds(pid_t pid);
// CPU seconds of the program running in this process: the whole process, less
// the bench's helper threads and the bench's own work on the UI thread.
double ProgramCpuSeconds();

// The program's CPU seconds by thread: its UI thread (less the bench's work on
// it), the thread that reads the shell's changes, the journal's worker (while
// it forwards), and the rest. They add up to ProgramCpuSeconds().
struct ThreadCpu {
  double ui = 0, reader = 0, journal = 0, other = 0;
  ThreadCpu operator-(const ThreadCpu& earlier) const {
    return {ui - earlier.ui, reader - earlier.reader, journal - earlier.journal,
            other - earlier.other};
  }
};
ThreadCpu ProgramCpuByThread();

// What a side has spent: CPU seconds, and wake-ups (the times its threads slept
// waiting for something and were woken).
struct Spent {
  double cpu = 0;
  long wakeups = 0;
  Spent operator-(const Spent& earlier) const {
    return {cpu - earlier.cpu, wakeups - earlier.wakeups};
  }
};
Spent ProcessSpent(pid_t pid);

// One thread of a process as /proc shows it now: its name, the times it was
// switched out waiting (voluntary) or preempted (involuntary), and the time it ran.
struct TaskCounts {
  pid_t tid = 0;
  std::string name;
  long voluntary = 0;
  long involuntary = 0;
  std::int64_t runNs = 0;
};
// Every thread of the process; none when it is gone.
std::vector<TaskCounts> ProcessTasks(pid_t pid);
Spent ProgramSpent();  // as ProgramCpuSeconds(); wake-ups of the program's threads only

// The CPU one wake-up of a sleeping thread costs on this machine (a timed
// sleep, its timer and the switches in and out), in microseconds: the least
// any program pays for each time it wakes to read what came.
double WakeupCostMicroseconds();
// The CPU that filling one row of a view's pixels with a colour costs here (a
// row `width` by `height` device pixels, four bytes each, in an image of many
// rows), in microseconds: the least any painting of the row costs.
double RowFillMicroseconds(int width, int height);

// Marks the calling thread as the bench's own for as long as the object lives:
// its CPU time is not the program's.
class HelperThread {
 public:
  HelperThread();
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

 private:
  pid_t tid_;
};

// Counts the CPU time of the bench's own work done on the UI thread (counting
// entries, noting times), so that it is not charged to the program.
class BenchWork {
 public:
  BenchWork();
  ~BenchWork();
  BenchWork(const BenchWork&) = delete;
  BenchWork& operator=(const BenchWork&) = delete;

 private:
  std::int64_t start_;
};

// From /proc/<pid>/status, in KiB; -1 when unreadable.
long StatusKiB(pid_t pid, std::string_view field);  // "VmHWM", "VmRSS"
// Lets the process's peak resident size start again from its present size.
bool ResetPeakResident();
// Watches held by the process's inotify instances, from /proc/<pid>/fdinfo.
using test_support::InotifyWatches;

// One figure for both sides and their ratio (ours over the peer's), one line.
void PrintPair(std::string_view label, double ours, double peer, std::string_view unit,
               int decimals = 2);
// The program's CPU per change by thread, one line.
void PrintThreadSplit(std::string_view label, const ThreadCpu& cpu, double changes);
// A figure the peer has no counterpart for.
void PrintOurs(std::string_view label, double ours, std::string_view unit, int decimals = 2);
std::string Thousands(long long n);

}  // namespace bench
