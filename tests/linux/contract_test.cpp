// The seam's contract suites against the Linux back end: its window table and its
// POSIX file services. Failures are met for real: a write past the process's file
// size limit, and a close on a FUSE file system whose flush fails, mounted in a
// user and mount namespace of the test's own.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "file_services_contract.h"
#include "flush_failing_fs.h"
#include "linux/program/file_services.h"
#include "linux/window/window_services.h"
#include "own_namespace.h"
#include "window_services_contract.h"

namespace {

namespace fs = std::filesystem;
bool ownNamespace = false;

class LinuxWindows final : public contract::WindowSubject {
 public:
  platform::WindowServices& Services() override { return services_; }

  platform::Hwnd NewWindow() override {
    return services_.CreateWindow(nullptr, &contract::OwnProcedure);
  }

  platform::Hwnd DestroyedWindow() override {
    const platform::Hwnd hwnd = NewWindow();
    services_.DestroyWindow(hwnd);
    return hwnd;
  }

  platform::LResult Send(platform::Hwnd hwnd, platform::Message message, platform::WParam wParam,
                         platform::LParam lParam) override {
    return services_.Send(hwnd, message, wParam, lParam);
  }

 private:
  linux_backend::WindowServices services_;
};

std::string MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "shellwatch-contract-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

class LinuxFiles final : public contract::FileSubject {
 public:
  ~LinuxFiles() override {
    StopFailing();
    flaky_.reset();
    if (sealed_) umount2(Path("sealed").c_str(), MNT_DETACH);
    RestoreDataHome();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  platform::FileServices& Files() override { return files_; }
  std::string Path(const std::string& name) override { return folder_ + "/" + name; }

  std::string MakeFolder(const std::string& name) override {
    fs::create_directory(Path(name));
    return Path(name);
  }

  std::string PathThatCannotBeOpened() override { return Path("missing/day.log"); }

  std::optional<std::string> Bytes(const std::string& path) override {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  void Write(const std::string& path, const std::string& bytes) override {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Root writes in any folder of a writable file system, so the closed folder
  // is a read-only bind mount, made where the test has a mount namespace.
  std::vector<std::string> FoldersThatTakeNoFile() override {
    Write(Path("plain"), "");
    std::vector<std::string> folders = {Path("missing"), Path("plain")};
    const std::string sealed = MakeFolder("sealed");
    chmod(sealed.c_str(), 0555);
    if (ownNamespace) {
      sealed_ = mount(sealed.c_str(), sealed.c_str(), nullptr, MS_BIND, nullptr) == 0;
      EXPECT_TRUE(sealed_ && mount(nullptr, sealed.c_str(), nullptr,
                                   MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
          << std::strerror(errno);
    }
    if (sealed_ || geteuid() != 0) folders.push_back(sealed);
    return folders;
  }

  void PointDataHomeAt(const std::string& base) override {
    if (!pointedDataHome_) {
      pointedDataHome_ = true;
      if (const char* was = std::getenv("XDG_DATA_HOME")) savedDataHome_ = was;
    }
    setenv("XDG_DATA_HOME", base.c_str(), 1);
  }

  contract::FailureSite SiteFor(contract::Step step, const std::string& name) override {
    if (step == contract::Step::kWrite) return {Path(name), {}};
    if (!ownNamespace) return {{}, "no user and mount namespace of our own to mount FUSE in"};
    if (!flaky_) {
      fs::create_directory(Path("flaky"));
      flaky_ = std::make_unique<shellwatch_test::FlushFailingFileSystem>(Path("flaky"));
    }
    if (!flaky_->Mounted()) return {{}, "a close that fails needs FUSE: " + flaky_->WhyNot()};
    return {Path("flaky/" + name), {}};
  }

  void StartFailing(contract::Step step, const std::string& path) override {
    if (step == contract::Step::kClose) return flaky_->FailFlushes(true);
    // A write past the limit fails with EFBIG once SIGXFSZ no longer ends the process.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &savedLimit_), 0);
    savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    limited_ = true;
    rlimit limit = savedLimit_;
    limit.rlim_cur = fs::file_size(path) + 3;  // three more bytes land, then no more
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

  void StopFailing() override {
    if (flaky_) flaky_->FailFlushes(false);
    if (!limited_) return;
    setrlimit(RLIMIT_FSIZE, &savedLimit_);
    std::signal(SIGXFSZ, savedSignal_);
    limited_ = false;
  }

 private:
  std::string folder_ = MakeTempFolder();
  linux_backend::FileServices files_;
  std::unique_ptr<shellwatch_test::FlushFailingFileSystem> flaky_;
  bool limited_ = false;
  rlimit savedLimit_{};
  void (*savedSignal_)(int) = SIG_DFL;
  bool sealed_ = false;
  bool pointedDataHome_ = false;
  std::optional<std::string> savedDataHome_;  // XDG_DATA_HOME before, when it was set

  void RestoreDataHome() {
    if (!pointedDataHome_) return;
    if (savedDataHome_) {
      setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
};

// Sets the process's umask for as long as it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(umask(mask)) {}
  ~Umask() { umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

// Beyond the seam's contract: the day's file holds the names of the user's files,
// so a file the services make is the user's alone, whatever the umask lets
// through; one already there keeps its mode.
TEST(LinuxFiles, AFileMadeIsTheUsersAloneOneThereKeepsItsMode) {
  using Make = bool (*)(platform::FileServices&, const std::string&);
  const Make create = [](platform::FileServices& files, const std::string& path) {
    return files.CreateTextFile(path, true, false).ok;
  };
  const Make createNew = [](platform::FileServices& files, const std::string& path) {
    return files.CreateTextFile(path, false, true).ok;
  };
  const Make append = [](platform::FileServices& files, const std::string& path) {
    platform::FileStatus status;
    std::unique_ptr<platform::TextOutput> output = files.OpenAppend(path, status);
    return status.ok && output->WriteLine("copy").ok && output->Close().ok;
  };
  const struct {
    const char* name;
    Make make;
    std::optional<mode_t> there;  // the mode of a file already there
    mode_t expected;
  } cases[] = {
      {"created", create, std::nullopt, 0600},
      {"created, not over a file", createNew, std::nullopt, 0600},
      {"opened to append", append, std::nullopt, 0600},
      {"created over one readable by all", create, 0644, 0644},
      {"created over one the group writes", create, 0660, 0660},
      {"opened to append to one readable by all", append, 0644, 0644},
      {"opened to append to one the group writes", append, 0660, 0660},
  };
  const Umask noMask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxFiles subject;
    const std::string path = subject.Path("day.log");
    if (c.there) {
      subject.Write(path, "earlier copy\r\n");
      ASSERT_EQ(chmod(path.c_str(), *c.there), 0);
    }
    ASSERT_TRUE(c.make(subject.Files(), path));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
  }
}

using contract::FileServicesContract;
using contract::WindowServicesContract;

INSTANTIATE_TEST_SUITE_P(Linux, WindowServicesContract,
                         ::testing::ValuesIn(contract::WindowCases([] {
                           return std::make_unique<LinuxWindows>();
                         })),
                         contract::CaseName<contract::WindowCase>);

INSTANTIATE_TEST_SUITE_P(Linux, FileServicesContract, ::testing::ValuesIn(contract::FileCases([] {
                           return std::make_unique<LinuxFiles>();
                         })),
                         contract::CaseName<contract::FileCase>);

}  // namespace

int main(int argc, char** argv) {
  ownNamespace = shellwatch_test::EnterOwnNamespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
