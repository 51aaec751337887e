#include <gtest/gtest.h>

#include <algorithm>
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

// Screens in pixels at 96 dpi (15 twips each). The window (360 x 967 px outer)
// fitting the work area keeps its size and meets the screen's corner, as it
// always has; one that does not is cut to the work area, each side on its own,
// and meets the work area's corner, so its caption and menu are on the screen.
TEST_F(FormLifecycleTest, PlacementFitsTheWindowIntoTheWorkArea) {
  constexpr int px = 15;
  const platform::Size designed{5400, 14500};
  struct Case {
    const char* name;
    platform::Size screen;
    platform::Rect work;
    Calls placement;
  } cases[] = {
      {"1920x1080", {1920 * px, 1080 * px}, {0, 0, 1920 * px, 1080 * px}, {"Move(23400, 1700)"}},
      // Fits above a bottom task bar: still the screen's corner, to the pixel as before.
      {"1920x1080, task bar below",
       {1920 * px, 1080 * px},
       {0, 0, 1920 * px, 1040 * px},
       {"Move(23400, 1700)"}},
      {"1366x768",
       {1366 * px, 768 * px},
       {0, 0, 1366 * px, 768 * px},
       {"SetOuterSize(5400, 11520)", "Move(15090, 0)"}},
      {"1024x768",
       {1024 * px, 768 * px},
       {0, 0, 1024 * px, 768 * px},
       {"SetOuterSize(5400, 11520)", "Move(9960, 0)"}},
      // A top panel of 27 px and a bottom one of 40 px: the work area starts below the first.
      {"1366x768, panels above and below",
       {1366 * px, 768 * px},
       {0, 27 * px, 1366 * px, 701 * px},
       {"SetOuterSize(5400, 10515)", "Move(15090, 405)"}},
      // Narrower than the window too, with a dock on the left: both sides cut.
      {"300x600, dock on the left",
       {300 * px, 600 * px},
       {48 * px, 0, 252 * px, 600 * px},
       {"SetOuterSize(3780, 9000)", "Move(720, 0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Platform local;
    local.screen = c.screen;
    local.workArea = c.work;
    local.outer = designed;
    local.client = {5175, 13410};
    form.Form_Load();
    Calls placement = local.CallsNamed("SetOuterSize");
    for (const std::string& move : local.CallsNamed("Move(")) placement.push_back(move);
    EXPECT_EQ(placement, c.placement);
    EXPECT_EQ(local.calls.back(), c.placement.back()) << "placed last, after the size";
    // Where the window was cut, the first Resize fills what the client area kept.
    form.Form_Resize();
    EXPECT_EQ(local.calls.back(), "PlaceTextBox(0, 0, " + std::to_string(local.client.width) +
                                      ", " + std::to_string(local.client.height) + ")");
    EXPECT_EQ(local.client.height, 13410 + std::min(0, c.work.height - designed.height));
  }
}

// Without the hook the window is placed all the same.
TEST_F(FormLifecycleTest, PlacementIsTheSameWithoutTheHook) {
  fake::Platform local;
  local.workArea = {0, 0, 20490, 11520};
  local.failing = {"SetWindowProc"};
  form.Form_Load();
  EXPECT_EQ(local.CallsNamed("SetOuterSize"), Calls{"SetOuterSize(5400, 11520)"});
  EXPECT_EQ(local.calls.back(), "Move(15090, 0)");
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
