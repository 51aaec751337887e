/*
 * Puts HookedWindowProc in front of a window's procedure and keeps the replaced address in the
 * window's OldWndProc property. The hook reads that property on each message to forward it, and
 * hands shell notifications to the current form first. UnhookWindow restores the stored procedure
 * and drops the property, which the hook itself does on WM_NCDESTROY.
 */
#include "main_window/sub_class.h"

#include <cstdio>
#include <string>

#include "main_window/form1.h"
#include "platform/platform.h"

namespace mSubClass {
namespace {

// A handle as upper-case hexadecimal digits without leading zeros, after "&H".
std::string HexHandle(platform::Hwnd hwnd) {
  // Two hex digits per byte plus the terminator hold any handle value.
  char digits[2 * sizeof(platform::Hwnd) + 1];
  std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(hwnd));
  return digits;
}

}  // namespace

bool HookWindow(platform::Hwnd hwnd) {
  platform::WindowServices& window = platform::Window();
  // A set property means the window is already hooked; hooking again would store the hook as its
  // own predecessor.
  if (window.GetProp(hwnd, kOldWndProcProperty) == 0) {
    const platform::ProcAddress hook = window.ProcAddressOf(&HookedWindowProc);
    const platform::ProcAddress previous = window.SetWindowProc(hwnd, hook);
    // SetWindowProc gives 0 for an unknown window, so nothing was changed then.
    if (previous != 0) {
      if (window.SetProp(hwnd, kOldWndProcProperty, previous)) return true;
      // Leave the window exactly as it was.
      window.SetWindowProc(hwnd, previous);
    }
  }
  window.MessageBox("Unable to successfully subclass &H" + HexHandle(hwnd),
                    form_texts::kProgramTitle, platform::kMbIconError);
  return false;
}

bool UnhookWindow(platform::Hwnd hwnd) {
  platform::WindowServices& window = platform::Window();
  const platform::ProcAddress previous = window.GetProp(hwnd, kOldWndProcProperty);
  if (previous == 0) return false;
  if (window.RemoveProp(hwnd, kOldWndProcProperty) == 0) return false;
  return window.SetWindowProc(hwnd, previous) != 0;
}

platform::LResult HookedWindowProc(platform::Hwnd hwnd, platform::Message message,
                                   platform::WParam wParam, platform::LParam lParam) {
  platform::WindowServices& window = platform::Window();
  // Read before any unhooking below, since UnhookWindow removes the property.
  const platform::ProcAddress previous = window.GetProp(hwnd, kOldWndProcProperty);

  if (message == platform::kShellNotifyMessage) {
    if (Form1* form = Form1::Current()) form->NotificationReceipt(wParam, lParam);
  } else if (message == platform::kWmNcDestroy) {
    UnhookWindow(hwnd);
    window.MessageBox("Unubclassed &H" + HexHandle(hwnd), "WndProc Error", platform::kMbIconError);
  }
  return window.CallWindowProc(previous, hwnd, message, wParam, lParam);
}

}  // namespace mSubClass
