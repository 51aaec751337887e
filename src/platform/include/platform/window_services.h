// Window services: properties, window procedures, the caption flash, message boxes.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // GetProp: the value stored under name on the window; 0 when there is none.
  virtual std::uintptr_t GetProp(Hwnd hwnd, std::string_view name) = 0;
  // SetProp: stores value under name; false when the window refuses it.
  virtual bool SetProp(Hwnd hwnd, std::string_view name, std::uintptr_t value) = 0;
  // RemoveProp: removes the property and gives the value it held; 0 on failure.
  virtual std::uintptr_t RemoveProp(Hwnd hwnd, std::string_view name) = 0;

  // The address under which a core window procedure can be installed and called.
  // The same procedure always gives the same address.
  virtual ProcAddress ProcAddressOf(WindowProcedure procedure) = 0;
  // SetWindowLongPtr(GWLP_WNDPROC): makes proc the window's procedure and gives the
  // one it replaced; 0 when nothing was replaced.
  virtual ProcAddress SetWindowProc(Hwnd hwnd, ProcAddress proc) = 0;
  // CallWindowProc: runs proc for the message and gives its result.
  virtual LResult CallWindowProc(ProcAddress proc, Hwnd hwnd, Message message, WParam wParam,
                                 LParam lParam) = 0;

  // FlashWindow: invert != 0 inverts the caption's flash state once. The result
  // is the platform's, and nobody in the core looks at it.
  virtual bool FlashWindow(Hwnd hwnd, std::int32_t invert) = 0;

  // A modal message box; returns when the user has dismissed it. style is the
  // Win32 MB_* value (16 = error icon, one OK button).
  virtual void MessageBox(std::string_view text, std::string_view caption, std::uint32_t style) = 0;
};

inline constexpr std::uint32_t kMbIconError = 16;

}  // namespace platform
