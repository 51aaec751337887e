// The attention flash driven by the real timer: six FlashWindow calls per
// sequence, none added by entries during a sequence, and the timer back at rest.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "main_window/form1.h"

namespace wine_test {
namespace {

// user32's window services, with every FlashWindow call counted on its way through.
class CountingWindowServices final : public ForwardingWindowServices {
 public:
  bool FlashWindow(platform::Hwnd h, std::int32_t invert) override {
    inverts.push_back(invert);
    return ForwardingWindowServices::FlashWindow(h, invert);
  }

  std::vector<std::int32_t> inverts;
};

class Flash : public ::testing::Test {
 protected:
  Flash() : form_(Options()) {}

  windows_backend::Application::Options Options() {
    windows_backend::Application::Options options;
    options.windowServices = &counting_;
    return options;
  }

  void AddEntry() {
    SHChangeDWORDAsIDList record{};
    record.cb = offsetof(SHChangeDWORDAsIDList, cbZero);
    record.dwItem1 = 3;
    const std::uintptr_t items[2] = {reinterpret_cast<std::uintptr_t>(&record), 0};
    SendMessageW(form_.hwnd(), platform::kShellNotifyMessage, reinterpret_cast<WPARAM>(items),
                 SHCNE_UPDATEIMAGE);
  }

  bool AtRest() {
    return !form_.window().TimerEnabled() &&
           form_.window().TimerInterval() == form_design::kTimerRestingInterval &&
           Form1::Current()->FlashCount() == 0;
  }

  CountingWindowServices counting_;
  RunningForm form_;
};

TEST_F(Flash, OneEntryFlashesSixTimesThenTheTimerRests) {
  ASSERT_TRUE(AtRest());
  AddEntry();
  EXPECT_TRUE(form_.window().TimerEnabled());
  ASSERT_TRUE(PumpUntil([&] { return AtRest(); }));
  EXPECT_EQ(counting_.inverts, std::vector<std::int32_t>(6, -1));
}

TEST_F(Flash, EntriesDuringASequenceAddNoFlashesAndALaterOneStartsAnother) {
  AddEntry();
  ASSERT_TRUE(PumpUntil([&] { return counting_.inverts.size() >= 2; }));
  AddEntry();
  AddEntry();
  ASSERT_TRUE(PumpUntil([&] { return AtRest(); }));
  EXPECT_EQ(counting_.inverts.size(), 6u);

  AddEntry();
  ASSERT_TRUE(PumpUntil([&] { return AtRest(); }));
  EXPECT_EQ(counting_.inverts.size(), 12u);
}

TEST_F(Flash, ATickOfTheRestingTimerFlashesNothing) {
  ASSERT_TRUE(AtRest());
  // As a tick already queued when the sequence ended would come.
  SendMessageW(form_.hwnd(), WM_TIMER, form_design::kFlashTimerId, 0);
  EXPECT_TRUE(counting_.inverts.empty());
  EXPECT_TRUE(AtRest());
}

}  // namespace
}  // namespace wine_test
