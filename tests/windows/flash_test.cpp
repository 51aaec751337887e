// The attention flash driven by the real timer: six FlashWindow calls per
// sequence, none added by entries during a sequence, and the timer back at rest.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "main_window/form1.h"

namespace wine_test {
namespace {

// user32's window services, with every FlashWindow call counted on its way through.
class CountingWindowServices final : public platform::WindowServices {
 public:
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
    inverts.push_back(invert);
    return real_.FlashWindow(h, invert);
  }
  void MessageBox(std::string_view t, std::string_view c, std::uint32_t s) override {
    real_.MessageBox(t, c, s);
  }

  std::vector<std::int32_t> inverts;

 private:
  windows_backend::WindowServices real_;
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

}  // namespace
}  // namespace wine_test
