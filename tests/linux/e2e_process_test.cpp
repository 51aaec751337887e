// The built executable as a process: it runs on a display (here the offscreen
// one), closes cleanly on SIGTERM, and explains itself when there is no display.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int errFd = -1;
};

Child Spawn(const std::vector<std::string>& environment) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 2);
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    char* args[] = {const_cast<char*>(SHELLWATCH_EXE), nullptr};
    execve(SHELLWATCH_EXE, args, env.data());
    _exit(127);
  }
  close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Waits for the child with a deadline; its exit status, or -1 when it did not end.
int WaitExit(pid_t pid, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// The program is watching once it holds an inotify instance.
bool Watching(pid_t pid) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code e;
    if (fs::read_symlink(fd.path(), e).string() == "anon_inode:inotify") return true;
  }
  return false;
}

TEST(Process, ClosesCleanlyOnSigterm) {
  char home[] = "/tmp/shellwatch-process-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  Child child = Spawn(
      {std::string("HOME=") + home, "QT_QPA_PLATFORM=offscreen", "LC_ALL=C", "PATH=/usr/bin:/bin"});
  ASSERT_GT(child.pid, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Watching(child.pid) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(Watching(child.pid));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid, std::chrono::seconds(30)), 0) << ReadAll(child.errFd);
  fs::remove_all(home);
}

TEST(Process, WithoutADisplaySaysHowToRunIt) {
  Child child = Spawn({"HOME=/tmp", "PATH=/usr/bin:/bin"});
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(WaitExit(child.pid, std::chrono::seconds(30)), 2);
  const std::string err = ReadAll(child.errFd);
  EXPECT_NE(err.find("xvfb-run"), std::string::npos) << err;
  EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
}

}  // namespace
