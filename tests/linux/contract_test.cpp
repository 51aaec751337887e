// The seam's contract suites against the Linux back end: its window table and its
// POSIX file services. Failures are met for real: a write past the process's file
// size limit, and a close on a FUSE file system whose flush fails, mounted in a
// user and mount namespace of the test's own.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "file_services_contract.h"
#include "flush_failing_fs.h"
#include "linux/program/file_services.h"
#include "linux/window/window_services.h"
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
};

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

bool WriteProcFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Before any thread exists: a namespace can only be entered single-threaded.
bool EnterOwnNamespace() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  WriteProcFile("/proc/self/setgroups", "deny");
  if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return false;
  if (!WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return false;
  // Mounts made here stay here.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  ownNamespace = EnterOwnNamespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
