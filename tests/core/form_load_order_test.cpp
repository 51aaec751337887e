// Form_Load's order of steps on the platform: the banner is in the view before
// the hook is put in front of the window's procedure, so the first entry a
// notification makes always comes after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fake_platform.h"
#include "main_window/form1.h"
#include "shell_watch/shell_notify.h"

namespace {

TEST(FormLoadOrder, TheBannerIsWrittenBeforeTheHookIsInstalled) {
  fake::Platform fake;
  Form1 form;
  form.Form_Load();

  const auto& calls = fake.calls;
  const auto banner = std::find(calls.begin(), calls.end(), "SetText");
  const auto hookFirstLooks = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
    return call.rfind("GetProp(", 0) == 0 || call.rfind("SetWindowProc(", 0) == 0;
  });
  ASSERT_NE(banner, calls.end());
  ASSERT_NE(hookFirstLooks, calls.end());
  EXPECT_LT(banner, hookFirstLooks);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetText"), 1);

  // Leave the shell module idle for whoever runs next in this process.
  mShellNotify::UnregisterShellWatch();
}

}  // namespace
