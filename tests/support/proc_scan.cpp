/*
 * Inspects a process through /proc: its inotify instances with their watch counts, and its threads
 * of a given name. ProcFolder gives the process's folder, with pid 0 meaning the calling process.
 * ReadInstances walks the fd folder for descriptors whose link reads as an inotify anonymous
 * inode, and counts the watches listed in each one's fdinfo. InotifyInstances and InotifyWatches
 * both build on it; the second sums the counts into one total.
 */
#include "test_support/proc_scan.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "linux/shell/change_reader.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

std::string ProcFolder(pid_t pid) {
  return pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid);
}

// The descriptors' folder could not be read: no instances, and no count of watches.
bool ReadInstances(pid_t pid, std::vector<InotifyInstance>& instances) {
  const std::string proc = ProcFolder(pid);
  std::error_code error;
  fs::directory_iterator fds(proc + "/fd", error);
  if (error) return false;
  for (const auto& fd : fds) {
    std::error_code e;
    if (fs::read_symlink(fd.path(), e).string() != "anon_inode:inotify") continue;
    InotifyInstance instance;
    instance.fd = std::stoi(fd.path().filename().string());
    std::ifstream info(proc + "/fdinfo/" + std::to_string(instance.fd));
    for (std::string line; std::getline(info, line);) {
      // Each watch shows as one fdinfo line beginning with "inotify wd:"; rfind at position 0 is a
      // prefix test.
      instance.watches += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
    }
    instances.push_back(instance);
  }
  return true;
}

}  // namespace

std::vector<InotifyInstance> InotifyInstances(pid_t pid) {
  std::vector<InotifyInstance> instances;
  ReadInstances(pid, instances);
  return instances;
}

long InotifyWatches(pid_t pid) {
  std::vector<InotifyInstance> instances;
  // -1 sets an unreadable descriptor folder apart from a process that holds no watches, which
  // gives 0.
  if (!ReadInstances(pid, instances)) return -1;
  long watches = 0;
  for (const InotifyInstance& instance : instances) watches += instance.watches;
  return watches;
}

std::vector<pid_t> ReaderThreads(pid_t pid) {
  return ThreadsNamed(linux_backend::kReaderThreadName, pid);
}

std::vector<pid_t> ThreadsNamed(const std::string& wanted, pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code error;
  // With the error_code overload, a task folder that cannot be opened yields an empty list rather
  // than an exception.
  for (const auto& task : fs::directory_iterator(ProcFolder(pid) + "/task", error)) {
    std::string name;
    // comm holds the thread's name followed by a newline, which getline drops before the
    // comparison.
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == wanted) {
      threads.push_back(static_cast<pid_t>(std::stoi(task.path().filename().string())));
    }
  }
  return threads;
}

}  // namespace test_support
