// What one entry costs the Windows log view's UI thread as the log grows, its
// paint included, beside a bare EDIT control. The program runs in this process
// as WinMain starts it; each entry is a shell notification sent to its window,
// so the hook, the form's composition (the shell naming real files), the append
// and the caret all run, and the view then paints (UpdateWindow). The bare
// control has the log view's style, font and size and is appended the same way
// (EM_SETSEL at the end, EM_REPLACESEL) with the same entries' text, then
// painted. At each size both hold the same text, filled at once (WM_SETTEXT) with
// entries the program made; the sides then take entries in turns of 5 for 4 s
// (at least 30 each): CPU of the thread per entry (GetThreadTimes, summed over
// the entries), and the wall time's median and 90th percentile. Last, what a
// find step through the whole log costs when it finds nothing.
//
//   win_log_view_bench.exe [entries ...]     default 1000 10000 50000
#include "windows/win32.h"  // first: the Windows headers as the back end has them

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "main_window/form1.h"
#include "platform/types.h"
#include "windows/application.h"
#include "windows/text_search.h"

namespace {

constexpr int kSampleEntries = 200;
constexpr double kSecondsPerSide = 2.0;
constexpr int kLeastEntries = 30;
constexpr int kTurn = 5;  // entries a side takes in a row

double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / frequency;
}

double ThreadCpu() {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto seconds = [](const FILETIME& t) {
    return static_cast<double>(ULARGE_INTEGER{{t.dwLowDateTime, t.dwHighDateTime}}.QuadPart) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

void Pump() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

std::size_t TextLength(HWND hwnd) { return static_cast<std::size_t>(GetWindowTextLengthW(hwnd)); }

std::wstring Text(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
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
};

// Creations, writes, renames and deletions in turn.
class Notifier {
 public:
  Notifier(HWND form, const Files& files) : form_(form), files_(files) {}

  void Send() {
    const std::size_t n = files_.pidls.size();
    const LONG codes[] = {SHCNE_CREATE, SHCNE_UPDATEITEM, SHCNE_RENAMEITEM, SHCNE_DELETE};
    const LONG code = codes[next_ % 4];
    std::uintptr_t items[2] = {reinterpret_cast<std::uintptr_t>(files_.pidls[next_ % n]), 0};
    if (code == SHCNE_RENAMEITEM) {
      items[1] = reinterpret_cast<std::uintptr_t>(files_.pidls[(next_ + 1) % n]);
    }
    ++next_;
    SendMessageW(form_, platform::kShellNotifyMessage, reinterpret_cast<WPARAM>(items), code);
  }

 private:
  HWND form_;
  const Files& files_;
  std::size_t next_ = 0;
};

LRESULT CALLBACK BareProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CTLCOLORSTATIC) {
    // As the log view's window does, so both paint the same page colour.
    SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A top-level window holding one EDIT as the log view is made, left of the form.
HWND CreateBareEdit(HWND logView, HWND& window) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &BareProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"ShellwatchBenchBareEdit";
  RegisterClassW(&windowClass);
  RECT view{};
  GetWindowRect(logView, &view);
  const int width = view.right - view.left;
  const int height = view.bottom - view.top;
  RECT outer{0, 0, width, height};
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
  window = CreateWindowExW(0, windowClass.lpszClassName, L"bare EDIT", WS_OVERLAPPEDWINDOW,
                           std::max(0L, view.left - (outer.right - outer.left) - 20), view.top,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                           windowClass.hInstance, nullptr);
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                      ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL;
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", style, 0, 0, width, height, window,
                              nullptr, windowClass.hInstance, nullptr);
  SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  SendMessageW(edit, WM_SETFONT, SendMessageW(logView, WM_GETFONT, 0, 0), FALSE);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  UpdateWindow(window);
  return edit;
}

// One side's appends at one size: wall time of each, and the thread's CPU.
class Side {
 public:
  explicit Side(HWND view) : view_(view) {}

  // Runs append `count` times, each painted at once.
  template <typename Append>
  void Run(int count, Append append) {
    for (int i = 0; i < count; ++i) {
      const double cpuBefore = ThreadCpu();
      const double before = Now();
      append();
      UpdateWindow(view_);
      walls_.push_back(Now() - before);
      cpu_ += ThreadCpu() - cpuBefore;
      // The flash timer's ticks and the display's own messages, outside the figures.
      Pump();
    }
  }

  int Entries() const { return static_cast<int>(walls_.size()); }
  double CpuPerEntry() const { return cpu_ / Entries(); }
  // "CPU ms (wall median, p90) xN"
  std::string Text() {
    std::sort(walls_.begin(), walls_.end());
    char text[64];
    std::snprintf(text, sizeof text, "%7.2f ms (%6.2f, %6.2f) x%d", CpuPerEntry() * 1e3,
                  walls_[walls_.size() / 2] * 1e3, walls_[walls_.size() * 9 / 10] * 1e3, Entries());
    return text;
  }

 private:
  HWND view_;
  std::vector<double> walls_;
  double cpu_ = 0;
};

// CPU of one find step through the whole text of the view that finds nothing:
// the control's text copied out, then searched as the Find dialog searches it.
double FindStepThroughEverything(HWND view, bool matchCase) {
  const double cpuBefore = ThreadCpu();
  constexpr int kSteps = 10;
  for (int i = 0; i < kSteps; ++i) {
    const std::wstring text = Text(view);
    const windows_backend::TextSearch search(L"nowhere-\u5728\u6B64.txt", matchCase);
    if (search.Next(text, 0)) std::fprintf(stderr, "found what is nowhere\n");
  }
  return (ThreadCpu() - cpuBefore) / kSteps;
}

void Fill(HWND edit, const std::wstring& text) {
  SetWindowTextW(edit, text.c_str());
  const auto end = static_cast<WPARAM>(text.size());
  SendMessageW(edit, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  UpdateWindow(edit);
  Pump();
}

// The entries of a text the program made: each ends with its time line.
std::vector<std::wstring> SplitEntries(const std::wstring& text) {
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

std::string Grouped(long value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::wcstol(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1000, 10000, 50000};

  using GetVersionFn = const char*(CDECL*)();
  const auto wineVersion = reinterpret_cast<GetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  windows_backend::Application application(GetModuleHandleW(nullptr));
  windows_backend::Application::Options options;
  options.quitOnDestroy = false;
  std::string error;
  if (!application.Start(options, SW_SHOWNOACTIVATE, error)) {
    std::fprintf(stderr, "the window could not be made: %s\n", error.c_str());
    return 1;
  }
  const HWND form = application.Window().Handle();
  const HWND view = application.Window().LogView();
  const bool x11 = GetModuleHandleW(L"winex11.drv") != nullptr;
  std::printf("on %s%s, display: %s\n", wineVersion ? "Wine " : "Windows",
              wineVersion ? wineVersion() : "", x11 ? "X11" : "other (paints may go nowhere)");

  Files files;
  if (files.pidls.empty()) {
    std::fprintf(stderr, "no files to name in %ls\n", files.folder.c_str());
    return 1;
  }
  Notifier notifier(form, files);
  const std::wstring banner = Text(view);
  for (int i = 0; i < kSampleEntries; ++i) notifier.Send();
  const std::wstring sampleText = Text(view).substr(banner.size());
  const std::vector<std::wstring> sample = SplitEntries(sampleText);
  if (sample.size() != kSampleEntries) {
    std::fprintf(stderr, "the program made %zu entries of %d\n", sample.size(), kSampleEntries);
    return 1;
  }
  std::size_t chars = 0;
  for (const std::wstring& entry : sample) chars += entry.size();
  std::printf(
      "entry: %.0f UTF-16 units on average, 5 or 8 lines; the sides append %d entries in turn "
      "for %.0f s (at least %d entries each), painting each\n",
      static_cast<double>(chars) / sample.size(), kTurn, 2 * kSecondsPerSide, kLeastEntries);

  HWND bareWindow = nullptr;
  const HWND bare = CreateBareEdit(view, bareWindow);
  std::printf("%10s | %-36s | %-36s | %s\n", "entries", "shellwatch: CPU (wall median, p90)",
              "bare EDIT: CPU (wall median, p90)", "CPU ratio");
  struct FindStep {
    long entries;
    double folding;
    double matching;
    std::size_t units;
  };
  std::vector<FindStep> finds;
  for (const long size : sizes) {
    std::wstring fill = banner;
    fill.reserve(banner.size() + static_cast<std::size_t>(size) * (chars / kSampleEntries + 1));
    for (long i = 0; i < size; ++i) fill += sample[static_cast<std::size_t>(i) % sample.size()];
    Fill(view, fill);
    Fill(bare, fill);
    // The sides take turns, a few entries at a time, so the machine's other
    // work falls on both alike.
    Side ours(view);
    Side theirs(bare);
    std::size_t next = 0;
    const double until = Now() + 2 * kSecondsPerSide;
    while (Now() < until || ours.Entries() < kLeastEntries || theirs.Entries() < kLeastEntries) {
      ours.Run(kTurn, [&] { notifier.Send(); });
      theirs.Run(kTurn, [&] {
        const std::wstring& entry = sample[next++ % sample.size()];
        const auto end = static_cast<WPARAM>(GetWindowTextLengthW(bare));
        SendMessageW(bare, EM_SETSEL, end, static_cast<LPARAM>(end));
        SendMessageW(bare, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(entry.c_str()));
      });
    }
    const double ratio = ours.CpuPerEntry() / theirs.CpuPerEntry();
    std::printf("%10s | %-36s | %-36s | %.2f\n", Grouped(size).c_str(), ours.Text().c_str(),
                theirs.Text().c_str(), ratio);
    finds.push_back({size, FindStepThroughEverything(view, false),
                     FindStepThroughEverything(view, true), TextLength(view)});
    std::fflush(stdout);
  }
  std::printf(
      "a find step through the whole log that finds nothing (CPU; the text copied "
      "out of the control and searched):\n");
  for (const FindStep& step : finds) {
    std::printf("%10s entries (%.1f M UTF-16 units): folding case %.1f ms, matching case %.1f ms\n",
                Grouped(step.entries).c_str(), step.units / 1e6, step.folding * 1e3,
                step.matching * 1e3);
  }
  DestroyWindow(bareWindow);
  // Closed as the user closes it, so the form unloads and lets go of its hook.
  SendMessageW(form, WM_CLOSE, 0, 0);
  return 0;
}
