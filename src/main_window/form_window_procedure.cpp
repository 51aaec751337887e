// Form1::WindowProc: which window message runs which event step. Both back ends
// deliver their native events as these messages, so the form behaves alike on each.
#include "main_window/form1.h"
#include "platform/platform.h"

namespace {

constexpr platform::LResult kTrue = 1;

constexpr std::uint16_t LowWord(platform::WParam value) { return value & 0xFFFFu; }
constexpr std::uint16_t HighWord(platform::WParam value) { return (value >> 16) & 0xFFFFu; }

}  // namespace

std::optional<platform::LResult> Form1::WindowProc(platform::Message message,
                                                   platform::WParam wParam, platform::LParam) {
  switch (message) {
    case platform::kWmCreate:
      Form_Load();
      return 0;
    case platform::kWmSize:
      Form_Resize();
      return 0;
    case platform::kWmTimer:
      if (wParam != form_design::kFlashTimerId) return std::nullopt;
      // A tick already queued when the timer was disabled is dropped.
      if (platform::Form().TimerEnabled()) tmrFlashMe_Timer();
      return 0;
    case platform::kWmCommand:
      // A high word of 1 is an accelerator and 0 a menu; the form has no accelerators.
      if (HighWord(wParam) != 0 || LowWord(wParam) != form_design::kSaveCommand) {
        return std::nullopt;
      }
      save_Click();
      return 0;
    case platform::kWmClose:
      return Close();
    case platform::kWmQueryEndSession:
      return kTrue;  // the form never holds the session up
    case platform::kWmEndSession:
      if (wParam != 0) UnloadOnce();
      return 0;
    default:
      return std::nullopt;
  }
}

// Unload never cancels the close: the window goes whatever Unload found.
platform::LResult Form1::Close() {
  UnloadOnce();
  platform::Form().DestroyWindow();
  return 0;
}

void Form1::UnloadOnce() {
  if (unloaded_) return;
  unloaded_ = true;
  Form_Unload();
}
