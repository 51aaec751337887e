// The seam's contract suites, run against the scripted fake: it must answer as
// the real implementations do wherever the core can tell.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "file_services_contract.h"
#include "form_runtime_contract.h"
#include "window_services_contract.h"

namespace {

class FakeWindows final : public contract::WindowSubject {
 public:
  platform::WindowServices& Services() override { return fake_; }

  platform::Hwnd NewWindow() override {
    nextHandle_ += 0x10;
    fake_.procs[nextHandle_] = fake_.ProcAddressOf(&contract::OwnProcedure);
    return nextHandle_;
  }

  // The fake's windows are the entries of its procedure table.
  platform::Hwnd DestroyedWindow() override {
    const platform::Hwnd hwnd = NewWindow();
    fake_.procs.erase(hwnd);
    return hwnd;
  }

  platform::LResult Send(platform::Hwnd hwnd, platform::Message message, platform::WParam wParam,
                         platform::LParam lParam) override {
    return fake_.Deliver(hwnd, message, wParam, lParam);
  }

 private:
  fake::Platform fake_;
  platform::Hwnd nextHandle_ = 0x3000;
};

// The fake keeps files only, no folders: a folder is never a file, and a folder
// that is missing is a script that makes opening fail.
class FakeFiles final : public contract::FileSubject {
 public:
  platform::FileServices& Files() override { return fake_; }
  std::string Path(const std::string& name) override { return "C:\\Contract\\" + name; }
  std::string MakeFolder(const std::string& name) override { return Path(name); }

  std::string PathThatCannotBeOpened() override {
    fake_.failing.insert({"CreateTextFile", "OpenAppend"});
    return Path("missing\\day.log");
  }

  std::optional<std::string> Bytes(const std::string& path) override {
    auto found = fake_.files.find(path);
    if (found == fake_.files.end()) return std::nullopt;
    return found->second;
  }

  void Write(const std::string& path, const std::string& bytes) override {
    fake_.files[path] = bytes;
  }

  std::vector<std::string> FoldersThatTakeNoFile() override {
    Write(Path("plain"), "");
    fake_.readOnlyFolders.insert(Path("sealed"));
    return {Path("plain"), Path("sealed")};
  }

  void PointDataHomeAt(const std::string& base) override { fake_.dataHome = base; }

  // Its failures are scripted, not met.
  contract::FailureSite SiteFor(contract::Step, const std::string& name) override {
    return {Path(name), {}, false};
  }

  void StartFailing(contract::Step step, const std::string&) override {
    if (step == contract::Step::kWrite) {
      fake_.failing.insert({"WriteLine", "Write"});
    } else {
      fake_.failing.insert("Close");
    }
  }

  void StopFailing() override { fake_.failing.clear(); }

 private:
  fake::Platform fake_;
};

// The fake's form: its text box and timer are values, its window an entry of its
// procedure table with the form's own procedure.
class FakeForm final : public contract::FormSubject {
 public:
  FakeForm() { fake_.procs[fake_.hwnd] = fake::Platform::kFormProc; }

  platform::FormRuntime& Form() override { return fake_; }
  platform::WindowServices& Windows() override { return fake_; }
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds) override {
    return done();  // nothing runs between the calls of a test
  }

  std::string WhyNoUser() override {
    return "the fake has no user, no screen and no clock behind its text box and timer";
  }
  void SelectAsUser(std::size_t, std::size_t) override {}
  std::pair<std::size_t, std::size_t> Selection() override { return {fake_.caret, fake_.caret}; }
  void ScrollAsUser(int) override {}
  int FirstVisibleLine() override { return 0; }
  bool InView(std::size_t) override { return false; }

 private:
  fake::Platform fake_;
};

using contract::FileServicesContract;
using contract::FormRuntimeContract;
using contract::WindowServicesContract;

INSTANTIATE_TEST_SUITE_P(Fake, WindowServicesContract,
                         ::testing::ValuesIn(contract::WindowCases([] {
                           return std::make_unique<FakeWindows>();
                         })),
                         contract::CaseName<contract::WindowCase>);

INSTANTIATE_TEST_SUITE_P(Fake, FileServicesContract, ::testing::ValuesIn(contract::FileCases([] {
                           return std::make_unique<FakeFiles>();
                         })),
                         contract::CaseName<contract::FileCase>);

INSTANTIATE_TEST_SUITE_P(Fake, FormRuntimeContract, ::testing::ValuesIn(contract::FormCases([] {
                           return std::make_unique<FakeForm>();
                         })),
                         contract::CaseName<contract::FormCase>);

}  // namespace
