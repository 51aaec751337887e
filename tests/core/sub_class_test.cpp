/*
 * These tests cover window subclassing. HookWindow checks the "OldWndProc" property for an
 * existing hook, installs HookedWindowProc and stores the previous procedure in that property. The
 * hook writes an entry through the form for shell notification messages, then passes the message
 * to the stored procedure and returns its result. When a hooked window gets kWmNcDestroy, the hook
 * unhooks it and shows a box. A failed install shows a box and leaves the procedure and properties
 * as they were. The fixture holds the fake platform and the Form1 that entries are written to.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "main_window/form1.h"
#include "main_window/sub_class.h"
#include "platform/shell_events.h"

namespace {

using namespace platform;
using Calls = std::vector<std::string>;

class SubClassTest : public ::testing::Test {
 protected:
  // This is the address the fake gives the hook procedure, which is compared against the window's
  // procedure slot.
  ProcAddress HookAddress() { return fake.ProcAddressOf(&mSubClass::HookedWindowProc); }
  // Returns 0 when the property is absent, so a removed property reads as 0.
  std::uintptr_t Property() {
    auto found = fake.props.find({fake.hwnd, "OldWndProc"});
    return found == fake.props.end() ? 0 : found->second;
  }

  fake::Platform fake;
  Form1 form;
};

TEST_F(SubClassTest, HookAndUnhookRoundTrip) {
  ASSERT_TRUE(mSubClass::HookWindow(fake.hwnd));
  // The order is: look for an existing hook, swap in the hook, then store the old procedure
  // 0xF0F0.
  EXPECT_EQ(fake.calls, (Calls{"GetProp(0x1F0, OldWndProc)",
                               "SetWindowProc(0x1F0, " + fake::Hex(HookAddress()) + ")",
                               "SetProp(0x1F0, OldWndProc, 0xF0F0)"}));
  EXPECT_EQ(fake.procs[fake.hwnd], HookAddress());
  EXPECT_EQ(Property(), fake::Platform::kFormProc);
  EXPECT_TRUE(fake.boxes.empty());

  EXPECT_TRUE(mSubClass::UnhookWindow(fake.hwnd));
  EXPECT_EQ(fake.procs[fake.hwnd], fake::Platform::kFormProc);
  EXPECT_EQ(Property(), 0u);
  // The property is already gone, so a second unhook fails.
  EXPECT_FALSE(mSubClass::UnhookWindow(fake.hwnd));
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(SubClassTest, NotificationIsHandledOnceThenPassedOnUnchanged) {
  ASSERT_TRUE(mSubClass::HookWindow(fake.hwnd));
  NotifyItems items{};
  const auto wParam = reinterpret_cast<WParam>(&items);
  // The hook returns the stored procedure's result, and passes the message on with the same wParam
  // and lParam.
  EXPECT_EQ(fake.Deliver(fake.hwnd, kShellNotifyMessage, wParam, SHCNE_UPDATEDIR),
            fake::Platform::kFormProcResult);
  // An rfind at position 0 that returns 0 means the text begins with the update-directory heading.
  EXPECT_EQ(fake.text.rfind("========================更新当前目录信息", 0), 0u);
  EXPECT_EQ(fake.textUpdates, 1);
  EXPECT_EQ(fake.formProcMessages,
            Calls{"1025 " + fake::Hex(wParam) + " " + std::to_string(SHCNE_UPDATEDIR)});

  // Anything else goes through untouched.
  fake.textUpdates = 0;
  // The form procedure logs the message in decimal, wParam in hex and lParam as a signed number.
  EXPECT_EQ(fake.Deliver(fake.hwnd, 0x000F, 7, -9), fake::Platform::kFormProcResult);
  EXPECT_EQ(fake.formProcMessages.back(), "15 0x7 -9");
  EXPECT_EQ(fake.textUpdates, 0);
  EXPECT_TRUE(fake.boxes.empty());
}

// The view as the replaced procedure found it when a notification reached it.
std::string viewSeenByTheNextProcedure;

// Records the view at the moment a notification arrives, and returns 5 so the test can see that
// the hook passes this procedure's result through.
LResult NextProcedure(Hwnd, Message message, WParam, LParam) {
  if (message == kShellNotifyMessage) viewSeenByTheNextProcedure = platform::Form().Text();
  return 5;
}

TEST_F(SubClassTest, TheReplacedProcedureGetsANotificationOnlyOnceItsEntryIsWritten) {
  fake.procs[fake.hwnd] = fake.ProcAddressOf(&NextProcedure);
  ASSERT_TRUE(mSubClass::HookWindow(fake.hwnd));
  viewSeenByTheNextProcedure = "not called";
  NotifyItems items{};
  EXPECT_EQ(fake.Deliver(fake.hwnd, kShellNotifyMessage, reinterpret_cast<WParam>(&items),
                         SHCNE_UPDATEDIR),
            5);
  EXPECT_EQ(fake.text.rfind("========================更新当前目录信息", 0), 0u);
  // Identical text shows that the entry was written before the message was passed on.
  EXPECT_EQ(viewSeenByTheNextProcedure, fake.text);
}

// In each case the procedure slot and the properties must match their state before the call. So a
// failed SetProp must also put the procedure back, and the box names the handle after "&H".
TEST_F(SubClassTest, FailedInstallShowsTheBoxAndChangesNothing) {
  struct Case {
    const char* name;
    const char* failing;
    bool hookedBefore;
  } cases[] = {
      {"already hooked", nullptr, true},
      {"procedure not replaced", "SetWindowProc", false},
      {"property not stored", "SetProp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Platform local;
    if (c.hookedBefore) {
      ASSERT_TRUE(mSubClass::HookWindow(local.hwnd));
    }
    if (c.failing) local.failing.insert(c.failing);
    const auto procBefore = local.procs[local.hwnd];
    const auto propsBefore = local.props;

    EXPECT_FALSE(mSubClass::HookWindow(local.hwnd));
    EXPECT_EQ(local.boxes, (std::vector<fake::MessageBoxCall>{
                               {"Unable to successfully subclass &H1F0", "shellwatch", 16}}));
    EXPECT_EQ(local.procs[local.hwnd], procBefore);
    EXPECT_EQ(local.props, propsBefore);
  }
}

// Each round first fails a hook, which produces the first box. It then hooks for real and destroys
// the window, which produces the second box and leaves the handle unhooked for the next round.
TEST_F(SubClassTest, HandlesAreWrittenInUpperCaseHexWithoutLeadingZeros) {
  const std::pair<Hwnd, std::string> handles[] = {
      {0x1F0, "1F0"},
      {0x8000ABCD, "8000ABCD"},
      {0xA, "A"},
      {0x123456789AB, "123456789AB"},  // handles are pointer-sized
      {0xFEDCBA9876543210, "FEDCBA9876543210"},
  };
  for (const auto& [handle, digits] : handles) {
    SCOPED_TRACE(digits);
    fake.procs[handle] = fake::Platform::kFormProc;
    fake.boxes.clear();
    fake.failing = {"SetWindowProc"};
    EXPECT_FALSE(mSubClass::HookWindow(handle));
    fake.failing.clear();
    ASSERT_TRUE(mSubClass::HookWindow(handle));
    fake.Deliver(handle, kWmNcDestroy, 0, 0);
    EXPECT_EQ(fake.boxes, (std::vector<fake::MessageBoxCall>{
                              {"Unable to successfully subclass &H" + digits, "shellwatch", 16},
                              {"Unubclassed &H" + digits, "WndProc Error", 16}}));
  }
}

TEST_F(SubClassTest, UnhookFailuresChangeNothingAndShowNothing) {
  // Unhooking fails before RemoveProp is reached when no property is stored.
  EXPECT_FALSE(mSubClass::UnhookWindow(fake.hwnd));  // never hooked
  EXPECT_EQ(fake.CallsNamed("RemoveProp").size(), 0u);

  ASSERT_TRUE(mSubClass::HookWindow(fake.hwnd));
  // If the property cannot be removed, the hook stays installed.
  fake.failing = {"RemoveProp"};
  EXPECT_FALSE(mSubClass::UnhookWindow(fake.hwnd));
  EXPECT_EQ(fake.procs[fake.hwnd], HookAddress());

  // The property goes even when the procedure cannot be put back.
  fake.failing = {"SetWindowProc"};
  // No box appears for either failure.
  EXPECT_FALSE(mSubClass::UnhookWindow(fake.hwnd));
  EXPECT_EQ(Property(), 0u);
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(SubClassTest, DestroyingAHookedWindowUnhooksItAndSaysSo) {
  ASSERT_TRUE(mSubClass::HookWindow(fake.hwnd));
  fake.calls.clear();
  // The window's own procedure gets kWmNcDestroy through CallWindowProc, and its result is
  // returned.
  EXPECT_EQ(fake.Deliver(fake.hwnd, kWmNcDestroy, 0, 0), fake::Platform::kFormProcResult);
  EXPECT_EQ(fake.procs[fake.hwnd], fake::Platform::kFormProc);
  EXPECT_EQ(Property(), 0u);
  EXPECT_EQ(fake.boxes,
            (std::vector<fake::MessageBoxCall>{{"Unubclassed &H1F0", "WndProc Error", 16}}));
  // The window's own procedure still gets the message, after the box.
  EXPECT_EQ(fake.calls.back(), "CallWindowProc(0xF0F0, 0x1F0, 130, 0x0, 0)");
  EXPECT_EQ(fake.formProcMessages, Calls{"130 0x0 0"});
}

// The first part shows that destroy unhooks before its box, so the nested notification skips the
// hook. The second part shows a failed hook on another window whose box arrives while fake.hwnd is
// still hooked, so that notification does become an entry.
TEST_F(SubClassTest, NotificationsDuringAModalBoxStillBecomeEntries) {
  ASSERT_TRUE(mSubClass::HookWindow(fake.hwnd));
  NotifyItems items{};
  fake.duringMessageBox = [&] {
    fake.Deliver(fake.hwnd, kShellNotifyMessage, reinterpret_cast<WParam>(&items), SHCNE_CREATE);
  };
  fake.Deliver(fake.hwnd, kWmNcDestroy, 0, 0);
  // Unhooked before the box, so the nested message skips the hook and adds nothing.
  EXPECT_EQ(fake.textUpdates, 0);

  // The form procedure is put back in the slot before the window is hooked again.
  fake.procs[fake.hwnd] = fake::Platform::kFormProc;
  ASSERT_TRUE(mSubClass::HookWindow(fake.hwnd));
  fake.failing = {"SetWindowProc"};
  // 0x2A0 gets a procedure so that a second window exists whose hook can fail.
  fake.procs[0x2A0] = fake::Platform::kFormProc;
  fake.duringMessageBox = [&] {
    fake.Deliver(fake.hwnd, kShellNotifyMessage, reinterpret_cast<WParam>(&items), SHCNE_CREATE);
  };
  EXPECT_FALSE(mSubClass::HookWindow(0x2A0));
  EXPECT_EQ(fake.textUpdates, 1);
}

}  // namespace
