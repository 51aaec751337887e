/*
 * Measures CPU time, wakeups, context switches and memory for this process and others from /proc
 * and getrusage, and prints the benches' figures in aligned columns. The bench's own work is kept
 * out of the program's figures. HelperThread registers its thread in a shared set and adds the
 * thread's CPU when it ends, and BenchWork adds the CPU spent in a scope. ProgramCpuSeconds
 * subtracts both from the process total, and ProgramCpuByThread splits what remains into the UI
 * thread, the reader threads, the journal forwarder and the rest. Thousands and the Print
 * functions format the results, and a negative figure prints as a dash.
 */
#include "measure.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "linux/system_log/forwarder.h"

namespace bench {
namespace {

// Guards liveHelpers; the two totals below are atomics and are added to without it.
std::mutex helpersMutex;
// Thread ids of HelperThreads still running; their CPU is read live from /proc.
std::set<pid_t> liveHelpers;
// CPU of HelperThreads that have ended, added by their destructors.
std::atomic<std::int64_t> finishedHelpersNs{0};
// CPU spent inside BenchWork scopes.
std::atomic<std::int64_t> benchWorkNs{0};

std::int64_t ThreadCpuNow() {
  timespec t{};
  // The calling thread's own CPU, so each helper or scope reads only itself.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// schedstat's first field: nanoseconds the thread has run, exact rather than in
// clock ticks as /proc/<pid>/stat counts.
std::int64_t TaskRunNs(const std::string& taskFolder) {
  std::ifstream in(taskFolder + "/schedstat");
  long long ns = 0;
  in >> ns;
  // 0 when the file cannot be read, for example when the thread has already ended.
  return in ? ns : 0;
}

std::string TaskFolder(pid_t pid, pid_t tid) {
  return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
}

// The folders of a process's threads under /proc.
std::vector<std::string> TaskFolders(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::vector<std::string> folders;
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* e = readdir(dir)) {
      // Skips "." and ".."; every other name is a thread id.
      if (e->d_name[0] != '.') folders.push_back(tasks + "/" + e->d_name);
    }
    closedir(dir);
  }
  return folders;
}

// The thread's context switches from its status: voluntary (it slept waiting
// and was woken) and involuntary (it was preempted).
void ReadTaskSwitches(const std::string& taskFolder, long& voluntary, long& involuntary) {
  std::ifstream in(taskFolder + "/status");
  std::string line;
  constexpr std::string_view kVoluntary = "voluntary_ctxt_switches:";
  constexpr std::string_view kInvoluntary = "nonvoluntary_ctxt_switches:";
  while (std::getline(in, line)) {
    // rfind at position 0 is a starts-with test, and atol skips the spaces before the number. A
    // field that is missing leaves the caller's value untouched.
    if (line.rfind(kVoluntary, 0) == 0) voluntary = std::atol(line.c_str() + kVoluntary.size());
    if (line.rfind(kInvoluntary, 0) == 0) {
      involuntary = std::atol(line.c_str() + kInvoluntary.size());
    }
  }
}

// Times the thread has slept waiting and was woken.
long TaskWakeups(const std::string& taskFolder) {
  long voluntary = 0;
  long involuntary = 0;
  ReadTaskSwitches(taskFolder, voluntary, involuntary);
  return voluntary;
}

}  // namespace

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds(pid_t pid) {
  std::int64_t ns = 0;
  for (const std::string& task : TaskFolders(pid)) ns += TaskRunNs(task);
  return static_cast<double>(ns) / 1e9;
}

double ProgramCpuSeconds() {
  // The whole process, threads that have ended included, exact to the microsecond.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Whole seconds plus microseconds, user and system together: 1 s 600000 us user and 0 s 500000
  // us system give 2.1 s.
  const double whole = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // The bench's share is ended helpers plus bench scopes plus what live helpers have run so far.
  std::int64_t bench = finishedHelpersNs + benchWorkNs;
  {
    std::lock_guard lock(helpersMutex);
    for (pid_t tid : liveHelpers) bench += TaskRunNs(TaskFolder(getpid(), tid));
  }
  return whole - static_cast<double>(bench) / 1e9;
}

ThreadCpu ProgramCpuByThread() {
  const double whole = ProgramCpuSeconds();
  ThreadCpu split;
  // The main thread's tid equals the pid, and the BenchWork time is taken from this thread's
  // share.
  split.ui = static_cast<double>(TaskRunNs(TaskFolder(getpid(), getpid())) - benchWorkNs) / 1e9;
  for (const pid_t tid : test_support::ReaderThreads()) {
    split.reader += static_cast<double>(TaskRunNs(TaskFolder(getpid(), tid))) / 1e9;
  }
  for (const pid_t tid : test_support::ThreadsNamed(linux_backend::kForwarderThreadName)) {
    split.journal += static_cast<double>(TaskRunNs(TaskFolder(getpid(), tid))) / 1e9;
  }
  // The remainder covers every thread not named above, including threads that have ended.
  split.other = whole - split.ui - split.reader - split.journal;
  return split;
}

Spent ProcessSpent(pid_t pid) {
  Spent spent{ProcessCpuSeconds(pid), 0};
  // Wakeups are the voluntary switches summed over the threads alive now.
  for (const std::string& task : TaskFolders(pid)) spent.wakeups += TaskWakeups(task);
  return spent;
}

Spent ProgramSpent() {
  Spent spent{ProgramCpuSeconds(), 0};
  std::set<std::string> helpers;
  {
    std::lock_guard lock(helpersMutex);
    for (pid_t tid : liveHelpers) helpers.insert(TaskFolder(getpid(), tid));
  }
  // A thread that ends takes its count out of /proc: its last reading stays in
  // the sum, so the total never goes back (Qt's and GLib's workers come and go).
  static std::mutex seenMutex;
  static std::map<std::string, long> seen;
  std::lock_guard lock(seenMutex);
  for (const std::string& task : TaskFolders(getpid())) {
    if (helpers.count(task) == 0) seen[task] = TaskWakeups(task);
  }
  for (const auto& [task, wakeups] : seen) spent.wakeups += wakeups;
  return spent;
}

std::vector<TaskCounts> ProcessTasks(pid_t pid) {
  std::vector<TaskCounts> tasks;
  for (const std::string& folder : TaskFolders(pid)) {
    TaskCounts task;
    // The thread id is the folder name after the last slash.
    task.tid = static_cast<pid_t>(std::atol(folder.c_str() + folder.rfind('/') + 1));
    std::getline(std::ifstream(folder + "/comm"), task.name);
    ReadTaskSwitches(folder, task.voluntary, task.involuntary);
    task.runNs = TaskRunNs(folder);
    tasks.push_back(std::move(task));
  }
  return tasks;
}

double WakeupCostMicroseconds() {
  double cost = 0;
  // Running in a HelperThread keeps this calibration out of the program's figures. The 200 timed 2
  // ms sleeps through ppoll with no descriptors give the CPU cost of one sleep and wake.
  std::thread([&cost] {
    HelperThread helper;
    constexpr int kWakeups = 200;
    const std::int64_t start = ThreadCpuNow();
    for (int i = 0; i < kWakeups; ++i) {
      const timespec wait{0, 2'000'000};
      ppoll(nullptr, 0, &wait, nullptr);
    }
    // Nanoseconds become microseconds, then are divided per wakeup: 1,000,000 ns over 200 gives 5
    // us.
    cost = static_cast<double>(ThreadCpuNow() - start) / 1e3 / kWakeups;
  }).join();
  return cost;
}

double RowFillMicroseconds(int width, int height) {
  double cost = 0;
  std::thread([&cost, width, height] {
    HelperThread helper;
    constexpr int kRows = 64;
    constexpr int kFills = 4000;
    // Each fill covers width times height pixels, cycling through 64 such areas with a value that
    // changes on every pass.
    const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint32_t> image(row * kRows);
    const std::int64_t start = ThreadCpuNow();
    for (int i = 0; i < kFills; ++i) {
      std::uint32_t* at = image.data() + row * static_cast<std::size_t>(i % kRows);
      std::fill(at, at + row, 0xFF000000u | static_cast<std::uint32_t>(i));
      asm volatile("" : : "r"(at) : "memory");  // the fill is not optimised away
    }
    cost = static_cast<double>(ThreadCpuNow() - start) / 1e3 / kFills;
  }).join();
  return cost;
}

// gettid records the constructing thread, so the object must be made on the thread it accounts
// for, as the local in each thread body here is.
HelperThread::HelperThread() : tid_(gettid()) {
  std::lock_guard lock(helpersMutex);
  liveHelpers.insert(tid_);
}

HelperThread::~HelperThread() {
  std::lock_guard lock(helpersMutex);
  // The thread's whole CPU since it began is added, not just the time since construction, which is
  // why the object is made at the top of the thread.
  finishedHelpersNs += ThreadCpuNow();
  liveHelpers.erase(tid_);
}

BenchWork::BenchWork() : start_(ThreadCpuNow()) {}

// The constructor and destructor must run on the same thread, since both read that thread's clock.
BenchWork::~BenchWork() { benchWorkNs += ThreadCpuNow() - start_; }

long StatusKiB(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches "field:" at the start of a line only, so a field whose name is a prefix of another's
    // does not match it; returns -1 when the field is absent.
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':') {
      return std::atol(line.c_str() + field.size() + 1);
    }
  }
  return -1;
}

bool ResetPeakResident() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  // Returns false when the file cannot be opened or the byte is not written.
  if (fd < 0) return false;
  const bool ok = write(fd, "5", 1) == 1;
  close(fd);
  return ok;
}

std::string Thousands(long long n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string text = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose remaining count is a multiple of three: -1234567 gives
    // "-1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

namespace {

// A negative figure is one that does not exist (a side that never had everything).
std::string Figure(double value, std::string_view unit, int decimals) {
  if (value < 0) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %.*s", decimals, value, static_cast<int>(unit.size()),
                unit.data());
  return text;
}

}  // namespace

void PrintPair(std::string_view label, double ours, double peer, std::string_view unit,
               int decimals) {
  // The ratio stays a dash unless peer is positive and ours is a real non-negative figure; 3.0
  // against 2.0 gives 1.50.
  char ratio[32] = "-";
  if (peer > 0 && ours >= 0 && std::isfinite(ours))
    std::snprintf(ratio, sizeof ratio, "%.2f", ours / peer);
  // The label is padded to 30 columns so that the rows line up with PrintOurs and
  // PrintThreadSplit.
  std::printf("%-30.*s shellwatch %-14s inotifywait %-14s ratio %s\n",
              static_cast<int>(label.size()), label.data(), Figure(ours, unit, decimals).c_str(),
              Figure(peer, unit, decimals).c_str(), ratio);
}

void PrintThreadSplit(std::string_view label, const ThreadCpu& cpu, double changes) {
  std::printf("%-30.*s shellwatch UI thread %.1f us, reader %.1f us, ",
              static_cast<int>(label.size()), label.data(), 1e6 * cpu.ui / changes,
              1e6 * cpu.reader / changes);
  // Only while forwarding is on is there a worker to name.
  if (cpu.journal != 0) std::printf("journal worker %.1f us, ", 1e6 * cpu.journal / changes);
  // Each share is given per change in microseconds: 0.5 s over 100,000 changes gives 5.0 us.
  std::printf("other %.1f us\n", 1e6 * cpu.other / changes);
}

void PrintOurs(std::string_view label, double ours, std::string_view unit, int decimals) {
  // Only the program's figure is printed, for measures the peer has no counterpart for.
  std::printf("%-30.*s shellwatch %s\n", static_cast<int>(label.size()), label.data(),
              Figure(ours, unit, decimals).c_str());
}

}  // namespace bench
