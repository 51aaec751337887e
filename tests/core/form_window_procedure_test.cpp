// The form's own window procedure: each message runs exactly what its event step
// does (compared with the step run directly on a second platform), messages that
// are not the form's get the default handling, and the end of the session
// unloads once whatever comes after it. Also the twips and pixels conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "main_window/form1.h"
#include "shell_watch/shell_notify.h"

namespace {

using Calls = std::vector<std::string>;
using Result = std::optional<platform::LResult>;

// Both ids are probed one past as well, kSave + 1 and kFlash + 1, to show that the procedure
// matches these exact values and nothing near them.
constexpr platform::WParam kSave = form_design::kSaveCommand;
constexpr platform::WParam kFlash = form_design::kFlashTimerId;

// The platform calls that `act` makes on a fresh platform with a fresh form,
// loaded first unless it is the load itself that is watched.
struct Outcome {
  // Only the calls `act` made, because the list is cleared after the setup.
  Calls calls;
  // What `act` returned. The steps side always returns an empty Result, so only the message side's
  // value is compared with a row.
  Result result;
};

// Each run gets its own platform and form, so the message run and the steps run start from
// identical state and their call lists can be compared one for one.
Outcome RunOnAFreshForm(bool loadFirst, bool timerEnabled,
                        const std::function<Result(Form1&, fake::Platform&)>& act) {
  fake::Platform fake;
  Form1 form;
  if (loadFirst) form.Form_Load();
  // Set after the load, so a row decides whether the flash timer counts as running, whatever the
  // load left behind.
  fake.timerEnabled = timerEnabled;
  // Drops the load's calls, leaving only what `act` does.
  fake.calls.clear();
  Outcome run;
  run.result = act(form, fake);
  run.calls = fake.calls;
  // Leave the shell module idle for the next run in this process.
  mShellNotify::UnregisterShellWatch();
  return run;
}

// One message to send and the direct steps it must match. A nullopt `result` marks the rows where
// WindowProc returns no value of its own.
struct Row {
  const char* what;
  platform::Message message;
  platform::WParam wParam;
  bool timerEnabled;
  Result result;
  // What the message must do, as steps run directly; none: it does nothing.
  std::function<void(Form1&, fake::Platform&)> steps;
};

TEST(FormWindowProcedure, EachMessageRunsItsStepAndOnlyThat) {
  const auto load = [](Form1& form, fake::Platform&) { form.Form_Load(); };
  const auto resize = [](Form1& form, fake::Platform&) { form.Form_Resize(); };
  const auto tick = [](Form1& form, fake::Platform&) { form.tmrFlashMe_Timer(); };
  const auto save = [](Form1& form, fake::Platform&) { form.save_Click(); };
  const auto unload = [](Form1& form, fake::Platform&) { form.Form_Unload(); };
  // A close runs Unload first and only then destroys the window.
  const auto close = [](Form1& form, fake::Platform& platform) {
    form.Form_Unload();
    platform.DestroyWindow();
  };
  // The accelerator row sets the high word of wParam to 1, so the value is no longer kSave and
  // must not save. An end-of-session notice with wParam 0 must do nothing.
  const Row rows[] = {
      {"created", platform::kWmCreate, 0, false, 0, load},
      {"size", platform::kWmSize, 0, false, 0, resize},
      {"flash tick", platform::kWmTimer, kFlash, true, 0, tick},
      {"flash tick while disabled", platform::kWmTimer, kFlash, false, 0, nullptr},
      {"another timer's tick", platform::kWmTimer, kFlash + 1, true, std::nullopt, nullptr},
      {"save", platform::kWmCommand, kSave, false, 0, save},
      {"another command", platform::kWmCommand, kSave + 1, false, std::nullopt, nullptr},
      {"save as an accelerator", platform::kWmCommand, 1u << 16 | kSave, false, std::nullopt,
       nullptr},
      {"close", platform::kWmClose, 0, false, 0, close},
      {"may the session end", platform::kWmQueryEndSession, 0, false, 1, nullptr},
      {"the session ends", platform::kWmEndSession, 1, false, 0, unload},
      {"the session goes on", platform::kWmEndSession, 0, false, 0, nullptr},
      {"destroy", platform::kWmDestroy, 0, false, std::nullopt, nullptr},
      {"a shell notification", platform::kShellNotifyMessage, 0, true, std::nullopt, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only the create row runs on an unloaded form, because the load is the very thing it watches.
    const bool loadFirst = row.message != platform::kWmCreate;
    const Outcome viaMessage = RunOnAFreshForm(
        loadFirst, row.timerEnabled,
        [&](Form1& form, auto&) { return form.WindowProc(row.message, row.wParam, 0); });
    const Outcome viaSteps =
        RunOnAFreshForm(loadFirst, row.timerEnabled, [&](Form1& form, auto& fake) {
          if (row.steps) row.steps(form, fake);
          return Result{};
        });
    EXPECT_EQ(viaMessage.result, row.result);
    EXPECT_EQ(viaMessage.calls, viaSteps.calls);
    // A row without steps must leave the call list empty, so equal lists alone would not let a
    // stray call through.
    EXPECT_EQ(viaMessage.calls.empty(), row.steps == nullptr);
  }
}

class FormWindowProcedureTest : public ::testing::Test {
 protected:
  // The form is created through its window procedure, as the platform would do it, and the setup's
  // calls are cleared.
  FormWindowProcedureTest() {
    form.WindowProc(platform::kWmCreate, 0, 0);
    fake.calls.clear();
  }
  ~FormWindowProcedureTest() override { mShellNotify::UnregisterShellWatch(); }

  Result Send(platform::Message message, platform::WParam wParam = 0) {
    return form.WindowProc(message, wParam, 0);
  }
  // Counts Unloads by their GetProp lookup. Unload makes that call even when nothing is in place,
  // so it counts once per Unload.
  std::size_t Unloads() const { return fake.CallsNamed("GetProp(0x1F0, OldWndProc)").size(); }

  fake::Platform fake;
  Form1 form;
};

TEST_F(FormWindowProcedureTest, CloseUnloadsBeforeTheWindowGoesAndNeverShowsTheHooksBox) {
  EXPECT_EQ(Send(platform::kWmClose), 0);
  EXPECT_EQ(fake.CallsNamed("ChangeNotifyDeregister").size(), 1u);
  EXPECT_EQ(fake.CallsNamed("DestroyWindow"), Calls{"DestroyWindow()"});
  // The registration and the hook were released before the window's last messages.
  const auto at = [&](const std::string& call) {
    return std::find(fake.calls.begin(), fake.calls.end(), call) - fake.calls.begin();
  };
  // The old procedure is put back before DestroyWindow, so the window's last messages no longer
  // pass through the hook.
  EXPECT_LT(at("SetWindowProc(0x1F0, 0xF0F0)"), at("DestroyWindow()"));
  // Those last two messages reach the form's own procedure and no other.
  EXPECT_EQ(fake.formProcMessages, (Calls{"2 0x0 0", "130 0x0 0"}));
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(FormWindowProcedureTest, TheEndOfTheSessionUnloadsOnceWhateverComesAfter) {
  EXPECT_EQ(Send(platform::kWmQueryEndSession), 1);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(Send(platform::kWmEndSession, 1), 0);
  EXPECT_EQ(Unloads(), 1u);
  // A handle of zero shows that the registration was released by that single Unload.
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0u);
  EXPECT_EQ(fake.procs[fake.hwnd], fake::Platform::kFormProc);

  // A second notice of the end, then the close: no Unload again, the window still goes.
  fake.calls.clear();
  // The repeated notice must not unload again.
  Send(platform::kWmEndSession, 1);
  EXPECT_EQ(Send(platform::kWmClose), 0);
  // The close only destroys. Its last messages go through CallWindowProc to the procedure that was
  // saved when the hook went in.
  EXPECT_EQ(fake.calls, (Calls{"DestroyWindow()", "CallWindowProc(0xF0F0, 0x1F0, 2, 0x0, 0)",
                               "CallWindowProc(0xF0F0, 0x1F0, 130, 0x0, 0)"}));
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(FormWindowProcedureTest, ASessionThatGoesOnLeavesTheCloseItsUnload) {
  Send(platform::kWmQueryEndSession);
  Send(platform::kWmEndSession, 0);
  // A session that goes on keeps the registration until the close.
  EXPECT_NE(mShellNotify::ShellWatchHandle(), 0u);
  Send(platform::kWmClose);
  EXPECT_EQ(Unloads(), 1u);
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0u);
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(FormWindowProcedureTest, SaveWithoutTheProgramsFolderFailsWithItsReasonAndWritesNothing) {
  // With no program folder the save stops before any file check.
  fake.programFolder.clear();
  const std::string view = fake.text;
  EXPECT_EQ(Send(platform::kWmCommand, kSave), 0);
  ASSERT_EQ(fake.boxes.size(), 1u);
  // The box names the file and gives the reason on a second line, with an error icon.
  EXPECT_EQ(fake.boxes[0],
            (fake::MessageBoxCall{"日志导出失败: 20261213.log\r\nthe program's folder is not known",
                                  "shellwatch", platform::kMbIconError}));
  EXPECT_TRUE(fake.files.empty());
  EXPECT_TRUE(fake.CallsNamed("FileExists").empty());
  EXPECT_TRUE(fake.CallsNamed("CreateTextFile").empty());
  // A failed save leaves the view untouched.
  EXPECT_EQ(fake.text, view);
}

// At 96 dpi, 5175 twips × 96 / 1440 = 345 exactly. At 144 dpi the result is 517.5 and rounds to
// 518. At 96 dpi, 7 twips is 0.47 and gives 0, while 8 twips is 0.53 and gives 1.
TEST(FormDesign, TwipsAndPixelsRoundToTheNearestAsMulDivDoes) {
  const struct {
    int twips;
    double dpi;
    int pixels;
  } toPixels[] = {
      {5175, 96, 345},  {13410, 96, 894}, {120, 96, 8},
      {13455, 96, 897}, {5175, 144, 518},                  // 517.5: halves away from zero
      {-5, 144, -1},                                       // -0.5
      {7, 96, 0},       {8, 96, 1},       {5175, 0, 345},  // no resolution told: 96 dpi
      {5175, 120, 431},
  };
  for (const auto& c : toPixels) {
    EXPECT_EQ(form_design::PixelsFromTwips(c.twips, c.dpi), c.pixels)
        << c.twips << " twips at " << c.dpi << " dpi";
  }
  const struct {
    int pixels;
    double dpi;
    int twips;
  } toTwips[] = {
      {345, 96, 5175}, {1, 96, 15},      {1, 144, 10},     {1, 192, 8},  // 7.5
      {-1, 192, -8},   {894, -1, 13410}, {517, 144, 5170},
  };
  for (const auto& c : toTwips) {
    EXPECT_EQ(form_design::TwipsFromPixels(c.pixels, c.dpi), c.twips)
        << c.pixels << " pixels at " << c.dpi << " dpi";
  }
}

}  // namespace
