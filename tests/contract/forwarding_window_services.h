// Window services that pass every call on to another's: a test derives from it,
// overrides the calls it watches and installs it in front of a back end's own.
#pragma once

#include "platform/window_services.h"

namespace contract {

class ForwardingWindowServices : public platform::WindowServices {
 public:
  explicit ForwardingWindowServices(platform::WindowServices& real) : real_(real) {}

  std::uintptr_t GetProp(platform::Hwnd h, std::string_view n) override {
    return real_.GetProp(h, n);
  }
  bool SetProp(platform::Hwnd h, std::string_view n, std::uintptr_t v) override {
    return real_.SetProp(h, n, v);
  }
  std::uintptr_t RemoveProp(platform::Hwnd h, std::string_view n) override {
    return real_.RemoveProp(h, n);
  }
  platform::ProcAddress ProcAddressOf(platform::WindowProcedure p) override {
    return real_.ProcAddressOf(p);
  }
  platform::ProcAddress SetWindowProc(platform::Hwnd h, platform::ProcAddress p) override {
    return real_.SetWindowProc(h, p);
  }
  platform::LResult CallWindowProc(platform::ProcAddress p, platform::Hwnd h, platform::Message m,
                                   platform::WParam w, platform::LParam l) override {
    return real_.CallWindowProc(p, h, m, w, l);
  }
  bool FlashWindow(platform::Hwnd h, std::int32_t invert) override {
    return real_.FlashWindow(h, invert);
  }
  void MessageBox(std::string_view t, std::string_view c, std::uint32_t s) override {
    real_.MessageBox(t, c, s);
  }

 private:
  platform::WindowServices& real_;
};

}  // namespace contract
