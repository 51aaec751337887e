#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "main_window/form1.h"
#include "main_window/sub_class.h"
#include "platform/shell_events.h"
#include "shell_watch/shell_notify.h"

namespace {

using Calls = std::vector<std::string>;

const std::string kBanner = "\r\n" + std::string(17, ' ') + "Varnolt\r\n" + std::string(20, ' ') +
                            "Kestrune专版\r\n" + std::string(23, ' ') + "Pellonar\r\n\r\n\r\n";

class FormLifecycleTest : public ::testing::Test {
 protected:
  ~FormLifecycleTest() override {
    // Leave the shell module idle for whoever runs next in this process.
    fake.deregisterResult = 1;
    mShellNotify::UnregisterShellWatch();
  }

  fake::Platform fake;
  Form1 form;
};

TEST_F(FormLifecycleTest, LoadShowsTheBannerHooksRegistersAndPlaces) {
  fake.text = "old";
  form.Form_Load();
  EXPECT_EQ(fake.text, kBanner);
  EXPECT_EQ(fake.procs[fake.hwnd], fake.ProcAddressOf(&mSubClass::HookedWindowProc));
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), fake.registerResult);
  EXPECT_TRUE(fake.boxes.empty());
  // Hook before registration, placement last.
  const auto hook =
      std::find(fake.calls.begin(), fake.calls.end(), "SetProp(0x1F0, OldWndProc, 0xF0F0)");
  const auto reg = std::find(fake.calls.begin(), fake.calls.end(),
                             "ChangeNotifyRegister(0x1F0, 255, -1, 1025, 1)");
  EXPECT_LT(hook, reg);
  EXPECT_NE(reg, fake.calls.end());
  EXPECT_EQ(fake.calls.back(), "Move(23400, 1700)");
}

TEST_F(FormLifecycleTest, WithoutTheHookLoadSaysItIsRunningAndDoesNotRegister) {
  fake.failing = {"SetWindowProc"};
  form.Form_Load();
  EXPECT_EQ(fake.text, kBanner + "\r\n正在运行中...... :-)");
  EXPECT_EQ(fake.boxes.size(), 1u);
  EXPECT_TRUE(fake.CallsNamed("ChangeNotifyRegister").empty());
  EXPECT_TRUE(fake.CallsNamed("GetSpecialFolderLocation").empty());
  EXPECT_EQ(fake.calls.back(), "Move(23400, 1700)");
}

TEST_F(FormLifecycleTest, PlacementPutsTheOuterCornerOnTheScreensCorner) {
  struct Case {
    platform::Size screen, outer;
    const char* move;
  } cases[] = {
      {{28800, 16200}, {5400, 14500}, "Move(23400, 1700)"},
      {{19200, 10800}, {5400, 14500}, "Move(13800, -3700)"},  // taller than the screen
      {{4000, 10000}, {5400, 14500}, "Move(-1400, -4500)"},
  };
  for (const Case& c : cases) {
    fake::Platform local;
    local.screen = c.screen;
    local.outer = c.outer;
    local.failing = {"SetWindowProc"};  // placement happens either way
    form.Form_Load();
    EXPECT_EQ(local.CallsNamed("Move"), Calls{c.move});
  }
}

TEST_F(FormLifecycleTest, ResizeMakesTheViewFillTheClientArea) {
  for (platform::Size client :
       {platform::Size{5175, 13410}, platform::Size{0, 0}, platform::Size{30000, 200}}) {
    fake.client = client;
    form.Form_Resize();
    EXPECT_EQ(fake.calls.back(), "PlaceTextBox(0, 0, " + std::to_string(client.width) + ", " +
                                     std::to_string(client.height) + ")");
  }
  fake.failing = {"PlaceTextBox"};
  form.Form_Resize();
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(FormLifecycleTest, UnloadReleasesTheRegistrationBeforeTheHook) {
  form.Form_Load();
  fake.calls.clear();
  form.Form_Unload();
  EXPECT_EQ(fake.calls, (Calls{"ChangeNotifyDeregister(0x51)", "CoTaskMemFree(0xD000)",
                               "GetProp(0x1F0, OldWndProc)", "RemoveProp(0x1F0, OldWndProc)",
                               "SetWindowProc(0x1F0, 0xF0F0)"}));
  EXPECT_EQ(fake.procs[fake.hwnd], fake::Platform::kFormProc);
  // After an ordinary close the window's destruction shows no box.
  fake.Deliver(fake.hwnd, platform::kWmNcDestroy, 0, 0);
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(FormLifecycleTest, UnloadWithNothingInPlaceDoesNothing) {
  fake.failing = {"SetWindowProc"};
  form.Form_Load();
  fake.calls.clear();
  form.Form_Unload();
  EXPECT_EQ(fake.calls, Calls{"GetProp(0x1F0, OldWndProc)"});
}

TEST_F(FormLifecycleTest, HookedWindowDeliversToTheCurrentForm) {
  form.Form_Load();
  platform::NotifyItems items{};
  fake.Deliver(fake.hwnd, platform::kShellNotifyMessage, reinterpret_cast<platform::WParam>(&items),
               platform::SHCNE_MKDIR);
  EXPECT_NE(fake.text.find("建立目录"), std::string::npos);
  EXPECT_TRUE(fake.timerEnabled);
}

}  // namespace
