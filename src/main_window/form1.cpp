// Form1's life: Load, Resize and Unload.
#include "main_window/form1.h"

#include <algorithm>
#include <string>

#include "main_window/sub_class.h"
#include "platform/platform.h"
#include "shell_watch/shell_notify.h"

namespace {

Form1* currentForm = nullptr;

// A window that fits the work area goes with its outer bottom-right corner on
// the screen's. One that does not is cut to the work area, each side on its
// own, and goes to the work area's bottom-right corner, so its caption and menu
// stay on the screen; the first Resize lays Text1 out in what is left.
void PlaceWindow(platform::FormRuntime& form) {
  const platform::Size outer = form.OuterSize();
  const platform::Rect work = form.WorkArea();
  if (outer.width <= work.width && outer.height <= work.height) {
    const platform::Size screen = form.ScreenSize();
    form.Move(screen.width - outer.width, screen.height - outer.height);
    return;
  }
  const int width = std::min(outer.width, work.width);
  const int height = std::min(outer.height, work.height);
  form.SetOuterSize(width, height);
  form.Move(work.left + work.width - width, work.top + work.height - height);
}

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

  PlaceWindow(form);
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
