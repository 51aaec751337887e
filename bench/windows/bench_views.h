// The sides win_log_view_bench compares, and what measuring them needs: the
// program's log view fed shell notifications, the EDIT with gathered appends it
// had before, and a bare EDIT appended an entry at a time.
#pragma once

#include "windows/win32.h"  // first: the Windows headers as the back end has them


#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "gathered_edit.h"
#include "platform/types.h"
#include "windows/form_window.h"
#include "windows/log_view/log_view.h"
#include "windows/wide_text.h"

namespace bench {

inline double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / frequency;
}

inline double ThreadCpu() {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto seconds = [](const FILETIME& t) {
    return static_cast<double>(ULARGE_INTEGER{{t.dwLowDateTime, t.dwHighDateTime}}.QuadPart) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// Dispatches until nothing is left: no message, no paint due.
inline void PumpUntilIdle() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Bytes the process's heaps hold in use.
inline double HeapBytesInUse() {
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  double bytes = 0;
  for (HANDLE heap : heaps) {
    if (HeapLock(heap) == FALSE) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry) != FALSE) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) bytes += entry.cbData;
    }
    HeapUnlock(heap);
  }
  return bytes;
}

inline std::string Grouped(long value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

inline void PrintPlatform() {
  using GetVersionFn = const char*(CDECL*)();
  const auto wineVersion = reinterpret_cast<GetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  const bool x11 = GetModuleHandleW(L"winex11.drv") != nullptr;
  std::printf("on %s%s, display: %s\n", wineVersion ? "Wine " : "Windows",
              wineVersion ? wineVersion() : "", x11 ? "X11" : "other (paints may go nowhere)");
}

// Files the entries name: long paths, Chinese and Latin names.
struct Files {
  std::wstring folder;
  std::vector<LPITEMIDLIST> pidls;

  Files() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder = std::wstring(temp) + L"shellwatch-bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\项目资料 2024 年度";
    CreateDirectoryW(folder.c_str(), nullptr);
    const wchar_t* patterns[] = {L"年度报告-第%d版.docx", L"Résumé %d (final).txt",
                                 L"meeting-notes-%d.md", L"照片_旅行_%d.jpg"};
    for (int i = 0; i < 64; ++i) {
      wchar_t name[64] = {};
      std::swprintf(name, 64, patterns[i % 4], i);
      const std::wstring path = folder + L"\\" + name;
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      LPITEMIDLIST pidl = nullptr;
      if (SUCCEEDED(SHParseDisplayName(path.c_str(), nullptr, &pidl, 0, nullptr))) {
        pidls.push_back(pidl);
      }
    }
  }
  ~Files() {
    for (LPITEMIDLIST pidl : pidls) CoTaskMemFree(pidl);
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
};

// One way of keeping the log view, measured the same way as the others.
class View {
 public:
  virtual ~View() = default;
  virtual const char* Name() const = 0;
  virtual HWND Handle() const = 0;  // the text control
  virtual HWND TopWindow() const = 0;
  // Whether entries arriving together go in together (else one at a time).
  virtual bool Gathers() const = 0;
  // The whole text at once, the caret at its end.
  virtual void Fill(const std::wstring& text) {
    SetWindowTextW(Handle(), text.c_str());
    SendMessageW(Handle(), EM_SETSEL, INT_MAX, INT_MAX);
    SendMessageW(Handle(), EM_SCROLLCARET, 0, 0);
  }
  // count entries arriving at once.
  virtual void Append(int count) = 0;
};

// The program: creations, writes, renames and deletions in turn, as the shell
// posts them to its window.
class ProgramView : public View {
 public:
  ProgramView(windows_backend::FormWindow& window, const Files& files) : window_(window) {
    const std::size_t n = files.pidls.size();
    const LONG codes[] = {SHCNE_CREATE, SHCNE_UPDATEITEM, SHCNE_RENAMEITEM, SHCNE_DELETE};
    for (std::size_t i = 0; i < n; ++i) {
      codes_.push_back(codes[i % 4]);
      items_.push_back({reinterpret_cast<std::uintptr_t>(files.pidls[i]),
                        codes_.back() == SHCNE_RENAMEITEM
                            ? reinterpret_cast<std::uintptr_t>(files.pidls[(i + 1) % n])
                            : 0});
    }
  }
  const char* Name() const override { return "shellwatch"; }
  HWND Handle() const override { return window_.LogView(); }
  HWND TopWindow() const override { return window_.Handle(); }
  bool Gathers() const override { return true; }
  void Append(int count) override {
    if (count == 1) {
      Post(1);
      return;
    }
    // The shell posts a burst from a process of its own, while the window's
    // thread goes on: posted from this thread, which is the window's, the posting
    // alone would hold the window for as long as it takes.
    std::atomic<bool> posted{false};
    std::thread poster([this, count, &posted] {
      Post(count);
      posted = true;
    });
    while (!posted) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      PumpUntilIdle();
    }
    poster.join();
  }
  // Entries the program makes, cut from its view's text after the banner.
  std::vector<std::wstring> MakeEntries(int count, std::size_t banner) {
    Append(count);
    PumpUntilIdle();
    const std::wstring text = windows_backend::WindowTextOf(Handle()).substr(banner);
    std::vector<std::wstring> entries;
    const std::wstring timeLine = L"操作时间:";
    std::size_t from = 0;
    for (std::size_t at = text.find(timeLine); at != std::wstring::npos;
         at = text.find(timeLine, at + 1)) {
      const std::size_t end = text.find(L"\r\n", at) + 2;
      entries.push_back(text.substr(from, end - from));
      from = end;
    }
    return entries;
  }

 private:
  void Post(int count) {
    for (int i = 0; i < count; ++i, ++next_) {
      const std::size_t at = next_ % items_.size();
      PostMessageW(window_.Handle(), platform::kShellNotifyMessage,
                   reinterpret_cast<WPARAM>(items_[at].data()), codes_[at]);
    }
  }

  windows_backend::FormWindow& window_;
  std::vector<LONG> codes_;
  std::vector<std::array<std::uintptr_t, 2>> items_;
  std::size_t next_ = 0;
};

// A top-level window left of the form, its client area the log view's size,
// painting the page colour as the form did for its read-only EDIT.
inline LRESULT CALLBACK SideProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CTLCOLORSTATIC) {
    // As the log view's window does, so both paint the same page colour.
    SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}
inline HWND MakeSideWindow(HWND logView) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &SideProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"ShellwatchBenchSide";
  RegisterClassW(&windowClass);
  RECT view{};
  GetWindowRect(logView, &view);
  RECT outer{0, 0, view.right - view.left, view.bottom - view.top};
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
  return CreateWindowExW(0, windowClass.lpszClassName, L"side", WS_OVERLAPPEDWINDOW,
                         std::max(0L, view.left - (outer.right - outer.left) - 20), view.top,
                         outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                         windowClass.hInstance, nullptr);
}


// A bare control, appended an entry at a time with the caret moved to the end
// after each, as the log view was; in a top-level window left of the form.
class EachAppendView : public View {
 public:
  EachAppendView(HWND logView, const std::vector<std::wstring>& sample)
      : sample_(sample) {
    window_ = MakeSideWindow(logView);
    RECT view{};
    GetWindowRect(logView, &view);
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                        ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL;
    control_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", style, 0, 0,
                               view.right - view.left, view.bottom - view.top, window_, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control_, EM_SETLIMITTEXT, 0, 0);
    SendMessageW(control_, WM_SETFONT, SendMessageW(logView, WM_GETFONT, 0, 0), FALSE);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
  }
  ~EachAppendView() override { DestroyWindow(window_); }
  const char* Name() const override { return "EDIT, each"; }
  HWND Handle() const override { return control_; }
  HWND TopWindow() const override { return window_; }
  bool Gathers() const override { return false; }
  void Append(int count) override {
    for (int i = 0; i < count; ++i) {
      // A position past the end is the end.
      SendMessageW(control_, EM_SETSEL, INT_MAX, INT_MAX);
      SendMessageW(control_, EM_REPLACESEL, FALSE,
                   reinterpret_cast<LPARAM>(sample_[next_++ % sample_.size()].c_str()));
      SendMessageW(control_, EM_SCROLLCARET, 0, 0);
      // Messages sent from other threads are answered between entries, as the
      // program's loop answered them between notifications.
      MSG message{};
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }

 private:
  const std::vector<std::wstring>& sample_;
  HWND window_ = nullptr;
  HWND control_ = nullptr;
  std::size_t next_ = 0;
};

// A view the program has had, on its own in a side window and fed the same
// entries' text as the bare EDIT: each entry appended and the caret put at the
// end, as the form does. Control is the view's class: the owner-drawn LogView
// or (a), the EDIT whose entries wait for its next paint (gathered_edit.h).
template <typename Control>
class SideView : public View {
 public:
  SideView(const char* name, HWND logView, const std::vector<std::wstring>& sample)
      : name_(name), sample_(sample) {
    window_ = MakeSideWindow(logView);
    RECT view{};
    GetClientRect(window_, &view);
    control_.Create(window_, GetModuleHandleW(nullptr), 1, view);
    SendMessageW(control_.Handle(), WM_SETFONT, SendMessageW(logView, WM_GETFONT, 0, 0), FALSE);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
  }
  ~SideView() override { DestroyWindow(window_); }
  const char* Name() const override { return name_; }
  HWND Handle() const override { return control_.Handle(); }
  HWND TopWindow() const override { return window_; }
  bool Gathers() const override { return true; }
  void Fill(const std::wstring& text) override {
    control_.SetText(text);
    control_.SetCaret(control_.Length());
  }
  void Append(int count) override {
    for (int i = 0; i < count; ++i) {
      control_.Append(sample_[next_++ % sample_.size()]);
      control_.SetCaret(control_.Length());
      MSG message{};
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }

 private:
  const char* name_;
  const std::vector<std::wstring>& sample_;
  HWND window_ = nullptr;
  Control control_;
  std::size_t next_ = 0;
};

}  // namespace bench
