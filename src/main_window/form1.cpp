// Form1's life: Load, Resize and Unload.
#include "main_window/form1.h"

#include <string>

#include "main_window/sub_class.h"
#include "platform/platform.h"
#include "shell_watch/shell_notify.h"

namespace {

Form1* currentForm = nullptr;

}  // namespace

Form1::Form1() { currentForm = this; }

Form1::~Form1() {
  if (currentForm == this) currentForm = nullptr;
}

Form1* Form1::Current() { return currentForm; }

void Form1::Form_Load() {
  platform::FormRuntime& form = platform::Form();
  form.SetText(form_texts::kBanner);

  const platform::Hwnd hwnd = form.WindowHandle();
  if (mSubClass::HookWindow(hwnd)) {
    mShellNotify::RegisterShellWatch(hwnd);
  } else {
    std::string line = "\r\n";
    line += form_texts::kRunningLine;
    form.AppendText(line);
  }

  // Outer bottom-right corner on the screen's, even when that puts the top or
  // left below zero.
  const platform::Size screen = form.ScreenSize();
  const platform::Size outer = form.OuterSize();
  form.Move(screen.width - outer.width, screen.height - outer.height);
}

void Form1::Form_Resize() {
  platform::FormRuntime& form = platform::Form();
  const platform::Size client = form.ClientSize();
  // A failed layout keeps the old place; nothing to report.
  (void)form.PlaceTextBox(0, 0, client.width, client.height);
}

void Form1::Form_Unload() {
  // Registration first, while the hook that receives its messages is in place.
  mShellNotify::UnregisterShellWatch();
  mSubClass::UnhookWindow(platform::Form().WindowHandle());
}
