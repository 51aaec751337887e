/*
 * Builds the program's main window: it registers the class, then creates the window with its menu,
 * the log view child and the find keys, sizing everything from the form's twip design at the
 * current DPI. Messages go first to the attached form and then to the window's own handling of
 * find, focus, size limits and commands. The object pointer lives in the window's user data from
 * WM_NCCREATE to WM_NCDESTROY. Create must come before Load and Show, which replay the WM_CREATE
 * and WM_SIZE the form missed because it was attached after the window was made. Sizes cross the
 * interface in twips and are converted through Dpi.
 */
#include "windows/form_window.h"

#include <algorithm>

#include "windows/resource.h"
#include "windows/wide_text.h"

namespace windows_backend {
namespace {

constexpr wchar_t kClassName[] = L"ShellwatchForm1";
// The same style and extended style serve both window creation and AdjustOuterRect, so the
// computed frame matches the real one.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_APPWINDOW;
constexpr int kLogViewId = 1;
// The window's own keys, sent as accelerator commands; the form's steps leave
// accelerators to the window.
constexpr WORD kFindCommand = 0x201;
constexpr WORD kFindNextCommand = 0x202;
constexpr WORD kFindPreviousCommand = 0x203;

// The core names the window messages by their Win32 numbers.
static_assert(platform::kWmCreate == WM_CREATE && platform::kWmDestroy == WM_DESTROY &&
              platform::kWmSize == WM_SIZE && platform::kWmClose == WM_CLOSE &&
              platform::kWmQueryEndSession == WM_QUERYENDSESSION &&
              platform::kWmEndSession == WM_ENDSESSION && platform::kWmNcDestroy == WM_NCDESTROY &&
              platform::kWmCommand == WM_COMMAND && platform::kWmTimer == WM_TIMER &&
              platform::kShellNotifyMessage == WM_USER + 1);

// GetDpiForWindow and AdjustWindowRectExForDpi exist from Windows 10 on; looked
// up at run time so the program still starts on older systems.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// Returns null when user32 is not loaded or lacks the export; the cast goes through void* to turn
// the looked-up address into a function pointer.
template <typename Function>
Function User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

// Falls back to USER_DEFAULT_SCREEN_DPI when no screen DC is available or it reports no positive
// value.
UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// TRUE counts one menu bar line in the frame; the function is looked up once and reused.
void AdjustOuterRect(RECT& rect, UINT dpi) {
  static const auto adjustForDpi = User32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  if (adjustForDpi != nullptr) {
    adjustForDpi(&rect, kStyle, TRUE, kExStyle, dpi);
  } else {
    AdjustWindowRectEx(&rect, kStyle, TRUE, kExStyle);
  }
}

// A class that is already registered counts as success, so a second window can be created.
bool RegisterFormClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  // LR_SHARED icons belong to the system and are not destroyed here.
  windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(SHELLWATCH_ICON),
                                                    IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                    GetSystemMetrics(SM_CYICON), LR_SHARED));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(SHELLWATCH_ICON),
                                                      IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // System colour brushes are given as the colour index plus one.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kClassName;
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The menu bar: tosave ("保存输出") with its one item save ("保存").
HMENU CreateMainMenu() {
  HMENU bar = CreateMenu();
  HMENU tosave = CreatePopupMenu();
  // If either menu fails, whatever was made is destroyed and the caller gets null.
  if (bar == nullptr || tosave == nullptr) {
    if (bar != nullptr) DestroyMenu(bar);
    if (tosave != nullptr) DestroyMenu(tosave);
    return nullptr;
  }
  AppendMenuW(tosave, MF_STRING, form_design::kSaveCommand, Widen(form_texts::kMenuSave).c_str());
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tosave),
              Widen(form_texts::kMenuSaveOutput).c_str());
  return bar;
}

// Maps Ctrl+F, F3 and Shift+F3 to the three find commands that OnCommand handles.
HACCEL CreateFindKeys() {
  ACCEL keys[] = {
      {FVIRTKEY | FCONTROL, 'F', kFindCommand},
      {FVIRTKEY, VK_F3, kFindNextCommand},
      {FVIRTKEY | FSHIFT, VK_F3, kFindPreviousCommand},
  };
  return CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));
}

}  // namespace

FormWindow::FormWindow(HINSTANCE instance) : instance_(instance) {}

FormWindow::~FormWindow() { DestroyWindow(); }

// The order matters: WindowProc sets hwnd_ while CreateWindowExW runs, and CreateLogView,
// find_.Attach and FitClientArea all depend on it.
bool FormWindow::Create(std::string& error) {
  if (!RegisterFormClass(instance_, &FormWindow::WindowProc)) {
    error = SystemMessage(GetLastError());
    return false;
  }
  // The window does not exist yet, so the system DPI sizes it.
  const UINT dpi = SystemDpi();
  RECT outer{0, 0, form_design::PixelsFromTwips(form_design::kClientWidth, dpi),
             form_design::PixelsFromTwips(form_design::kClientHeight, dpi)};
  AdjustOuterRect(outer, dpi);
  HMENU menu = CreateMainMenu();
  if (menu == nullptr) {
    error = SystemMessage(GetLastError());
    return false;
  }
  // Passing this as the creation parameter lets WindowProc attach the object at WM_NCCREATE.
  const HWND hwnd = CreateWindowExW(
      kExStyle, kClassName, Widen(form_texts::kCaption).c_str(), kStyle,
      form_design::PixelsFromTwips(form_design::kWindowLeft, dpi),
      form_design::PixelsFromTwips(form_design::kWindowTop, dpi), outer.right - outer.left,
      outer.bottom - outer.top, nullptr, menu, instance_, this);
  if (hwnd == nullptr) {
    error = SystemMessage(GetLastError());
    // The menu was never attached to a window, so it is destroyed here.
    DestroyMenu(menu);
    return false;
  }
  if (!CreateLogView(error)) {
    // Destroying the window also destroys the menu that was attached to it.
    DestroyWindow();
    return false;
  }
  accelerators_.reset(CreateFindKeys());
  find_.Attach(hwnd_, logView_.Handle());
  FitClientArea();
  return true;
}

bool FormWindow::CreateLogView(std::string& error) {
  // hwnd_ exists now, so ToPixels uses the window's own DPI.
  const RECT place{ToPixels(form_design::kText1Left), ToPixels(form_design::kText1Top),
                   ToPixels(form_design::kText1Left + form_design::kText1Width),
                   ToPixels(form_design::kText1Top + form_design::kText1Height)};
  if (!logView_.Create(hwnd_, instance_, kLogViewId, place)) {
    error = SystemMessage(GetLastError());
    return false;
  }
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // If the metrics cannot be read, the control keeps its default font.
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE) {
    font_.reset(CreateFontIndirectW(&metrics.lfMessageFont));
    if (font_) {
      SendMessageW(logView_.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    }
  }
  return true;
}

void FormWindow::FitClientArea() {
  // The frame computed beforehand can be off, for example when the menu bar wraps;
  // measure the client area and correct the outer size until it is as designed.
  const int wantWidth = ToPixels(form_design::kClientWidth);
  const int wantHeight = ToPixels(form_design::kClientHeight);
  // At most three corrections. For example, with a wanted width of 600 and a client width of 590,
  // dx is 10 and the outer width grows by 10.
  for (int attempt = 0; attempt < 3; ++attempt) {
    RECT client{};
    RECT outer{};
    if (GetClientRect(hwnd_, &client) == FALSE || GetWindowRect(hwnd_, &outer) == FALSE) return;
    const int dx = wantWidth - (client.right - client.left);
    const int dy = wantHeight - (client.bottom - client.top);
    if (dx == 0 && dy == 0) return;
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left + dx, outer.bottom - outer.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void FormWindow::Load() {
  // Windows sent the real WM_CREATE while the window was made, before the form
  // was attached; the form's Load runs from this one.
  if (hwnd_ != nullptr) SendMessageW(hwnd_, WM_CREATE, 0, 0);
}

void FormWindow::Show(int showCommand) {
  if (hwnd_ == nullptr) return;
  // resizes_ counts every WM_SIZE seen by OnMessage, so a change shows that ShowWindow or
  // UpdateWindow sent one.
  const int resizesBefore = resizes_;
  ShowWindow(hwnd_, showCommand);
  UpdateWindow(hwnd_);
  // Windows sent WM_SIZE while the window was created, before the form was
  // attached; when showing sends none, the first Resize comes from this one.
  if (resizes_ == resizesBefore && hwnd_ != nullptr) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    SendMessageW(hwnd_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  }
}

void FormWindow::DestroyWindow() {
  // After WM_NCDESTROY, hwnd_ is null, so a later call, the destructor's included, does nothing.
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

// A message that arrives before WM_NCCREATE finds no pointer in the user data and goes to
// DefWindowProcW.
LRESULT CALLBACK FormWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The last message: the window and its controls are gone after it.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->logView_.Detach();
    // The timer dies with the window, so the flag is cleared and a later SetTimerEnabled(true) can
    // start it again.
    self->timerEnabled_ = false;
    self->find_.Attach(nullptr, nullptr);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->OnMessage(message, wParam, lParam);
}

LRESULT FormWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Counted before the form sees the message, even when the form handles it.
  if (message == WM_SIZE) ++resizes_;
  if (form_ != nullptr) {
    // An engaged result means the form handled the message and that value is returned; an empty
    // one passes the message on.
    if (const auto result = form_->WindowProc(message, wParam, lParam)) return *result;
  }
  return OnOwnMessage(message, wParam, lParam);
}

// What the window does itself with the messages the form leaves to it.
LRESULT FormWindow::OnOwnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Registered, so not a constant a case can name.
  if (message == FindDialog::Message()) return find_.OnMessage(lParam);
  switch (message) {
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_SETFOCUS:
      if (logView_.Handle() != nullptr) SetFocus(logView_.Handle());
      return 0;
    case WM_GETMINMAXINFO:
      OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_COMMAND:
      // Accelerator commands carry 1 in the high word. Menu commands, which carry 0, and commands
      // that OnCommand does not know go to DefWindowProcW.
      if (HIWORD(wParam) == 1 && OnCommand(LOWORD(wParam))) return 0;
      return DefWindowProcW(hwnd_, message, wParam, lParam);
    default:
      return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

bool FormWindow::OnCommand(WORD command) {
  switch (command) {
    case kFindCommand:
      find_.Open();
      return true;
    case kFindNextCommand:
      find_.FindAgain(false);
      return true;
    case kFindPreviousCommand:
      find_.FindAgain(true);
      return true;
    default:
      return false;
  }
}

// The find dialog gets the message first, so its own keys work while it has focus; true means the
// caller must not dispatch the message.
bool FormWindow::PreTranslateMessage(MSG& message) {
  if (find_.TakeKeys(message)) return true;
  return accelerators_ && hwnd_ != nullptr &&
         TranslateAcceleratorW(hwnd_, accelerators_.get(), &message) != 0;
}

void FormWindow::OnDestroy() {
  find_.Close();
  // KillTimer runs while hwnd_ still names the window, which it stops doing once WM_NCDESTROY
  // arrives.
  if (timerEnabled_) KillTimer(hwnd_, form_design::kFlashTimerId);
  timerEnabled_ = false;
  // Only then does the message loop end.
  if (quitOnDestroy_) PostQuitMessage(0);
}

void FormWindow::OnGetMinMaxInfo(MINMAXINFO* limits) {
  // Windows keeps a window within the screen's size unless told otherwise; the
  // designed client area holds on a smaller screen too, the window then reaching
  // above or left of it.
  RECT outer{0, 0, ToPixels(form_design::kClientWidth), ToPixels(form_design::kClientHeight)};
  AdjustOuterRect(outer, Dpi());
  // Only raises the limits: a larger maximum from the system is kept. The extra two menu heights
  // go beyond the single menu line that AdjustOuterRect counts.
  const LONG menuAllowance = 2 * GetSystemMetrics(SM_CYMENU);
  limits->ptMaxTrackSize.x = std::max(limits->ptMaxTrackSize.x, outer.right - outer.left);
  limits->ptMaxTrackSize.y =
      std::max(limits->ptMaxTrackSize.y, outer.bottom - outer.top + menuAllowance);
}

// Uses the window's DPI when the system offers GetDpiForWindow and returns a nonzero value;
// otherwise it uses the system DPI.
UINT FormWindow::Dpi() const {
  static const auto dpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (dpiForWindow != nullptr && hwnd_ != nullptr) {
    const UINT dpi = dpiForWindow(hwnd_);
    if (dpi != 0) return dpi;
  }
  return SystemDpi();
}

int FormWindow::ToPixels(int twips) const { return form_design::PixelsFromTwips(twips, Dpi()); }

int FormWindow::ToTwips(int pixels) const { return form_design::TwipsFromPixels(pixels, Dpi()); }

platform::Size FormWindow::ToTwips(const RECT& rect) const {
  return {ToTwips(rect.right - rect.left), ToTwips(rect.bottom - rect.top)};
}

platform::Hwnd FormWindow::WindowHandle() { return reinterpret_cast<platform::Hwnd>(hwnd_); }

platform::Size FormWindow::OuterSize() {
  RECT rect{};
  // A failed call leaves the rectangle zeroed, so the size is reported as 0 by 0.
  GetWindowRect(hwnd_, &rect);
  return ToTwips(rect);
}

platform::Size FormWindow::ClientSize() {
  RECT rect{};
  GetClientRect(hwnd_, &rect);
  return ToTwips(rect);
}

void FormWindow::Move(int left, int top) {
  SetWindowPos(hwnd_, nullptr, ToPixels(left), ToPixels(top), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FormWindow::SetOuterSize(int width, int height) {
  SetWindowPos(hwnd_, nullptr, 0, 0, ToPixels(width), ToPixels(height),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

platform::Size FormWindow::ScreenSize() {
  return {ToTwips(GetSystemMetrics(SM_CXSCREEN)), ToTwips(GetSystemMetrics(SM_CYSCREEN))};
}

platform::Rect FormWindow::WorkArea() {
  RECT work{};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) == FALSE) {
    // If the work area cannot be read, the whole primary screen stands in for it.
    work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return {ToTwips(work.left), ToTwips(work.top), ToTwips(work.right - work.left),
          ToTwips(work.bottom - work.top)};
}

std::string FormWindow::Text() { return Narrow(WindowTextOf(logView_.Handle())); }

// Streams the log text to take in UTF-8 blocks, without building the whole string at once; take
// returns false to ask for no more. Empty text never calls take.
void FormWindow::TextInBlocks(const std::function<bool(std::string_view block)>& take) {
  if (logView_.Handle() == nullptr) return;
  // The store's pieces, converted a block at a time, a block never ending
  // between the two halves of a surrogate pair.
  constexpr std::size_t kBlock = std::size_t{1} << 19;  // UTF-16 units, at most 1.5 MiB of UTF-8
  std::wstring pending;
  bool going = true;
  const auto handOver = [&](bool last) {
    std::size_t to = last ? pending.size() : std::min(pending.size(), kBlock);
    // A high surrogate at the cut is held back for the next block. With 524289 units pending and a
    // high surrogate at index 524287, to drops to 524287.
    if (!last && to > 0 && IS_HIGH_SURROGATE(pending[to - 1])) --to;
    going = take(Narrow(std::wstring_view(pending).substr(0, to)));
    pending.erase(0, to);
  };
  const LogTextStore& text = logView_.Text();
  text.ForEachPiece(0, text.Size(), [&](std::wstring_view piece) {
    pending.append(piece);
    while (going && pending.size() > kBlock) handOver(false);
    return going;
  });
  // Skipped when take has asked to stop, so nothing is handed over after a false.
  if (going && !pending.empty()) handOver(true);
}

void FormWindow::SetText(std::string_view text) { logView_.SetText(Widen(text)); }

void FormWindow::AppendText(std::string_view tail) { logView_.Append(Widen(tail)); }

std::size_t FormWindow::TextLength() { return logView_.Length(); }

void FormWindow::SetCaret(std::size_t position) { logView_.SetCaret(position); }

bool FormWindow::PlaceTextBox(int left, int top, int width, int height) {
  if (logView_.Handle() == nullptr) return false;
  // Returns false when there is no log view or MoveWindow fails; TRUE repaints the moved control.
  return MoveWindow(logView_.Handle(), ToPixels(left), ToPixels(top), ToPixels(width),
                    ToPixels(height), TRUE) != FALSE;
}

void FormWindow::SetTimerInterval(int milliseconds) {
  timerInterval_ = milliseconds;
  // When the timer is running, the new interval applies at once and starts a fresh wait.
  if (timerEnabled_) RestartTimer();
}

void FormWindow::SetTimerEnabled(bool enabled) {
  // Enabling a running timer leaves its current wait alone.
  if (enabled == timerEnabled_ || hwnd_ == nullptr) return;
  timerEnabled_ = enabled;
  if (enabled) {
    RestartTimer();
  } else {
    KillTimer(hwnd_, form_design::kFlashTimerId);
  }
}

void FormWindow::RestartTimer() {
  // SetTimer on an existing timer replaces its interval and starts a new wait.
  const UINT interval = static_cast<UINT>(std::max(timerInterval_, 1));
  // If SetTimer fails, the timer is marked off, so a later enable tries again.
  if (SetTimer(hwnd_, form_design::kFlashTimerId, interval, nullptr) == 0) timerEnabled_ = false;
}

}  // namespace windows_backend
