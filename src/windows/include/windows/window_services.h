// The window services on user32: window properties, replacing and calling window
// procedures, the caption flash and modal message boxes, all in their wide forms.
#pragma once

#include "platform/window_services.h"
#include "windows/win32.h"

namespace windows_backend {

class WindowServices final : public platform::WindowServices {
 public:
  std::uintptr_t GetProp(platform::Hwnd hwnd, std::string_view name) override;
  bool SetProp(platform::Hwnd hwnd, std::string_view name, std::uintptr_t value) override;
  std::uintptr_t RemoveProp(platform::Hwnd hwnd, std::string_view name) override;

  // A native WNDPROC that forwards to procedure; 0 when every slot is taken.
  platform::ProcAddress ProcAddressOf(platform::WindowProcedure procedure) override;
  platform::ProcAddress SetWindowProc(platform::Hwnd hwnd, platform::ProcAddress proc) override;
  platform::LResult CallWindowProc(platform::ProcAddress proc, platform::Hwnd hwnd,
                                   platform::Message message, platform::WParam wParam,
                                   platform::LParam lParam) override;

  bool FlashWindow(platform::Hwnd hwnd, std::int32_t invert) override;
  void MessageBox(std::string_view text, std::string_view caption, std::uint32_t style) override;
};

inline HWND ToHwnd(platform::Hwnd hwnd) { return reinterpret_cast<HWND>(hwnd); }
inline platform::Hwnd FromHwnd(HWND hwnd) { return reinterpret_cast<platform::Hwnd>(hwnd); }

}  // namespace windows_backend
