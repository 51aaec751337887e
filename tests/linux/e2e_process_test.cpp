// The built executable as a process: it runs on a display (here the offscreen
// one), closes cleanly on SIGTERM, explains itself when there is no display, and
// answers its switches without one.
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

#include "shellwatch_version.h"

namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int errFd = -1;
  int outFd = -1;
};

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

Child Spawn(const std::vector<std::string>& environment,
            const std::vector<std::string>& switches = {}) {
  int err[2];
  int out[2];
  if (pipe2(err, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<std::string> arguments{SHELLWATCH_EXE};
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    dup2(out[1], 1);
    execve(SHELLWATCH_EXE, Pointers(arguments).data(), Pointers(environment).data());
    _exit(127);
  }
  close(err[1]);
  close(out[1]);
  return {pid, err[0], out[0]};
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
  close(child.outFd);
  fs::remove_all(home);
}

TEST(Process, WithoutADisplaySaysHowToRunIt) {
  Child child = Spawn({"HOME=/tmp", "PATH=/usr/bin:/bin"});
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(WaitExit(child.pid, std::chrono::seconds(30)), 2);
  const std::string err = ReadAll(child.errFd);
  close(child.outFd);
  EXPECT_NE(err.find("xvfb-run"), std::string::npos) << err;
  EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
}

// No display here: the switches are answered before one is needed.
TEST(Process, AnswersItsSwitchesWithoutADisplay) {
  const struct {
    std::vector<std::string> switches;
    int status;
    std::string out;  // what stdout starts with
    std::string err;  // what stderr holds, in part
  } cases[] = {
      {{"--version"}, 0, "shellwatch " SHELLWATCH_VERSION "\n", ""},
      {{"--help"}, 0, "Usage: shellwatch", ""},
      {{"-h"}, 0, "Usage: shellwatch", ""},
      {{"--frobnicate"}, 2, "", "unknown switch: --frobnicate\nUsage: shellwatch"},
      {{"--version", "--help"}, 2, "", "Usage: shellwatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches.front());
    Child child = Spawn({"HOME=/tmp", "PATH=/usr/bin:/bin"}, c.switches);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(WaitExit(child.pid, std::chrono::seconds(30)), c.status);
    const std::string out = ReadAll(child.outFd);
    const std::string err = ReadAll(child.errFd);
    EXPECT_EQ(out.substr(0, c.out.size()), c.out) << out;
    EXPECT_EQ(out.empty(), c.out.empty()) << out;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    EXPECT_EQ(err.empty(), c.err.empty()) << err;
  }
}

TEST(Process, HelpSaysWhereTheDailyLogsGo) {
  Child child = Spawn({"HOME=/tmp", "PATH=/usr/bin:/bin"}, {"--help"});
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(WaitExit(child.pid, std::chrono::seconds(30)), 0);
  const std::string out = ReadAll(child.outFd);
  ReadAll(child.errFd);
  for (const char* part : {"--version", "--help", "YYYYMMDD.log", "~/.local/share/shellwatch"}) {
    EXPECT_NE(out.find(part), std::string::npos) << part << " in " << out;
  }
}

}  // namespace
