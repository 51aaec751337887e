// What the service records of a process at its exec, on the real fanotify: a
// program under its own name (not its dynamic loader's), a script under the
// script's name with its interpreter as the executable, and the user running it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "exec_watch.h"
#include "test_support/origins_processes.h"

namespace {

using namespace origins_test;

// Runs argv as uid until destroyed.
class Running {
 public:
  Running(uid_t uid, const std::vector<std::string>& argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
      BecomeUser(uid, uid);
      Exec(argv);
    }
  }
  ~Running() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::optional<origins::ExecRecord> RecordOf(origins::ExecWatch& execs, pid_t pid,
                                            const std::string& comm) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    execs.CatchUp();
    if (auto record = execs.Find(pid); record && record->comm == comm) return record;
    ::usleep(10000);
  }
  return execs.Find(pid);
}

struct Exec {
  const char* what;
  bool script;
  const char* comm;
  const char* exe;  // a program on the PATH, its resolved path expected
};

class ExecRecords : public testing::TestWithParam<Exec> {};

TEST_P(ExecRecords, NameTheProgramAndItsUser) {
  if (!CanRunService()) GTEST_SKIP() << "fanotify needs root";
  constexpr uid_t kUser = 4242;
  origins::ExecWatch execs;
  ASSERT_TRUE(execs.Start());
  char base[] = "/tmp/shellwatch-execs-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  ::chmod(base, 0755);
  const std::string script = std::string(base) + "/long-script-name";
  std::ofstream(script) << "#!/bin/sh\nsleep 30\n";
  ::chmod(script.c_str(), 0755);
  for (const std::string& folder : {std::string("/"), std::string(base)}) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    execs.WatchFileSystemOf(fd);
    ::close(fd);
  }
  const Exec& exec = GetParam();
  Running process(kUser, exec.script ? std::vector<std::string>{script}
                                     : std::vector<std::string>{ProgramPath("sleep"), "30"});
  const auto record = RecordOf(execs, process.Pid(), exec.comm);
  std::filesystem::remove_all(base);
  ASSERT_TRUE(record) << "no record of " << exec.what;
  EXPECT_EQ(record->comm, exec.comm);
  EXPECT_EQ(record->exe, ProgramPath(exec.exe));
  EXPECT_TRUE(record->uidKnown);
  EXPECT_EQ(record->uid, kUser);
  EXPECT_TRUE(record->plainIds);
}

INSTANTIATE_TEST_SUITE_P(Execs, ExecRecords,
                         testing::Values(Exec{"a program", false, "sleep", "sleep"},
                                         // the kernel's comm: 15 bytes of the script's name
                                         Exec{"a script", true, "long-script-nam", "sh"}),
                         [](const testing::TestParamInfo<Exec>& info) {
                           return info.param.script ? std::string("Script") : std::string("Program");
                         });

}  // namespace
