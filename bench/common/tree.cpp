/*
 * Makes a temporary home, lists and creates a tree of folders, and removes a tree. Writer forks a
 * child that waits on a pipe for round numbers. For each round it runs the job, then stores the
 * round plus one in shared memory so the parent can tell the round is done. Closing the pipe ends
 * the child, and Finish reaps it.
 */
#include "tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace bench {

std::string MakeHome(const std::string& tag) {
  std::string pattern = "/tmp/shellwatch-" + tag + "-XXXXXX";
  // mkdtemp fills in the X's of the buffer in place.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void RemoveAll(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

namespace {

void AddFolders(std::vector<std::string>& out, const std::string& folder, int levels, int fanout) {
  out.push_back(folder);
  if (levels == 0) return;
  // Pads every index to the digits of fanout - 1: a fanout of 10 gives d0 to d9, and 12 gives d00
  // to d11. A parent is listed before its children, so 3 levels of 10 give 1,111 folders in an
  // order that can be created top-down.
  const int width = static_cast<int>(std::to_string(fanout - 1).size());
  for (int i = 0; i < fanout; ++i) {
    std::string digits = std::to_string(i);
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    AddFolders(out, folder + "/d" + digits, levels - 1, fanout);
  }
}

}  // namespace

std::vector<std::string> TreeFolders(const std::string& top, int levels, int fanout) {
  std::vector<std::string> folders;
  AddFolders(folders, top, levels, fanout);
  return folders;
}

bool MakeTree(const std::vector<std::string>& folders, bool fileInEach) {
  for (const std::string& folder : folders) {
    // A folder that already exists is accepted, so a tree can be made again over an old one.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (!fileInEach) continue;
    const int fd = open((folder + "/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

Writer::~Writer() { Finish(); }

bool Writer::Fork(Job job) {
  done_ = SharedArray<std::atomic<int>>(1);
  int fds[2];
  if (done_ == nullptr || pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    close(fds[1]);
    int round = 0;
    // Ends when the parent closes the pipe (read returns 0) or on a short read.
    while (read(fds[0], &round, sizeof round) == sizeof round) {
      job(round);
      done_->store(round + 1);
    }
    // _exit skips the exit handlers and stdio buffers the child copied from the parent.
    _exit(0);
  }
  close(fds[0]);
  go_ = fds[1];
  return true;
}

void Writer::Go(int round) { [[maybe_unused]] const ssize_t n = write(go_, &round, sizeof round); }

void Writer::Finish() {
  // Closing the pipe ends the child's loop before waitpid waits for it. The -1 values make a
  // second call do nothing.
  if (go_ >= 0) close(go_);
  go_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace bench
