// The running program's form controls, found in its window by the names the
// form gives them; a missing one throws std::logic_error.
#pragma once

#include <QAction>
#include <QTimer>

#include "linux/log_view/log_view.h"
#include "linux/window/form_window.h"

namespace test_support {

linux_backend::LogView& Text1(linux_backend::FormWindow& window);
QTimer& FlashTimer(linux_backend::FormWindow& window);
QAction& SaveAction(linux_backend::FormWindow& window);

}  // namespace test_support
