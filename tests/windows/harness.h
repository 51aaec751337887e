// What the end-to-end tests share: the program started in the test process, a
// message pump that waits on a condition with a deadline, and a watcher that
// dismisses the program's message boxes and keeps what they said.
#pragma once

#include "windows/win32.h"  // first: it keeps Win32 macros off the seam

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "forwarding_window_services.h"
#include "windows/application.h"

namespace wine_test {

using namespace std::chrono_literals;

// Dispatches this thread's messages until done() holds or the deadline passes;
// gives done()'s last answer. A message that pretranslate takes is not dispatched,
// as in the program's own loop.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s,
               const std::function<bool(MSG&)>& pretranslate = {});

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);

// The whole text of a window (the log view, a caption).
std::wstring WindowText(HWND hwnd);

// Dismisses every message box this process shows, from a thread of its own, and
// keeps the caption and text of each. Dialogs with a field to type in (the Find
// dialog) are no message boxes and are left alone.
class MessageBoxWatcher {
 public:
  struct Box {
    std::wstring caption;
    std::wstring text;
    int buttons = 0;       // push buttons on the box
    bool hasIcon = false;  // an icon beside the text
    HWND owner = nullptr;  // the window the box was shown over
  };

  MessageBoxWatcher();
  ~MessageBoxWatcher();
  MessageBoxWatcher(const MessageBoxWatcher&) = delete;
  MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

  std::vector<Box> Boxes() const;

 private:
  void Watch();

  mutable std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stop_ = false;
  std::vector<Box> boxes_;
  std::vector<HWND> dismissed_;
  std::thread thread_;
};

// user32's window services, each call passed through; a test overrides the calls
// it watches and installs the object with Application::Options::windowServices.
class ForwardingWindowServices : public contract::ForwardingWindowServices {
 public:
  ForwardingWindowServices() : contract::ForwardingWindowServices(real_) {}

 private:
  // Bound before it is built; no call reaches it until the object is whole.
  windows_backend::WindowServices real_;
};

// The program as WinMain starts it, running in the test process: services
// installed, Form1 loaded, the window shown. Closing it runs Unload.
class RunningForm {
 public:
  explicit RunningForm(windows_backend::Application::Options options = {});
  ~RunningForm();
  RunningForm(const RunningForm&) = delete;
  RunningForm& operator=(const RunningForm&) = delete;

  HWND Handle() { return application_.Window().Handle(); }
  HWND LogView() { return application_.Window().LogView(); }
  // PumpUntil with the program's own loop's steps before each dispatch.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s);
  windows_backend::FormWindow& Window() { return application_.Window(); }
  std::wstring LogText() { return WindowText(LogView()); }
  // Sends WM_CLOSE, as the close button does.
  void Close();

 private:
  windows_backend::Application application_;
};

// Deletes a folder the test made and everything in it. Only absolute paths are
// taken: Wine's SHFileOperation mistakes paths longer than MAX_PATH and can delete
// from the working folder instead.
void RemoveTree(const std::wstring& folder);

// The local time texts the program can have written between two moments: the
// short date, a space and the long time, or the date alone at midnight.
std::vector<std::wstring> TimeTextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last);
SYSTEMTIME LocalNow();

}  // namespace wine_test
