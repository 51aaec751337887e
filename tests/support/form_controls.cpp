/*
 * Finds the program's form controls in its window with Qt's findChild, by object name and type; a
 * control that is absent or of another type throws std::logic_error.
 */
#include "test_support/form_controls.h"

#include <stdexcept>
#include <string>

namespace test_support {
namespace {

template <typename Control>
Control& Find(linux_backend::FormWindow& window, const char* name, const char* what) {
  auto* control = window.findChild<Control*>(QString::fromLatin1(name));
  // The message joins the phrase and the name, e.g. "the form has no timer tmrFlashMe".
  if (control == nullptr) throw std::logic_error(std::string("the form has no ") + what + name);
  return *control;
}

}  // namespace

linux_backend::LogView& Text1(linux_backend::FormWindow& window) {
  return Find<linux_backend::LogView>(window, "Text1", "text box ");
}

QTimer& FlashTimer(linux_backend::FormWindow& window) {
  return Find<QTimer>(window, "tmrFlashMe", "timer ");
}

QAction& SaveAction(linux_backend::FormWindow& window) {
  return Find<QAction>(window, "save", "menu item ");
}

}  // namespace test_support
