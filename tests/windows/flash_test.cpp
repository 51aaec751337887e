// The attention flash driven by the real timer: six FlashWindow calls per
// sequence, none added by entries during a sequence, and the timer back at rest.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "main_window/form1.h"
#include "platform/platform.h"

namespace wine_test {
namespace {

// user32's window services, with every FlashWindow call counted on its way through.
class CountingWindowServices final : public ForwardingWindowServices {
 public:
  // Each call is noted in call order before it goes on to the real service, so the window still
  // flashes while the test counts.
  bool FlashWindow(platform::Hwnd h, std::int32_t invert) override {
    inverts.push_back(invert);
    return ForwardingWindowServices::FlashWindow(h, invert);
  }

  // One entry per FlashWindow call, holding the invert argument it was given; the tests compare
  // its length and contents.
  std::vector<std::int32_t> inverts;
};

// The window's form runtime, the flash timer's interval noted on its way through:
// Win32 has no call that reads a timer's interval back.
class TimerWatch final : public platform::FormRuntime {
 public:
  explicit TimerWatch(platform::FormRuntime& real) : real_(real) {}

  // Starts at the resting interval because no SetTimerInterval has been seen yet; AtRest compares
  // against this value.
  int interval = form_design::kTimerRestingInterval;

  // The only call that does more than forward: it keeps the interval before passing it on.
  void SetTimerInterval(int milliseconds) override {
    interval = milliseconds;
    real_.SetTimerInterval(milliseconds);
  }
  void SetTimerEnabled(bool enabled) override { real_.SetTimerEnabled(enabled); }
  bool TimerEnabled() override { return real_.TimerEnabled(); }
  platform::Hwnd WindowHandle() override { return real_.WindowHandle(); }
  platform::Size OuterSize() override { return real_.OuterSize(); }
  platform::Size ClientSize() override { return real_.ClientSize(); }
  void Move(int left, int top) override { real_.Move(left, top); }
  void SetOuterSize(int width, int height) override { real_.SetOuterSize(width, height); }
  platform::Size ScreenSize() override { return real_.ScreenSize(); }
  platform::Rect WorkArea() override { return real_.WorkArea(); }
  void DestroyWindow() override { real_.DestroyWindow(); }
  std::string Text() override { return real_.Text(); }
  void SetText(std::string_view text) override { real_.SetText(text); }
  void AppendText(std::string_view tail) override { real_.AppendText(tail); }
  std::size_t TextLength() override { return real_.TextLength(); }
  void TextInBlocks(const std::function<bool(std::string_view block)>& take) override {
    real_.TextInBlocks(take);
  }
  void SetCaret(std::size_t position) override { real_.SetCaret(position); }
  bool PlaceTextBox(int left, int top, int width, int height) override {
    return real_.PlaceTextBox(left, top, width, height);
  }

 private:
  platform::FormRuntime& real_;
};

// Member order matters: counting_ is built before form_ so the address handed over in Options() is
// of a live object, timer_ wraps the runtime of the already started form_, and watching_ installs
// timer_ last. Destruction runs in reverse, so the services are put back before the form closes.
class Flash : public ::testing::Test {
 protected:
  Flash()
      : form_(Options()),
        timer_(form_.Window()),
        watching_(platform::Services{&platform::Window(), &platform::Shell(), &timer_,
                                     &platform::Files(), &platform::Clock(),
                                     &platform::Program()}) {}

  windows_backend::Application::Options Options() {
    windows_backend::Application::Options options;
    options.windowServices = &counting_;
    return options;
  }

  // Sends one shell notification through the form's own message, synchronously, so the entry is
  // handled before the call returns; the item list is one record followed by a zero, and cb stops
  // at cbZero so the record's size leaves out that field.
  void AddEntry() {
    SHChangeDWORDAsIDList record{};
    record.cb = offsetof(SHChangeDWORDAsIDList, cbZero);
    record.dwItem1 = 3;
    const std::uintptr_t items[2] = {reinterpret_cast<std::uintptr_t>(&record), 0};
    SendMessageW(form_.Handle(), platform::kShellNotifyMessage, reinterpret_cast<WPARAM>(items),
                 SHCNE_UPDATEIMAGE);
  }

  // At rest only when all three hold: the timer is off, its interval is back at the resting value,
  // and the form has no flashes pending.
  bool AtRest() {
    return !form_.Window().TimerEnabled() &&
           timer_.interval == form_design::kTimerRestingInterval &&
           Form1::Current()->FlashCount() == 0;
  }

  CountingWindowServices counting_;
  RunningForm form_;
  TimerWatch timer_;
  platform::ScopedInstall watching_;
};

TEST_F(Flash, OneEntryFlashesSixTimesThenTheTimerRests) {
  ASSERT_TRUE(AtRest());
  AddEntry();
  // The timer must run as soon as the entry is in, before any message is pumped.
  EXPECT_TRUE(form_.Window().TimerEnabled());
  ASSERT_TRUE(PumpUntil([&] { return AtRest(); }));
  // A whole sequence is exactly six calls, each with the same invert argument.
  EXPECT_EQ(counting_.inverts, std::vector<std::int32_t>(6, -1));
}

TEST_F(Flash, EntriesDuringASequenceAddNoFlashesAndALaterOneStartsAnother) {
  AddEntry();
  // Waits until the sequence is under way (two flashes seen) so the next two entries fall inside
  // it.
  ASSERT_TRUE(PumpUntil([&] { return counting_.inverts.size() >= 2; }));
  AddEntry();
  AddEntry();
  ASSERT_TRUE(PumpUntil([&] { return AtRest(); }));
  // The two extra entries added nothing: the total is still one sequence.
  EXPECT_EQ(counting_.inverts.size(), 6u);

  AddEntry();
  ASSERT_TRUE(PumpUntil([&] { return AtRest(); }));
  // An entry after the rest starts a full new sequence: six more, twelve in all.
  EXPECT_EQ(counting_.inverts.size(), 12u);
}

TEST_F(Flash, ATickOfTheRestingTimerFlashesNothing) {
  ASSERT_TRUE(AtRest());
  // As a tick already queued when the sequence ended would come.
  SendMessageW(form_.Handle(), WM_TIMER, form_design::kFlashTimerId, 0);
  EXPECT_TRUE(counting_.inverts.empty());
  EXPECT_TRUE(AtRest());
}

}  // namespace
}  // namespace wine_test
