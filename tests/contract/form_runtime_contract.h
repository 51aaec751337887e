// The contract of platform::FormRuntime, written once and run against every
// implementation: the fake, the Qt form window on Linux and the user32 form
// window. Each side gives a factory of subjects and instantiates the suite:
//
//   using contract::FormRuntimeContract;
//   INSTANTIATE_TEST_SUITE_P(Linux, FormRuntimeContract,
//                            ::testing::ValuesIn(contract::FormCases(&MakeSubject)),
//                            contract::CaseName<contract::FormCase>);
//
// Where the back ends once differed, the answer is the native edit box's: an
// append carries a caret standing at the end along into view and leaves any
// other selection, and the scroll position, where the user put them.
// Positions in the rows are in ASCII text, where every text box's characters
// are bytes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "platform/form_runtime.h"
#include "platform/window_services.h"

namespace contract {

// A form window with its text box and timer, made for the row and shown.
class FormSubject {
 public:
  virtual ~FormSubject() = default;
  virtual platform::FormRuntime& Form() = 0;
  // The window services that deliver the form window's messages.
  virtual platform::WindowServices& Windows() = 0;
  // Lets the platform run (paint, timers, input) until done gives true or the
  // deadline passes; gives done's last answer.
  virtual bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) = 0;

  // Why no user and no screen stand behind this text box, or empty when they
  // do: the rows about the user's selection, scrolling and time are skipped
  // with it.
  virtual std::string WhyNoUser() { return {}; }
  // Selects from anchor to caret as the user does, with the mouse or the keys.
  virtual void SelectAsUser(std::size_t anchor, std::size_t caret) = 0;
  // The selection, its start and end, in either order of anchor and caret.
  virtual std::pair<std::size_t, std::size_t> Selection() = 0;
  // Scrolls as the user does with the scroll bar, leaving the selection alone,
  // so that line is the first one shown.
  virtual void ScrollAsUser(int line) = 0;
  virtual int FirstVisibleLine() = 0;
  // Whether the line that holds position is shown.
  virtual bool InView(std::size_t position) = 0;
};

using FormSubjectFactory = std::function<std::unique_ptr<FormSubject>()>;

// One row of the contract for one implementation.
struct FormCase {
  FormSubjectFactory make;
  std::string name;
  void (*check)(FormSubject& subject) = nullptr;
  bool needsUser = false;  // skipped where the subject has no user (WhyNoUser)
};

// Every row of the contract, for the implementation that make gives.
std::vector<FormCase> FormCases(const FormSubjectFactory& make);

// GoogleTest shows a failing row by its name.
inline void PrintTo(const FormCase& row, std::ostream* out) { *out << row.name; }

class FormRuntimeContract : public ::testing::TestWithParam<FormCase> {};

}  // namespace contract
