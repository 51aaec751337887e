// The program as an ordinary user beside the origins service: each entry names
// the program that made its change while the service runs, goes on without the
// line (told once) when the service is killed, and reads as it always did
// without it. The service and the processes that make changes are started by a
// keeper process that stays root; the test process itself becomes the user.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "linux/program/settings.h"
#include "test_support/origins_processes.h"
#include "platform/shell_events.h"
#include "running_program.h"

namespace {

using namespace shellwatch_test;
using namespace std::chrono_literals;

constexpr uid_t kUser = 4242;

// The keeper's end of the link, and the socket the service listens on.
int keeper = -1;
std::string serviceSocket;

// One command to the keeper, and its answer.
std::string Ask(const std::string& command) {
  if (keeper < 0 || ::send(keeper, command.data(), command.size(), 0) < 0) return {};
  char answer[256];
  const ssize_t size = ::recv(keeper, answer, sizeof answer, 0);
  return size > 0 ? std::string(answer, static_cast<std::size_t>(size)) : std::string();
}

// The keeper: root, it starts and kills the service and runs the user's
// processes that make changes, as the test asks.
[[noreturn]] void Keep(int link) {
  std::unique_ptr<origins_test::ServiceProcess> service;
  std::unique_ptr<origins_test::LongLivedWriter> writer;
  for (;;) {
    char text[4096];
    const ssize_t size = ::recv(link, text, sizeof text, 0);
    if (size <= 0) break;
    const std::string command(text, static_cast<std::size_t>(size));
    const std::string argument = command.substr(command.find(' ') + 1);
    std::string answer = "ok";
    if (command == "start") {
      service = std::make_unique<origins_test::ServiceProcess>(ORIGINS_EXE, serviceSocket);
      answer = service->Ready() ? "ok" : "no";
    } else if (command == "kill") {
      service.reset();
    } else if (command == "writer") {
      writer = std::make_unique<origins_test::LongLivedWriter>(kUser, kUser);
      answer = std::to_string(writer->Pid());
    } else if (command.starts_with("create ")) {
      writer->Create(argument);
    } else if (command.starts_with("touch ")) {
      answer = std::to_string(origins_test::RunAs(kUser, kUser, {"touch", argument}));
    }
    ::send(link, answer.data(), answer.size(), 0);
  }
  service.reset();
  writer.reset();
  ::_exit(0);
}

// The entry's text with the program's line before its time.
std::string WithLine(std::string entry, const std::string& line) {
  return entry.insert(entry.rfind("操作时间: "), line + "\r\n");
}

class Origins : public ::testing::Test {
 protected:
  void SetUp() override {
    if (keeper < 0) GTEST_SKIP() << "the service needs root to start it";
  }
  void TearDown() override { Ask("kill"); }

  // The program over home, with the setting file saying where the service is.
  std::unique_ptr<RunningProgram> Start(const std::string& settings) {
    std::filesystem::create_directories(home.Path() + "/.config/shellwatch");
    WriteFile(home.Path() + "/.config/shellwatch/shellwatch.conf", settings);
    return std::make_unique<RunningProgram>(
        home.Path(), std::string(), [this](auto&, linux_backend::Application::Options& options) {
          const linux_backend::Settings resolved =
              linux_backend::ResolveSettings({home.Path() + "/.config", {}}, std::nullopt);
          options.originsSocket = resolved.origins ? resolved.originsSocket : "";
        });
  }
  std::string SocketSetting() const { return "[Origins]\nSocket=" + serviceSocket + "\n"; }

  TempFolder home{"origins"};
};

std::string CreateEntry(const std::string& path) {
  return ItemEntry(platform::SHCNE_CREATE, {{path.substr(path.rfind('/') + 1), path}});
}

// What a program that made a file is shown as: its own process while it runs,
// and one that ended by the time it was read as the service saw it at its exec.
TEST_F(Origins, AnEntryNamesTheProgramThatMadeItsChange) {
  ASSERT_EQ(Ask("start"), "ok");
  ::mkdir((home / "made").c_str(), 0755);
  const auto program = Start(SocketSetting());
  const std::string shell = origins_test::ProgramPath("sh");
  const std::string touch = origins_test::ProgramPath("touch");
  const pid_t writer = std::stoi(Ask("writer"));
  ASSERT_GT(writer, 0);
  struct Row {
    const char* what;
    std::string command;
    std::string comm, exe;
    bool maybeEnded;  // it may have ended before the service read it
  };
  const Row rows[] = {
      {"a long-lived process", "create ", "sh", shell, false},
      {"touch", "touch ", "touch", touch, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A report the service reads more than a frame after the program rightly
    // leaves its entry without the line (a busy machine): another file then,
    // but never an entry naming another program.
    bool named = false;
    for (int attempt = 0; attempt < 5 && !named; ++attempt) {
      const std::string path = home / ("made/file" + std::to_string(++n));
      const std::string answer = Ask(row.command + path);
      const pid_t pid = row.command == "create " ? writer : std::stoi(answer);
      ASSERT_GT(pid, 0);
      const std::string entry = CreateEntry(path);
      const std::string pidText = " (" + std::to_string(pid) + ") ";
      const std::string live = WithLine(entry, "操作程序: " + row.comm + pidText + row.exe);
      const std::string ended =
          WithLine(entry, "操作程序: 已退出的程序" + pidText + row.comm + " " + row.exe);
      std::size_t with = 0, without = 0;
      ASSERT_TRUE(WaitUntil([&] {
        with = program->Count(live) + (row.maybeEnded ? program->Count(ended) : 0);
        without = program->Count(entry);
        return with + without == 1;
      })) << program->View();
      named = with == 1;
    }
    EXPECT_TRUE(named) << program->View();
  }
  EXPECT_TRUE(ShownBoxes().empty());
}

// The service killed mid-run: entries go on without the line, and the first of
// them says so, once; no box interrupts the user. Back on its socket, it is
// handed the folders again, those made while it was away as well.
TEST_F(Origins, TheServiceGoneIsToldOnceEntriesGoOnAndItIsFoundAgain) {
  ASSERT_EQ(Ask("start"), "ok");
  ::mkdir((home / "made").c_str(), 0755);
  const auto program = Start(SocketSetting());
  const pid_t writer = std::stoi(Ask("writer"));
  ASSERT_GT(writer, 0);
  int made = 0;
  // Named once before it goes (another file while a busy machine lets one go without).
  ASSERT_TRUE(WaitUntil([&] {
    Ask("create " + home / ("made/before" + std::to_string(made++)));
    RunEventsFor(100ms);
    return program->View().find("操作程序: sh (") != std::string::npos;
  })) << program->View();
  Ask("kill");
  const std::string told = "操作程序: 服务已停止，恢复前不再注明";
  ASSERT_TRUE(WaitUntil([&] {
    MakeEmptyFile(home / ("after" + std::to_string(made++)));
    RunEventsFor(50ms);
    return program->View().find(told) != std::string::npos;
  })) << program->View();
  for (int i = 0; i < 2; ++i) MakeEmptyFile(home / ("later" + std::to_string(i)));
  ASSERT_TRUE(WaitUntil([&] {
    return program->Count(CreateEntry(home / "later1")) == 1;
  })) << program->View();
  const std::string view = program->View();
  EXPECT_EQ(view.find(told), view.rfind(told)) << "told once";
  const std::size_t gone = view.find(told);
  EXPECT_EQ(view.find("操作程序: ", gone + told.size()), std::string::npos)
      << "no program named after it";
  EXPECT_EQ(program->Count(CreateEntry(home / "later0")), 1u);
  EXPECT_TRUE(ShownBoxes().empty());

  ::mkdir((home / "away").c_str(), 0755);
  ASSERT_EQ(Ask("start"), "ok");
  for (const char* folder : {"made", "away"}) {
    SCOPED_TRACE(folder);
    // It is asked again less often the longer it was away: up to half a minute.
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::string path = home / (std::string(folder) + "/back" + std::to_string(made++));
          Ask("create " + path);
          RunEventsFor(100ms);
          return program->Count(WithLine(CreateEntry(path), "操作程序: sh (" +
                                                                std::to_string(writer) + ") " +
                                                                origins_test::ProgramPath("sh"))) ==
                 1;
        },
        60s))
        << program->View();
  }
}

// Without the service, or with its line turned off, an entry is byte for byte
// what it always was.
TEST_F(Origins, WithoutTheServiceOrTurnedOffEntriesAreAsTheyWere) {
  const struct {
    const char* what;
    bool service;
    std::string extra;
  } rows[] = {
      {"no service on the socket", false, ""},
      {"the service runs, Show=false", true, "Show=false\n"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.service) {
      ASSERT_EQ(Ask("start"), "ok");
    }
    const auto program = Start(SocketSetting() + row.extra);
    const std::string path = home / ("plain" + std::to_string(++n));
    MakeEmptyFile(path);
    EXPECT_TRUE(WaitUntil([&] { return program->Count(CreateEntry(path)) == 1; }))
        << program->View();
    EXPECT_EQ(program->View().find("操作程序"), std::string::npos);
    Ask("kill");
  }
  EXPECT_TRUE(ShownBoxes().empty());
}

}  // namespace

int main(int argc, char** argv) {
  if (origins_test::CanRunService()) {
    char folder[] = "/tmp/shellwatch-origins-XXXXXX";
    int link[2];
    if (::mkdtemp(folder) != nullptr && ::chmod(folder, 0755) == 0 &&
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link) == 0) {
      serviceSocket = std::string(folder) + "/origins.sock";
      // Before any thread: the keeper is a copy of this process.
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(link[0]);
        Keep(link[1]);
      }
      ::close(link[1]);
      keeper = link[0];
      // The program runs as an ordinary user, as on a desktop.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
          ::setresuid(kUser, kUser, kUser) != 0)
        return 1;
    }
  }
  return RunQtTests(argc, argv);
}
