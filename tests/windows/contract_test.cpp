// The seam's contract suites against the Win32 back end: user32's window services
// on plain windows of the test, and the file API in a temporary folder. Failures
// are met for real: CTest runs this program through with-file-size-limit.sh, so a
// long write fails where the system stops it; and a close fails on a handle that
// cannot be closed, which is what CloseHandle refuses on a local file.
#include "windows/win32.h"  // first: it keeps Win32 macros off the seam

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "file_services_contract.h"
#include "window_services_contract.h"
#include "windows/file_services.h"
#include "windows/wide_text.h"
#include "windows/window_services.h"

namespace {

constexpr wchar_t kWindowClass[] = L"ShellwatchContractWindow";

LRESULT CALLBACK OwnWindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == contract::kProbe) return contract::OwnAnswer(wParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class Win32Windows final : public contract::WindowSubject {
 public:
  Win32Windows() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &OwnWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass);  // fails harmlessly once it is registered
  }
  ~Win32Windows() override {
    for (HWND hwnd : windows_) DestroyWindow(hwnd);
  }

  platform::WindowServices& Services() override { return services_; }

  platform::Hwnd NewWindow() override {
    windows_.push_back(Create());
    return windows_backend::FromHwnd(windows_.back());
  }

  platform::Hwnd DestroyedWindow() override {
    const HWND hwnd = Create();
    DestroyWindow(hwnd);
    return windows_backend::FromHwnd(hwnd);
  }

  platform::LResult Send(platform::Hwnd hwnd, platform::Message message, platform::WParam wParam,
                         platform::LParam lParam) override {
    return SendMessageW(windows_backend::ToHwnd(hwnd), message, wParam, lParam);
  }

 private:
  static HWND Create() {
    const HWND hwnd = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 50, 50, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(hwnd, nullptr);
    return hwnd;
  }

  windows_backend::WindowServices services_;
  std::vector<HWND> windows_;
};

// Removes a folder of the test with the files and folders in it.
void RemoveFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveFolder(folder + L"\\" + name);
      } else {
        DeleteFileW((folder + L"\\" + name).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

bool IdentityOf(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(file, &info) != FALSE;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The handles of this process that name the file at path.
std::vector<HANDLE> HandlesOf(const std::wstring& path) {
  const HANDLE probe =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION file{};
  const bool known = probe != INVALID_HANDLE_VALUE && IdentityOf(probe, file);
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  std::vector<HANDLE> handles;
  // Handle values are multiples of four; a process of the test holds few.
  for (ULONG_PTR value = 4; known && value < 0x10000; value += 4) {
    BY_HANDLE_FILE_INFORMATION other{};
    const auto handle = reinterpret_cast<HANDLE>(value);
    if (IdentityOf(handle, other) && SameFile(file, other)) handles.push_back(handle);
  }
  return handles;
}

class Win32Files final : public contract::FileSubject {
 public:
  Win32Files() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    static int made = 0;
    folder_ = windows_backend::Narrow(temp) + "shellwatch-contract-" +
              std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
    CreateDirectoryW(windows_backend::Widen(folder_).c_str(), nullptr);
  }
  ~Win32Files() override {
    StopFailing();
    if (pointedDataHome_) {
      SetEnvironmentVariableW(L"LOCALAPPDATA", savedDataHome_
                                                   ? windows_backend::Widen(*savedDataHome_).c_str()
                                                   : nullptr);
    }
    RemoveFolder(windows_backend::Widen(folder_));
  }

  platform::FileServices& Files() override { return files_; }
  std::string Path(const std::string& name) override { return folder_ + "\\" + name; }

  std::string MakeFolder(const std::string& name) override {
    CreateDirectoryW(windows_backend::Widen(Path(name)).c_str(), nullptr);
    return Path(name);
  }

  std::string PathThatCannotBeOpened() override { return Path("missing\\day.log"); }

  std::optional<std::string> Bytes(const std::string& path) override {
    std::ifstream file(windows_backend::Widen(path).c_str(), std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  void Write(const std::string& path, const std::string& bytes) override {
    std::ofstream(windows_backend::Widen(path).c_str(), std::ios::binary | std::ios::trunc)
        << bytes;
  }

  // No folder closed by its ACL here: Wine does not enforce ACLs.
  std::vector<std::string> FoldersThatTakeNoFile() override {
    Write(Path("plain"), "");
    return {Path("missing"), Path("plain")};
  }

  void PointDataHomeAt(const std::string& base) override {
    if (!pointedDataHome_) {
      pointedDataHome_ = true;
      wchar_t was[MAX_PATH] = {};
      const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", was, MAX_PATH);
      if (length > 0 && length < MAX_PATH) savedDataHome_ = windows_backend::Narrow(was);
    }
    SetEnvironmentVariableW(L"LOCALAPPDATA", windows_backend::Widen(base).c_str());
  }

  contract::FailureSite SiteFor(contract::Step step, const std::string& name) override {
    if (step == contract::Step::kWrite &&
        GetEnvironmentVariableW(L"SHELLWATCH_FILE_SIZE_LIMIT", nullptr, 0) == 0) {
      return {{}, "no file size limit on this process: with-file-size-limit.sh sets one"};
    }
    return {Path(name), {}};
  }

  // The file size limit is there all along; a close fails on a handle protected
  // from closing, the output's own, found by the file it names.
  void StartFailing(contract::Step step, const std::string& path) override {
    if (step == contract::Step::kWrite) return;
    protected_ = HandlesOf(windows_backend::Widen(path));
    ASSERT_EQ(protected_.size(), 1u) << "the output's handle, and no other";
    for (HANDLE handle : protected_) {
      ASSERT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                                       HANDLE_FLAG_PROTECT_FROM_CLOSE));
    }
  }

  void StopFailing() override {
    for (HANDLE handle : protected_) {
      SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
      CloseHandle(handle);
    }
    protected_.clear();
  }

 private:
  windows_backend::FileServices files_;
  std::string folder_;
  std::vector<HANDLE> protected_;
  bool pointedDataHome_ = false;
  std::optional<std::string> savedDataHome_;  // LOCALAPPDATA before, when it was set
};

using contract::FileServicesContract;
using contract::WindowServicesContract;

INSTANTIATE_TEST_SUITE_P(Win32, WindowServicesContract,
                         ::testing::ValuesIn(contract::WindowCases([] {
                           return std::make_unique<Win32Windows>();
                         })),
                         contract::CaseName<contract::WindowCase>);

INSTANTIATE_TEST_SUITE_P(Win32, FileServicesContract, ::testing::ValuesIn(contract::FileCases([] {
                           return std::make_unique<Win32Files>();
                         })),
                         contract::CaseName<contract::FileCase>);

}  // namespace
