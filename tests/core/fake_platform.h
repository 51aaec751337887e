// A scripted platform for the core's tests: every call is recorded with its
// arguments, results are programmed, and any call can be made to fail.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace fake {

class Output;

struct MessageBoxCall {
  std::string text;
  std::string caption;
  std::uint32_t style = 0;
  friend bool operator==(const MessageBoxCall&, const MessageBoxCall&) = default;
};

class Platform final : public platform::WindowServices,
                       public platform::ShellServices,
                       public platform::FormRuntime,
                       public platform::FileServices,
                       public platform::ClockServices,
                       public platform::ProgramServices {
 public:
  Platform();
  ~Platform() override;

  // --- script and record --------------------------------------------------
  std::vector<std::string> calls;  // "Name(arg, arg)" in call order
  std::set<std::string> failing;   // names of calls that fail

  // Calls whose name starts with prefix, in order.
  std::vector<std::string> CallsNamed(const std::string& prefix) const;

  // Window table: each window's procedure and properties.
  static constexpr platform::ProcAddress kFormProc = 0xF0F0;  // the form's own procedure
  static constexpr platform::LResult kFormProcResult = 77;
  std::map<platform::Hwnd, platform::ProcAddress> procs;
  using Props = std::map<std::pair<platform::Hwnd, std::string>, std::uintptr_t>;
  Props props;
  std::vector<std::string> formProcMessages;  // what reached kFormProc
  std::vector<MessageBoxCall> boxes;
  // Runs while a message box is up, as a nested message loop would.
  std::function<void()> duringMessageBox;
  // Delivers a message as the platform does: through the window's current procedure.
  platform::LResult Deliver(platform::Hwnd hwnd, platform::Message message, platform::WParam wParam,
                            platform::LParam lParam);

  // Shell.
  std::int32_t specialFolderStatus = 0;
  platform::Pidl specialFolderPidl = 0xD000;
  struct Answer {
    std::uintptr_t result = 1;
    std::string text;
  };
  std::map<platform::Pidl, Answer> displayNames;
  std::map<platform::Pidl, Answer> paths;
  platform::NameNotation notation = platform::NameNotation::kAngleBrackets;  // Windows paths
  std::uint32_t registerResult = 0x51;
  std::int32_t deregisterResult = 1;
  std::vector<platform::ChangeNotifyEntry> registeredEntries;
  // The program GetChangeOrigin names for the notification at that wParam.
  std::map<platform::WParam, platform::ChangeOrigin> origins;

  // Form.
  platform::Hwnd hwnd = 0x1F0;
  platform::Size outer{5400, 14500};
  platform::Size client{5175, 13410};
  platform::Size screen{28800, 16200};
  platform::Rect workArea{0, 0, 28800, 16200};
  bool formDestroyed = false;  // DestroyWindow ran
  std::string text;
  // TextInBlocks hands the text over in blocks of about this many bytes, each cut
  // after a whole character.
  std::size_t blockBytes = 1 << 20;
  std::size_t caret = 0;
  int textUpdates = 0;  // SetText and AppendText calls
  int timerInterval = 1;
  bool timerEnabled = false;
  std::string programFolder = "C:\\Tools";
  char separator = '\\';
  // Each Now() takes the next time; the last one repeats.
  std::deque<platform::LocalTime> times{{2026, 12, 13, 9, 5, 7}};

  // Files, in memory: path -> bytes.
  std::map<std::string, std::string> files;
  std::string failureReason = "Access is denied.";
  // A failing DeleteFile gives its own reason, so a test can tell it from the one before.
  std::string deleteFailureReason =
      "The process cannot access the file because it is being used by another process.";
  int openOutputs = 0;
  // With "Write" failing, the writes of each output that land before one fails.
  int writesBeforeFailure = 0;
  // Folders where no file can be made; a file's path is not a folder either.
  std::set<std::string> readOnlyFolders;
  // The base of the user's data folders; UserDataFolder fails when a file is there.
  std::string dataHome = "C:\\Users\\me\\AppData\\Local";

  // --- WindowServices ------------------------------------------------------
  std::uintptr_t GetProp(platform::Hwnd hwnd, std::string_view name) override;
  bool SetProp(platform::Hwnd hwnd, std::string_view name, std::uintptr_t value) override;
  std::uintptr_t RemoveProp(platform::Hwnd hwnd, std::string_view name) override;
  platform::ProcAddress ProcAddressOf(platform::WindowProcedure procedure) override;
  platform::ProcAddress SetWindowProc(platform::Hwnd hwnd, platform::ProcAddress proc) override;
  platform::LResult CallWindowProc(platform::ProcAddress proc, platform::Hwnd hwnd,
                                   platform::Message message, platform::WParam wParam,
                                   platform::LParam lParam) override;
  bool FlashWindow(platform::Hwnd hwnd, std::int32_t invert) override;
  void MessageBox(std::string_view text, std::string_view caption, std::uint32_t style) override;

  // --- ShellServices -------------------------------------------------------
  platform::NameNotation Notation() const override { return notation; }
  std::int32_t GetSpecialFolderLocation(platform::Hwnd owner, std::int32_t folder,
                                        platform::Pidl& out) override;
  std::uintptr_t GetFileInfo(platform::Pidl pidl, std::uint32_t attributes,
                             platform::FileInfo& info, std::uint32_t flags) override;
  std::int32_t GetPathFromIDList(platform::Pidl pidl, std::string& path) override;
  std::uint32_t ChangeNotifyRegister(platform::Hwnd hwnd, std::int32_t sources, std::int32_t events,
                                     platform::Message message, std::int32_t count,
                                     const platform::ChangeNotifyEntry* entries) override;
  std::int32_t ChangeNotifyDeregister(std::uint32_t handle) override;
  void CoTaskMemFree(platform::Pidl pidl) override;
  void MoveMemory(void* destination, std::uintptr_t source, std::size_t length) override;
  bool GetChangeOrigin(platform::WParam notification, platform::ChangeOrigin& origin) override;

  // --- FormRuntime ---------------------------------------------------------
  platform::Hwnd WindowHandle() override;
  platform::Size OuterSize() override;
  platform::Size ClientSize() override;
  void Move(int left, int top) override;
  // Records the call and takes the new size at once, as a hidden window does.
  void SetOuterSize(int width, int height) override;
  platform::Size ScreenSize() override;
  platform::Rect WorkArea() override;
  // Records the call, then delivers WM_DESTROY and WM_NCDESTROY as a platform does.
  void DestroyWindow() override;
  std::string Text() override;
  void SetText(std::string_view text) override;
  void AppendText(std::string_view tail) override;
  std::size_t TextLength() override;
  void TextInBlocks(const std::function<bool(std::string_view block)>& take) override;
  void SetCaret(std::size_t position) override;
  bool PlaceTextBox(int left, int top, int width, int height) override;
  void SetTimerInterval(int milliseconds) override;
  void SetTimerEnabled(bool enabled) override;
  bool TimerEnabled() override;

  // --- ProgramServices -----------------------------------------------------
  std::string ProgramFolder() override;
  char PathSeparator() override;

  // --- ClockServices -------------------------------------------------------
  platform::LocalTime Now() override;
  std::string ShortDateText(const platform::LocalTime& time) override;
  std::string LongTimeText(const platform::LocalTime& time) override;

  // --- FileServices --------------------------------------------------------
  bool FileExists(const std::string& path) override;
  platform::FileStatus CreateTextFile(const std::string& path, bool overwrite,
                                      bool unicode) override;
  std::unique_ptr<platform::TextOutput> OpenAppend(const std::string& path,
                                                   platform::FileStatus& status) override;
  platform::FileStatus DeleteFile(const std::string& path) override;
  bool FolderWritable(const std::string& folder) override;
  platform::FileStatus UserDataFolder(std::string& folder) override;

 private:
  friend class Output;
  bool Fails(const std::string& name) const { return failing.count(name) != 0; }
  Props::iterator FindProp(platform::Hwnd window, std::string_view name);
  void Record(std::string call) { calls.push_back(std::move(call)); }
  std::vector<platform::WindowProcedure> coreProcs_;
  // Outputs may be opened on other threads: the files, their records and the
  // lock each output holds on its file from its opening to its close.
  std::mutex fileMutex_;
  std::condition_variable fileUnlocked_;
  std::set<std::string> lockedFiles_;
  platform::ScopedInstall install_;
};

// Text of a value in upper-case hexadecimal, as the call records show it.
std::string Hex(std::uintmax_t value);

}  // namespace fake
