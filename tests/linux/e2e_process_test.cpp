// The built executable as a process: it runs on a display (here the offscreen
// one), closes cleanly on SIGTERM, explains itself when there is no display, and
// answers its switches without one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shellwatch_version.h"
#include "test_support/proc_scan.h"
#include "test_support/spawn.h"

namespace {

namespace fs = std::filesystem;

using test_support::Child;
using test_support::ReadAll;

Child Spawn(const std::vector<std::string>& environment,
            const std::vector<std::string>& switches = {}) {
  std::vector<std::string> arguments{SHELLWATCH_EXE};
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  return test_support::SpawnWithPipes(std::move(arguments), environment);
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

// The program is watching once it holds an inotify instance.
bool Watching(pid_t pid) { return !test_support::InotifyInstances(pid).empty(); }

TEST(Process, ClosesCleanlyOnSigterm) {
  const struct {
    const char* name;
    std::string settings;  // the user's setting file; none when empty
    std::vector<std::string> switches;
  } cases[] = {
      {"a plain start", "", {}},
      // A box tells of it as the window comes up, modal, with its own event loop.
      {"a setting trouble told at the start", "[SystemLog]\nForward=yes\n", {"--system-log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char home[] = "/tmp/shellwatch-process-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    if (!c.settings.empty()) {
      fs::create_directories(std::string(home) + "/.config/shellwatch");
      std::ofstream(std::string(home) + "/.config/shellwatch/shellwatch.conf") << c.settings;
    }
    Child child = Spawn({std::string("HOME=") + home, "QT_QPA_PLATFORM=offscreen", "LC_ALL=C",
                         "PATH=/usr/bin:/bin", "XDG_CONFIG_DIRS=" + std::string(home) + "/none"},
                        c.switches);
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
      // Taken, then the program goes on to need a display.
      {{"--system-log"}, 2, "", "there is no display"},
      {{"--no-system-log"}, 2, "", "there is no display"},
      {{"--system-logs"}, 2, "", "unknown switch: --system-logs\nUsage: shellwatch"},
      {{"--no-origins"}, 2, "", "there is no display"},
      {{"--no-system-log", "--no-origins"}, 2, "", "there is no display"},
      {{"--system-log", "--no-system-log"}, 2, "",
       "one of --system-log and --no-system-log at most\nUsage: shellwatch"},
      {{"--no-origins", "--no-origins"}, 2, "", "given twice: --no-origins\nUsage: shellwatch"},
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

TEST(Process, HelpSaysWhereTheDailyLogsGoAndWhatForwardsEntriesToTheJournal) {
  Child child = Spawn({"HOME=/tmp", "PATH=/usr/bin:/bin"}, {"--help"});
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(WaitExit(child.pid, std::chrono::seconds(30)), 0);
  const std::string out = ReadAll(child.outFd);
  ReadAll(child.errFd);
  for (const char* part : {"--version", "--help", "YYYYMMDD.log", "~/.local/share/shellwatch",
                           "--system-log", "--no-system-log", "journal", "[SystemLog]",
                           "Forward=true", "$XDG_CONFIG_HOME/shellwatch/shellwatch.conf",
                           "~/.config", "$XDG_CONFIG_DIRS", "/etc/xdg", "policy"}) {
    EXPECT_NE(out.find(part), std::string::npos) << part << " in " << out;
  }
}

}  // namespace
