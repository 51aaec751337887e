// Our own window services: a table of the program's windows, each with its
// properties and its current window procedure. Every message the back end
// delivers to a window goes through that procedure, so a procedure installed in
// front of the window's own (the core's message hook) sees it first.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "linux/window/message_boxes.h"
#include "platform/window_services.h"

namespace linux_backend {

class WindowServices : public platform::WindowServices {
 public:
  WindowServices() = default;
  WindowServices(const WindowServices&) = delete;
  WindowServices& operator=(const WindowServices&) = delete;

  // Adds a window whose own procedure is ownProc; widget may be null (a window
  // without a screen presence). Gives its handle.
  platform::Hwnd CreateWindow(QWidget* widget, platform::WindowProcedure ownProc);
  // Delivers WM_DESTROY and, as the last message, WM_NCDESTROY through the
  // window's current procedure, then forgets the window.
  void DestroyWindow(platform::Hwnd hwnd);
  bool IsWindow(platform::Hwnd hwnd) const { return windows_.count(hwnd) != 0; }
  // SendMessage: the message through the window's current procedure; 0 for a
  // window that does not exist.
  platform::LResult Send(platform::Hwnd hwnd, platform::Message message, platform::WParam wParam,
                         platform::LParam lParam);

  // platform::WindowServices
  std::uintptr_t GetProp(platform::Hwnd hwnd, std::string_view name) override;
  bool SetProp(platform::Hwnd hwnd, std::string_view name, std::uintptr_t value) override;
  std::uintptr_t RemoveProp(platform::Hwnd hwnd, std::string_view name) override;
  platform::ProcAddress ProcAddressOf(platform::WindowProcedure procedure) override;
  platform::ProcAddress SetWindowProc(platform::Hwnd hwnd, platform::ProcAddress proc) override;
  platform::LResult CallWindowProc(platform::ProcAddress proc, platform::Hwnd hwnd,
                                   platform::Message message, platform::WParam wParam,
                                   platform::LParam lParam) override;
  bool FlashWindow(platform::Hwnd hwnd, std::int32_t invert) override;
  // Over the program's window, one box at a time (MessageBoxes); returns once it was closed.
  void MessageBox(std::string_view text, std::string_view caption, std::uint32_t style) override;

 private:
  struct Window {
    QPointer<QWidget> widget;
    platform::ProcAddress proc = 0;
    std::map<std::string, std::uintptr_t, std::less<>> properties;  // by name upper-cased
    bool flashed = false;  // the caption shown as demanding attention
  };

  Window* Find(platform::Hwnd hwnd);
  const Window* Find(platform::Hwnd hwnd) const;
  QWidget* AnyWidget() const;

  std::map<platform::Hwnd, Window> windows_;
  MessageBoxes boxes_;
  // The procedures handed out by ProcAddressOf. A procedure's address is its own
  // code address; only these are ever called, any other address does nothing.
  std::vector<platform::WindowProcedure> procedures_;
  platform::Hwnd nextHandle_ = 0x10010;
};

// Shows or clears the window system's attention state of a top-level widget.
void ShowAttentionState(QWidget* widget, bool demandsAttention);

}  // namespace linux_backend
