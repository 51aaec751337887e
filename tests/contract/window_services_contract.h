// The contract of platform::WindowServices, written once and run against every
// implementation: the fake, the Linux window table and user32. Each side gives a
// factory of subjects and instantiates the suite with it:
//
//   using contract::WindowServicesContract;
//   INSTANTIATE_TEST_SUITE_P(Linux, WindowServicesContract,
//                            ::testing::ValuesIn(contract::WindowCases(&MakeSubject)),
//                            contract::CaseName<contract::WindowCase>);
//
// Where the implementations once differed, the answer is the one Win32 gives:
// property names are atoms, compared without regard to case; SetWindowLongPtr
// takes any address but none (our wrapper refuses 0, which would leave a window
// without a procedure); CallWindowProc without a procedure gives DefWindowProc's
// handling. FlashWindow and MessageBox are left out: their effect needs a person.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "platform/window_services.h"

namespace contract {

// A message with no meaning to the system: its default handling gives 0.
inline constexpr platform::Message kProbe = 0x8000 + 7;  // WM_APP + 7

// What a subject's windows answer to kProbe through their own procedure.
inline platform::LResult OwnAnswer(platform::WParam wParam) {
  return 1000 + static_cast<platform::LResult>(wParam);
}
// The own procedure of a subject's windows where the implementation calls core
// procedures: kProbe gives OwnAnswer, anything else 0.
platform::LResult OwnProcedure(platform::Hwnd hwnd, platform::Message message,
                               platform::WParam wParam, platform::LParam lParam);

// An implementation of the window services, with windows to try them on.
class WindowSubject {
 public:
  virtual ~WindowSubject() = default;
  virtual platform::WindowServices& Services() = 0;
  // A new window whose own procedure answers kProbe with OwnAnswer. It lives as
  // long as the subject.
  virtual platform::Hwnd NewWindow() = 0;
  // The handle of a window that existed and has been destroyed.
  virtual platform::Hwnd DestroyedWindow() = 0;
  // Delivers a message as the system does: through the window's current procedure.
  virtual platform::LResult Send(platform::Hwnd hwnd, platform::Message message,
                                 platform::WParam wParam, platform::LParam lParam) = 0;
};

using WindowSubjectFactory = std::function<std::unique_ptr<WindowSubject>()>;

// One row of the contract for one implementation.
struct WindowCase {
  WindowSubjectFactory make;
  std::string name;
  void (*check)(WindowSubject& subject) = nullptr;
};

// Every row of the contract, for the implementation that make gives.
std::vector<WindowCase> WindowCases(const WindowSubjectFactory& make);

// GoogleTest shows a failing row by its name.
inline void PrintTo(const WindowCase& row, std::ostream* out) { *out << row.name; }

class WindowServicesContract : public ::testing::TestWithParam<WindowCase> {};

}  // namespace contract
