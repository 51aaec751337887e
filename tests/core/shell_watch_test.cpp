/*
 * These tests cover the shell helpers, which cut text at a NUL, fetch the desktop item list and
 * look up names and paths, and the shell watch's register and unregister states. They run against
 * a fake platform that records each call as a text line. A refused registration leaves the desktop
 * list held with no handle. The next registration frees that list before asking for a new one. The
 * fixture's destructor depends on that to return the module to idle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "shell_watch/shell_defs.h"
#include "shell_watch/shell_notify.h"

namespace {

using namespace platform;
using Calls = std::vector<std::string>;

// Strings with embedded NULs are built with explicit lengths because a literal would end at the
// first NUL. For example, "名称" is six UTF-8 bytes, plus two NULs and "x", which makes 9.
TEST(TextBeforeNull, CutsAtTheFirstNul) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain", "plain"}, {std::string("ab\0cd", 5), "ab"},      {std::string("\0abc", 4), ""},
      {"", ""},           {std::string("名称\0\0x", 9), "名称"},
  };
  for (const Case& c : cases) EXPECT_EQ(mShellDefs::TextBeforeNull(c.text), c.expected);
}

// Any nonzero status gives 0. That is 1 in the watch tests and a negative code here.
TEST(SpecialFolderPidl, OnlyAZeroStatusGivesTheList) {
  fake::Platform fake;
  // The desktop is requested with owner 0 and folder 0, and the fake's list value comes back
  // unchanged.
  EXPECT_EQ(mShellDefs::SpecialFolderPidl(0, kCsidlDesktop), fake.specialFolderPidl);
  EXPECT_EQ(fake.calls, Calls{"GetSpecialFolderLocation(0x0, 0)"});
  fake.specialFolderStatus = static_cast<std::int32_t>(0x80004005);  // the cell is written anyway
  EXPECT_EQ(mShellDefs::SpecialFolderPidl(0, kCsidlDesktop), 0u);
}

TEST(PidlNames, RefusedOrEmptyAnswersGiveEmptyText) {
  fake::Platform fake;
  // The first field of each answer is the accept flag. A refusal must not let stale text through,
  // and an accepted answer that starts with a NUL gives empty text.
  fake.displayNames[0x10] = {0, "stale"};
  fake.displayNames[0x20] = {1, std::string("\0junk", 5)};
  fake.displayNames[0x30] = {1, std::string("文档\0junk", 11)};
  fake.paths[0x10] = {0, "C:\\stale"};
  fake.paths[0x30] = {1, std::string("D:\\很长的路径\\文档\0\0\0", 25)};
  EXPECT_EQ(mShellDefs::PidlDisplayName(0x10), "");
  EXPECT_EQ(mShellDefs::PidlDisplayName(0x20), "");
  EXPECT_EQ(mShellDefs::PidlDisplayName(0x30), "文档");
  EXPECT_EQ(mShellDefs::PidlPath(0x10), "");
  EXPECT_EQ(mShellDefs::PidlPath(0x30), "D:\\很长的路径\\文档");
  // Paths are not cut at 260 bytes.
  const std::string longPath = "/home/li/" + std::string(400, 'x');
  fake.paths[0x40] = {1, longPath};
  EXPECT_EQ(mShellDefs::PidlPath(0x40), longPath);
}

// Drives the module's state through its own operations, and back to idle after.
class ShellWatchTest : public ::testing::Test {
 protected:
  // Deregistration is forced to succeed so any live watch ends. After that, a list can still be
  // held only after a refusal.
  ~ShellWatchTest() override {
    fake.deregisterResult = 1;
    mShellNotify::UnregisterShellWatch();
    fake.specialFolderStatus = 1;
    // With the folder lookup failing, this extra registration frees the held list and leaves the
    // module idle, as the last test checks.
    if (mShellNotify::DesktopPidl() != 0) mShellNotify::RegisterShellWatch(fake.hwnd);
  }

  // A zero result refuses the registration. The default 0x51 is then restored so later
  // registrations get that handle.
  void Refuse() {
    fake.registerResult = 0;
    EXPECT_FALSE(mShellNotify::RegisterShellWatch(fake.hwnd));
    fake.registerResult = 0x51;
  }

  fake::Platform fake;
};

TEST_F(ShellWatchTest, RegistersTheDesktopRecursivelyForEverything) {
  ASSERT_TRUE(mShellNotify::RegisterShellWatch(0x1F0));
  EXPECT_EQ(fake.calls, (Calls{"GetSpecialFolderLocation(0x0, 0)",
                               "ChangeNotifyRegister(0x1F0, 255, -1, 1025, 1)"}));
  ASSERT_EQ(fake.registeredEntries.size(), 1u);
  EXPECT_EQ(fake.registeredEntries[0].pidl, 0xD000u);
  EXPECT_EQ(fake.registeredEntries[0].recursive, -1);
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0x51u);
  EXPECT_EQ(mShellNotify::DesktopPidl(), 0xD000u);

  // Watching: a second registration calls nothing and changes nothing.
  fake.calls.clear();
  // A held handle blocks a second registration before any platform call is made.
  EXPECT_FALSE(mShellNotify::RegisterShellWatch(0x1F0));
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0x51u);

  // Back to idle, and able to register again.
  EXPECT_TRUE(mShellNotify::UnregisterShellWatch());
  // The watch is deregistered before its list is freed.
  EXPECT_EQ(fake.calls, (Calls{"ChangeNotifyDeregister(0x51)", "CoTaskMemFree(0xD000)"}));
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0u);
  EXPECT_EQ(mShellNotify::DesktopPidl(), 0u);
  EXPECT_TRUE(mShellNotify::RegisterShellWatch(0x1F0));
}

TEST_F(ShellWatchTest, DeregistrationCountsOnlyTheLow16Bits) {
  ASSERT_TRUE(mShellNotify::RegisterShellWatch(0x1F0));
  // Each of these values has a low word of zero, so each counts as a refusal. Then 0x10001, with a
  // low word of 1, succeeds.
  for (std::int32_t refusal : {0, 0x10000, static_cast<std::int32_t>(0xFFFF0000)}) {
    fake.deregisterResult = refusal;
    EXPECT_FALSE(mShellNotify::UnregisterShellWatch());
    EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0x51u);
    EXPECT_EQ(mShellNotify::DesktopPidl(), 0xD000u);
  }
  // A refused deregistration keeps the list, so it must not be freed.
  EXPECT_TRUE(fake.CallsNamed("CoTaskMemFree").empty());
  fake.deregisterResult = 0x10001;
  EXPECT_TRUE(mShellNotify::UnregisterShellWatch());
}

TEST_F(ShellWatchTest, WithoutADesktopListNothingIsRegistered) {
  fake.specialFolderStatus = 1;
  EXPECT_FALSE(mShellNotify::RegisterShellWatch(0x1F0));
  EXPECT_TRUE(fake.CallsNamed("ChangeNotifyRegister").empty());
  EXPECT_EQ(mShellNotify::DesktopPidl(), 0u);
}

// After a refusal the handle is 0 while the list stays held. Unregister goes by the handle, so it
// makes no calls and leaves the list alone.
TEST_F(ShellWatchTest, RefusedRegistrationKeepsTheListAndUnregisterCallsNothing) {
  Refuse();
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0u);
  EXPECT_EQ(mShellNotify::DesktopPidl(), 0xD000u);

  fake.calls.clear();
  EXPECT_FALSE(mShellNotify::UnregisterShellWatch());
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(mShellNotify::DesktopPidl(), 0xD000u);
}

TEST_F(ShellWatchTest, TryingAgainAfterARefusalReleasesTheHeldList) {
  Refuse();
  fake.specialFolderPidl = 0xD100;
  fake.calls.clear();
  EXPECT_TRUE(mShellNotify::RegisterShellWatch(0x1F0));
  // The held 0xD000 is freed first, and only then is 0xD100 fetched.
  EXPECT_EQ(fake.calls, (Calls{"CoTaskMemFree(0xD000)", "GetSpecialFolderLocation(0x0, 0)",
                               "ChangeNotifyRegister(0x1F0, 255, -1, 1025, 1)"}));
  EXPECT_EQ(mShellNotify::DesktopPidl(), 0xD100u);
}

TEST_F(ShellWatchTest, TryingAgainAfterARefusalWithoutADesktopListEndsIdleWithTheListReleased) {
  Refuse();
  fake.specialFolderStatus = 1;
  fake.calls.clear();
  EXPECT_FALSE(mShellNotify::RegisterShellWatch(0x1F0));
  EXPECT_EQ(fake.calls, (Calls{"CoTaskMemFree(0xD000)", "GetSpecialFolderLocation(0x0, 0)"}));
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0u);
  EXPECT_EQ(mShellNotify::DesktopPidl(), 0u);

  // Idle: nothing is held, so ending the watch calls nothing.
  fake.calls.clear();
  EXPECT_FALSE(mShellNotify::UnregisterShellWatch());
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
