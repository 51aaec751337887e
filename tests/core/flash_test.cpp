#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "main_window/form1.h"

namespace {

using Calls = std::vector<std::string>;

// Runs the timer as the platform would: a tick while it is enabled, delivered
// to the form's window procedure.
int RunTimer(fake::Platform& fake, Form1& form, int maxTicks) {
  int ticks = 0;
  while (fake.timerEnabled && ticks < maxTicks) {
    form.WindowProc(platform::kWmTimer, form_design::kFlashTimerId, 0);
    ++ticks;
  }
  return ticks;
}

TEST(Flash, OneEntryGivesSixFlashesThenRest) {
  fake::Platform fake;
  Form1 form;
  fake.SetTimerEnabled(true);  // as an entry does
  fake.calls.clear();
  EXPECT_EQ(RunTimer(fake, form, 100), 6);
  const std::string flash = "FlashWindow(0x1F0, -1)";
  EXPECT_EQ(fake.calls, (Calls{"SetTimerInterval(200)", flash, flash, flash, flash, flash, flash,
                               "SetTimerInterval(1)", "SetTimerEnabled(false)"}));
  EXPECT_EQ(form.FlashCount(), 0);
  EXPECT_EQ(fake.timerInterval, 1);
  EXPECT_FALSE(fake.timerEnabled);
}

TEST(Flash, EntriesDuringASequenceAddNoFlashes) {
  fake::Platform fake;
  Form1 form;
  fake.SetTimerEnabled(true);
  form.tmrFlashMe_Timer();
  form.tmrFlashMe_Timer();
  EXPECT_EQ(form.FlashCount(), 2);
  form.NotificationReceipt(0, 2);  // a second entry re-enables the running timer
  EXPECT_EQ(form.FlashCount(), 2);
  EXPECT_EQ(RunTimer(fake, form, 100), 4);
  EXPECT_EQ(fake.CallsNamed("FlashWindow").size(), 6u);

  // After the rest, the next entry starts a fresh sequence of six.
  form.NotificationReceipt(0, 2);
  EXPECT_EQ(fake.timerInterval, 1);
  EXPECT_EQ(RunTimer(fake, form, 100), 6);
  EXPECT_EQ(fake.CallsNamed("FlashWindow").size(), 12u);
  EXPECT_EQ(fake.CallsNamed("SetTimerInterval"),
            (Calls{"SetTimerInterval(200)", "SetTimerInterval(1)", "SetTimerInterval(200)",
                   "SetTimerInterval(1)"}));
}

}  // namespace
