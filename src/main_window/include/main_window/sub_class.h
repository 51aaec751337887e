// mSubClass: the message hook that puts the program's window procedure in front
// of a window's own, so that shell notifications reach the form.
#pragma once

#include "platform/types.h"

namespace mSubClass {

inline constexpr const char* kOldWndProcProperty = "OldWndProc";

// True when the hook is now installed; shows an error box and gives false otherwise.
bool HookWindow(platform::Hwnd hwnd);
// True when the replaced window procedure was put back.
bool UnhookWindow(platform::Hwnd hwnd);
// The hook's window procedure; the platform calls it, nobody else.
platform::LResult HookedWindowProc(platform::Hwnd hwnd, platform::Message message,
                                   platform::WParam wParam, platform::LParam lParam);

}  // namespace mSubClass
