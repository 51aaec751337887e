#include "windows/file_services.h"

#include <cwchar>
#include <string>
#include <utility>

#include "windows/wide_text.h"

namespace windows_backend {
namespace {

platform::FileStatus LastErrorStatus() {
  return platform::FileStatus::Failure(SystemMessage(GetLastError()));
}

// Owns one file handle; closes it when it goes.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    if (!valid()) return true;
    const BOOL ok = CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    return ok != FALSE;
  }

 private:
  HANDLE handle_;
};

bool WriteAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (WriteFile(file, data, chunk, &written, nullptr) == FALSE) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// Which file a handle names: its volume and its index there.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

bool IdentityOf(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) == FALSE) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

void CutBack(HANDLE file, LARGE_INTEGER length) {
  if (SetFilePointerEx(file, length, nullptr, FILE_BEGIN) != FALSE) SetEndOfFile(file);
}

// The whole of a file, for its exclusive lock.
constexpr DWORD kAllOfIt = MAXDWORD;

// A file open for appending, locked (LockFileEx, the whole file) from its opening
// to its close. It remembers the length the file had when the lock was taken, so
// a failed write or close can cut the file back and leave no partial copy.
class AppendOutput final : public platform::TextOutput {
 public:
  AppendOutput(HANDLE file, std::wstring path, LARGE_INTEGER lengthAtOpen, FileIdentity identity)
      : file_(file), path_(std::move(path)), lengthAtOpen_(lengthAtOpen), identity_(identity) {}
  ~AppendOutput() override { Close(); }

  platform::FileStatus WriteLine(std::string_view text) override {
    return WriteAnsi(ToAnsi(Widen(text)) + "\r\n");
  }

  platform::FileStatus Write(std::string_view text) override {
    return WriteAnsi(ToAnsi(Widen(text)));
  }

  platform::FileStatus Close() override {
    if (!file_.valid()) return failure_;
    // Flushing first lets a late failure (a full disk, a lost share) be seen while
    // the handle can still cut the file back.
    if (FlushFileBuffers(file_.get()) == FALSE) return FailAndCutBack();
    // The close lets the lock go with the handle; a close that fails keeps it
    // until the file is cut back.
    const HANDLE handle = file_.get();
    if (file_.Close()) return platform::FileStatus::Success();
    failure_ = LastErrorStatus();
    CutBackAfterFailedClose(handle);
    return failure_;
  }

 private:
  platform::FileStatus WriteAnsi(const std::string& line) {
    if (!failure_.ok) return failure_;
    if (!file_.valid()) return platform::FileStatus::Failure(SystemMessage(ERROR_INVALID_HANDLE));
    LARGE_INTEGER zero{};
    if (SetFilePointerEx(file_.get(), zero, nullptr, FILE_END) == FALSE ||
        !WriteAll(file_.get(), line.data(), line.size())) {
      return FailAndCutBack();
    }
    return platform::FileStatus::Success();
  }

  platform::FileStatus FailAndCutBack() {
    failure_ = LastErrorStatus();
    CutBack(file_.get(), lengthAtOpen_);
    file_.Close();
    return failure_;
  }

  // A close that failed may or may not have let the handle go (one that cannot be
  // closed stays open). While it still names this file the file is cut back
  // through it, still locked, and then unlocked; otherwise the lock went with the
  // handle, and the file is cut back through the file opened again by its path.
  void CutBackAfterFailedClose(HANDLE handle) {
    FileIdentity named;
    if (IdentityOf(handle, named) && named == identity_) {
      CutBack(handle, lengthAtOpen_);
      OVERLAPPED whole{};
      UnlockFileEx(handle, 0, kAllOfIt, kAllOfIt, &whole);
      return;
    }
    FileHandle again(CreateFileW(path_.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (again.valid()) CutBack(again.get(), lengthAtOpen_);
  }

  FileHandle file_;
  std::wstring path_;
  LARGE_INTEGER lengthAtOpen_;
  FileIdentity identity_;
  // The first failure; the file is cut back and let go once it is set.
  platform::FileStatus failure_;
};

}  // namespace

std::wstring FilePath(const std::string& path) {
  std::wstring wide = Widen(path);
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return wide;
}

bool FileServices::FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(FilePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

platform::FileStatus FileServices::CreateTextFile(const std::string& path, bool overwrite,
                                                  bool unicode) {
  FileHandle file(CreateFileW(FilePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              overwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file.valid()) return LastErrorStatus();
  if (unicode) {
    // A Unicode text file starts with the UTF-16 little-endian byte-order mark.
    static constexpr char kByteOrderMark[] = {'\xFF', '\xFE'};
    if (!WriteAll(file.get(), kByteOrderMark, sizeof kByteOrderMark)) return LastErrorStatus();
  }
  if (!file.Close()) return LastErrorStatus();
  return platform::FileStatus::Success();
}

std::unique_ptr<platform::TextOutput> FileServices::OpenAppend(const std::string& path,
                                                               platform::FileStatus& status) {
  const std::wstring wide = FilePath(path);
  // Shared for writing, so that another program's export opens it too and waits
  // for the lock instead of failing; the lock keeps the copies apart.
  FileHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // The length to cut back to is the one under the lock: another program's copy
  // written meanwhile stays whole.
  OVERLAPPED whole{};
  LARGE_INTEGER length{};
  FileIdentity identity;
  const auto lock = [&] {
    if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, kAllOfIt, kAllOfIt, &whole) != FALSE) {
      return true;
    }
    // A share without locks still takes the copy, as it did before copies were locked.
    const DWORD error = GetLastError();
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
  };
  if (!file.valid() || !lock() || GetFileSizeEx(file.get(), &length) == FALSE ||
      !IdentityOf(file.get(), identity)) {
    status = LastErrorStatus();
    return nullptr;
  }
  status = platform::FileStatus::Success();
  return std::make_unique<AppendOutput>(file.Release(), wide, length, identity);
}

platform::FileStatus FileServices::DeleteFile(const std::string& path) {
  if (DeleteFileW(FilePath(path).c_str()) == FALSE) return LastErrorStatus();
  return platform::FileStatus::Success();
}

bool FileServices::FolderWritable(const std::string& folder) {
  const DWORD attributes = GetFileAttributesW(FilePath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  const std::wstring path =
      FilePath(folder + "\\.shellwatch-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount64()) + ".tmp");
  // Made and removed again; a hidden name in case the removal fails.
  FileHandle probe(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!probe.valid()) return false;
  probe.Close();
  DeleteFileW(path.c_str());
  return true;
}

platform::FileStatus FileServices::UserDataFolder(std::string& folder) {
  std::wstring base(MAX_PATH, L'\0');
  DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    const HRESULT found =
        SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base.data());
    if (FAILED(found)) return platform::FileStatus::Failure(SystemMessage(HRESULT_CODE(found)));
    length = static_cast<DWORD>(wcslen(base.c_str()));
  }
  base.resize(length);
  const std::string made = Narrow(base) + "\\shellwatch";
  if (CreateDirectoryW(FilePath(made).c_str(), nullptr) == FALSE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(FilePath(made).c_str());
    const bool isFolder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (error != ERROR_ALREADY_EXISTS || !isFolder) {
      return platform::FileStatus::Failure(
          SystemMessage(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error));
    }
  }
  folder = made;
  return platform::FileStatus::Success();
}

}  // namespace windows_backend
