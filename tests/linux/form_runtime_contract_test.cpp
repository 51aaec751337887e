// The form runtime's contract against the Qt form window: the log view Text1,
// the flash timer and the window, shown on Qt's offscreen screen.
#include <QScrollBar>

#include "form_runtime_contract.h"
#include "linux/log_view/log_view.h"
#include "linux/window/form_window.h"
#include "linux/window/window_services.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

class LinuxForm final : public contract::FormSubject {
 public:
  LinuxForm() : window_(windows_), text1_(Text1(window_)) { window_.show(); }

  platform::FormRuntime& Form() override { return window_; }
  platform::WindowServices& Windows() override { return windows_; }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) override {
    return WaitUntil(done, deadline);
  }

  void SelectAsUser(std::size_t anchor, std::size_t caret) override {
    text1_.Select(anchor, caret);
  }

  std::pair<std::size_t, std::size_t> Selection() override {
    const auto [start, end] = text1_.Selection();
    return {static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
  }

  void ScrollAsUser(int line) override {
    // The scroll bar takes the view's length and place with the next frame.
    QScrollBar& bar = *text1_.verticalScrollBar();
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    RunUntil([&] { return bar.maximum() >= line; }, std::chrono::seconds(2));
    bar.setValue(line);
  }

  int FirstVisibleLine() override { return text1_.FirstVisibleLine(); }

  bool InView(std::size_t position) override {
    const auto line = static_cast<long long>(text1_.Store().LineOf(position));
    const int top = text1_.FirstVisibleLine();
    return line >= top && line < top + text1_.VisibleLineCount();
  }

 private:
  linux_backend::WindowServices windows_;
  linux_backend::FormWindow window_;
  linux_backend::LogView& text1_;
};

using contract::FormRuntimeContract;

INSTANTIATE_TEST_SUITE_P(Linux, FormRuntimeContract, ::testing::ValuesIn(contract::FormCases([] {
                           return std::make_unique<LinuxForm>();
                         })),
                         contract::CaseName<contract::FormCase>);

}  // namespace
}  // namespace shellwatch_test
