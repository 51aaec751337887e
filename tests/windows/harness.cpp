/*
 * Gives the Windows tests their shared tools: a message pump that runs until a condition holds or
 * a deadline passes, UTF-8/UTF-16 conversion, window text reading, removal of a folder tree, and
 * the local time texts for each second between two moments. MessageBoxWatcher runs a background
 * thread that records every message box of this process and dismisses it; boxes_ and dismissed_
 * are shared with callers under mutex_. RunningForm starts the application with the process's
 * module, closes the form when it is destroyed, and pumps through the form's PreTranslateMessage.
 */
#include "harness.h"

#include <algorithm>
#include <stdexcept>

namespace wine_test {

// Empties the queue before each check of done, so a condition is judged after every message that
// has arrived; WM_QUIT is dropped so a posted quit cannot stop the pump, and a message
// pretranslate returns true for is neither translated nor dispatched.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline,
               const std::function<bool(MSG&)>& pretranslate) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      if (pretranslate && pretranslate(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    // At the deadline done is asked one last time, so a condition met by the final batch of
    // messages still counts.
    if (now >= until) return done();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    // Wakes for the next message, or after a short while for conditions that no
    // message announces.
    MsgWaitForMultipleObjects(
        0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 20)), QS_ALLINPUT);
  }
}

// Two passes: the first call measures the output in UTF-16 units, the second fills a string of
// exactly that size; empty input returns at once without calling the converter.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

std::string Utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

// The buffer holds one more unit for the terminator, then is cut to the count actually copied,
// which can be less than the reported length.
std::wstring WindowText(HWND hwnd) {
  if (hwnd == nullptr) return {};
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

// The thread starts in the initializer, so watching begins before the constructor returns.
MessageBoxWatcher::MessageBoxWatcher() : thread_([this] { Watch(); }) {}

// stop_ is set under the lock before the notify, so the watcher cannot check it and then miss the
// wake-up; join waits for a pass already under way.
MessageBoxWatcher::~MessageBoxWatcher() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopRequested_.notify_all();
  thread_.join();
}

// A copy is returned under the lock, so callers never see the vector while the watcher appends.
std::vector<MessageBoxWatcher::Box> MessageBoxWatcher::Boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

namespace {

struct Found {
  std::vector<HWND> boxes;
};

// Collects visible dialogs of this process's class #32770 that have no Edit child; always returns
// TRUE so enumeration covers every top-level window.
BOOL CALLBACK CollectBoxes(HWND hwnd, LPARAM lParam) {
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  wchar_t className[16] = {};
  GetClassNameW(hwnd, className, 16);
  if (process == GetCurrentProcessId() && std::wstring_view(className) == L"#32770" &&
      IsWindowVisible(hwnd) && FindWindowExW(hwnd, nullptr, L"Edit", nullptr) == nullptr) {
    reinterpret_cast<Found*>(lParam)->boxes.push_back(hwnd);
  }
  return TRUE;
}

// Counts visible buttons, notes whether any icon static holds an icon, and joins the text of every
// other static in enumeration order.
BOOL CALLBACK CollectBoxContents(HWND hwnd, LPARAM lParam) {
  auto& box = *reinterpret_cast<MessageBoxWatcher::Box*>(lParam);
  wchar_t className[16] = {};
  GetClassNameW(hwnd, className, 16);
  if (_wcsicmp(className, L"Button") == 0 && IsWindowVisible(hwnd)) ++box.buttons;
  if (_wcsicmp(className, L"Static") == 0) {
    if ((GetWindowLongW(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      box.hasIcon = box.hasIcon || SendMessageW(hwnd, STM_GETICON, 0, 0) != 0;
    } else {
      box.text += WindowText(hwnd);
    }
  }
  return TRUE;
}

}  // namespace

// The lock is released while windows are enumerated and read, so Boxes() and the destructor are
// never held up; dismissed_ makes each box recorded once even while it stays on screen after IDOK
// is posted.
void MessageBoxWatcher::Watch() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    Found found;
    EnumWindows(&CollectBoxes, reinterpret_cast<LPARAM>(&found));
    for (HWND box : found.boxes) {
      {
        std::lock_guard seen(mutex_);
        if (std::find(dismissed_.begin(), dismissed_.end(), box) != dismissed_.end()) continue;
      }
      Box record{WindowText(box), {}};
      record.owner = GetWindow(box, GW_OWNER);
      EnumChildWindows(box, &CollectBoxContents, reinterpret_cast<LPARAM>(&record));
      {
        std::lock_guard add(mutex_);
        boxes_.push_back(record);
        dismissed_.push_back(box);
      }
      // Posted rather than sent, so the watcher does not wait for the box's own thread to handle
      // it.
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    lock.lock();
    // Sleeps up to 10 ms between passes, waking at once when stop_ is set.
    stopRequested_.wait_for(lock, 10ms, [this] { return stop_; });
  }
}

// quitOnDestroy is forced off whatever the caller passed; a failed start throws with the error
// text.
RunningForm::RunningForm(windows_backend::Application::Options options)
    : application_(GetModuleHandleW(nullptr)) {
  options.quitOnDestroy = false;
  std::string error;
  if (!application_.Start(options, SW_SHOWNORMAL, error)) {
    throw std::runtime_error("the form did not start: " + error);
  }
}

RunningForm::~RunningForm() { Close(); }

bool RunningForm::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  return wine_test::PumpUntil(
      done, deadline, [this](MSG& message) { return Window().PreTranslateMessage(message); });
}

// WM_CLOSE is sent only while Handle() is non-null, so a Close followed by the destructor's Close
// sends nothing the second time.
void RunningForm::Close() {
  if (Handle() != nullptr) SendMessageW(Handle(), WM_CLOSE, 0, 0);
}

void RemoveTree(const std::wstring& folder) {
  // Only paths with a drive letter, a colon, a backslash and at least one more character are
  // touched; relative paths and a bare drive root return without deleting anything.
  const bool absolute = folder.size() > 3 && folder[1] == L':' && folder[2] == L'\\';
  if (!absolute) return;
  const std::wstring root = L"\\\\?\\" + folder;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(folder + L"\\" + name);
      } else {
        DeleteFileW((root + L"\\" + name).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // The folder is removed after its contents; failures anywhere are ignored.
  RemoveDirectoryW(root.c_str());
}

SYSTEMTIME LocalNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now;
}

std::vector<std::wstring> TimeTextsBetween(const SYSTEMTIME& first, const SYSTEMTIME& last) {
  std::vector<std::wstring> texts;
  FILETIME from{};
  FILETIME to{};
  SYSTEMTIME start = first;
  // The start is cut to a whole second and the end is kept exact, so 12:00:00.700 to 12:00:02.100
  // yields 12:00:00, 12:00:01 and 12:00:02, the last included.
  start.wMilliseconds = 0;
  SystemTimeToFileTime(&start, &from);
  SystemTimeToFileTime(&last, &to);
  ULARGE_INTEGER at{{from.dwLowDateTime, from.dwHighDateTime}};
  const ULARGE_INTEGER end{{to.dwLowDateTime, to.dwHighDateTime}};
  // FILETIME counts 100-ns units, so 10,000,000 is one second per step.
  for (; at.QuadPart <= end.QuadPart; at.QuadPart += 10'000'000ULL) {
    FILETIME moment{at.LowPart, at.HighPart};
    SYSTEMTIME st{};
    FileTimeToSystemTime(&moment, &st);
    wchar_t date[80] = {};
    wchar_t time[80] = {};
    GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 80, nullptr);
    GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, time, 80);
    const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
    // A moment at midnight is written as the short date alone; every other as date, space and time
    // in the user's locale.
    texts.push_back(midnight ? std::wstring(date) : std::wstring(date) + L" " + time);
  }
  return texts;
}

}  // namespace wine_test
