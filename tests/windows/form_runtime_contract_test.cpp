// The form runtime's contract against the user32 form window: its log view,
// its timer and the window itself, shown without taking the focus.
#include "windows/win32.h"  // first: it keeps Win32 macros off the seam

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "form_runtime_contract.h"
#include "harness.h"
#include "windows/form_window.h"
#include "windows/window_services.h"

namespace {

// A contract subject backed by the real user32 form window and window services, so the shared
// contract cases run against Win32 itself.
class Win32Form final : public contract::FormSubject {
 public:
  // A failed Create is reported as a test failure, but construction goes on; SW_SHOWNOACTIVATE
  // shows the window without taking the focus from the test.
  Win32Form() : window_(GetModuleHandleW(nullptr)) {
    window_.SetQuitOnDestroy(false);
    std::string error;
    if (!window_.Create(error)) ADD_FAILURE() << "the form window: " << error;
    window_.Show(SW_SHOWNOACTIVATE);
  }

  platform::FormRuntime& Form() override { return window_; }
  platform::WindowServices& Windows() override { return windows_; }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) override {
    return wine_test::PumpUntil(done, deadline);
  }

  // EM_SCROLLCARET after the selection brings the caret into view, as a user's selection would.
  void SelectAsUser(std::size_t anchor, std::size_t caret) override {
    SendMessageW(Edit(), EM_SETSEL, static_cast<WPARAM>(anchor), static_cast<LPARAM>(caret));
    SendMessageW(Edit(), EM_SCROLLCARET, 0, 0);
  }

  std::pair<std::size_t, std::size_t> Selection() override {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(Edit(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    // EM_GETSEL's two ends are put in order so that the first is never past the second.
    return {std::min(start, end), std::max(start, end)};
  }

  void ScrollAsUser(int line) override {
    SendMessageW(Edit(), EM_LINESCROLL, 0, line - FirstVisibleLine());
  }

  int FirstVisibleLine() override {
    return static_cast<int>(SendMessageW(Edit(), EM_GETFIRSTVISIBLELINE, 0, 0));
  }

  bool InView(std::size_t position) override {
    const auto line = static_cast<int>(SendMessageW(Edit(), EM_LINEFROMCHAR, position, 0));
    const int first = FirstVisibleLine();
    // In view when the character's line lies from the first visible line up to, but not including,
    // first plus the number of whole lines shown.
    return line >= first && line < first + VisibleLines();
  }

 private:
  HWND Edit() const { return window_.LogView(); }

  // Whole lines the formatting rectangle holds, in the control's font.
  int VisibleLines() {
    RECT area{};
    SendMessageW(Edit(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    HDC dc = GetDC(Edit());
    const auto font = reinterpret_cast<HFONT>(SendMessageW(Edit(), WM_GETFONT, 0, 0));
    HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    if (previous != nullptr) SelectObject(dc, previous);
    ReleaseDC(Edit(), dc);
    return metrics.tmHeight > 0 ? (area.bottom - area.top) / metrics.tmHeight : 0;
  }

  windows_backend::WindowServices windows_;
  windows_backend::FormWindow window_;
};

using contract::FormRuntimeContract;

// Each contract case gets a fresh Win32Form from the factory.
INSTANTIATE_TEST_SUITE_P(Win32, FormRuntimeContract, ::testing::ValuesIn(contract::FormCases([] {
                           return std::make_unique<Win32Form>();
                         })),
                         contract::CaseName<contract::FormCase>);

}  // namespace
