// The attention flash: six caption inversions, 200 ms apart, per sequence.
#include "main_window/form1.h"
#include "platform/platform.h"

namespace {

constexpr int kFlashInterval = 200;
constexpr std::int16_t kFlashesPerSequence = 6;
// Any nonzero value makes FlashWindow toggle the flash state.
constexpr std::int32_t kInvert = -1;

}  // namespace

void Form1::tmrFlashMe_Timer() {
  platform::FormRuntime& form = platform::Form();
  // A sequence starts on the resting interval; its first tick switches to 200 ms for the rest.
  if (flashCount_ == 0) form.SetTimerInterval(kFlashInterval);
  ++flashCount_;
  platform::Window().FlashWindow(form.WindowHandle(), kInvert);
  // Six toggles, an even count, leave the flash state where it began; the timer then rests
  // disabled.
  if (flashCount_ == kFlashesPerSequence) {
    flashCount_ = 0;
    form.SetTimerInterval(form_design::kTimerRestingInterval);
    form.SetTimerEnabled(false);
  }
}
