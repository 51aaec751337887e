// Tests that need a user and mount namespace of their own: there the test may
// lower its inotify watch limit and mount file systems, as a machine's
// administrator would, without changing the machine the tests run on.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "own_namespace.h"
#include "platform/shell_events.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

namespace fs = std::filesystem;
bool ownNamespace = false;

bool SetWatchLimit(long limit) {
  return WriteProcFile("/proc/sys/user/max_inotify_watches", std::to_string(limit));
}

bool SetInstanceLimit(long limit) {
  return WriteProcFile("/proc/sys/user/max_inotify_instances", std::to_string(limit));
}

bool HasBoxWith(const std::string& text) {
  for (const std::string& box : ShownBoxes()) {
    if (box.find(text) != std::string::npos) return true;
  }
  return false;
}

std::size_t Count(RunningProgram& program, const std::string& entry) {
  std::size_t n = 0;
  for (const std::string& text : program.EntryTexts()) n += text == entry ? 1 : 0;
  return n;
}

TEST(WatchLimit, RefusalIsToldOnceNamingFolderLimitAndRemedyAndTheRestStaysWatched) {
  if (!ownNamespace) GTEST_SKIP() << "no user namespace here";
  TempFolder home;
  for (int i = 0; i < 60; ++i) fs::create_directories(home / ("f" + std::to_string(i) + "/sub"));
  ASSERT_TRUE(SetWatchLimit(40));
  ShownBoxes().clear();
  {
    RunningProgram program(home.Path());
    ASSERT_TRUE(WaitUntil([] { return !ShownBoxes().empty(); }));
    const std::string& box = ShownBoxes().front();
    EXPECT_NE(box.find("fs.inotify.max_user_watches = 40"), std::string::npos) << box;
    EXPECT_NE(box.find("sudo sysctl fs.inotify.max_user_watches="), std::string::npos) << box;
    EXPECT_NE(box.find(home.Path() + "/f"), std::string::npos) << box;

    // The top folder was watched before the limit was reached.
    MakeEmptyFile(home / "still-seen.txt");
    const std::string seen =
        ItemEntry(platform::SHCNE_CREATE, {{"still-seen.txt", home.Path() + "/still-seen.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return Count(program, seen) == 1; }));
    // More refusals (a new folder beyond the limit) bring no second box.
    fs::create_directories(home / "new/one/two");
    MakeEmptyFile(home / "after-refusals.txt");
    const std::string after = ItemEntry(
        platform::SHCNE_CREATE, {{"after-refusals.txt", home.Path() + "/after-refusals.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return Count(program, after) == 1; }));
    EXPECT_EQ(ShownBoxes().size(), 1u);
  }
  SetWatchLimit(100000);
  ShownBoxes().clear();
}

TEST(InotifyInstances, ASourceWithoutOneIsToldTheRestRunsAndItComesBack) {
  if (!ownNamespace) GTEST_SKIP() << "no user namespace here";
  SetWatchLimit(100000);
  TempFolder home;
  fs::create_directories(home / "docs");
  ShownBoxes().clear();
  // Not one instance to be had: neither files nor associations can be watched.
  ASSERT_TRUE(SetInstanceLimit(InotifyInstances()));
  {
    RunningProgram program(home.Path());
    ASSERT_TRUE(WaitUntil([] { return ShownBoxes().size() >= 2; })) << ShownBoxes().size();
    EXPECT_TRUE(HasBoxWith("Files and folders below " + home.Path() +
                           " are not watched for now: the system gives no inotify instance: "
                           "Too many open files"));
    EXPECT_TRUE(HasBoxWith("File associations are not watched for now"));
    // Drives are still watched.
    fs::create_directories(home / "usb");
    ASSERT_EQ(mount("tmpfs", (home / "usb").c_str(), "tmpfs", 0, "size=1m"), 0);
    const std::string added = ItemEntry(platform::SHCNE_DRIVEADD, {{"usb", home.Path() + "/usb"}});
    ASSERT_TRUE(WaitUntil([&] { return Count(program, added) == 1; })) << program.View();
    ASSERT_EQ(umount((home / "usb").c_str()), 0);

    // Once instances can be had again, the files are watched again, after a
    // refresh of the whole desktop for what was missed meanwhile.
    ASSERT_TRUE(SetInstanceLimit(128));
    const std::string refresh = ItemEntry(
        platform::SHCNE_UPDATEDIR, {{fs::path(home.Path()).filename().string(), home.Path()}});
    ASSERT_TRUE(WaitUntil([&] { return Count(program, refresh) == 1; })) << program.View();
    MakeEmptyFile(home / "docs/back.txt");
    const std::string back =
        ItemEntry(platform::SHCNE_CREATE, {{"back.txt", home.Path() + "/docs/back.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return Count(program, back) == 1; })) << program.View();
    EXPECT_EQ(ShownBoxes().size(), 2u);
  }
  SetInstanceLimit(128);
  ShownBoxes().clear();
}

TEST(Mounts, AppearingAndDisappearingGiveDriveAddAndDriveRemoved) {
  if (!ownNamespace) GTEST_SKIP() << "no user namespace here";
  SetWatchLimit(100000);
  TempFolder home;
  TempFolder elsewhere("shellwatch-mount");
  fs::create_directories(home / "usb");
  RunningProgram program(home.Path());
  // One inside the home folder, one anywhere else on the system.
  ASSERT_EQ(mount("tmpfs", (home / "usb").c_str(), "tmpfs", 0, "size=1m"), 0)
      << std::strerror(errno);
  ASSERT_EQ(mount("tmpfs", elsewhere.Path().c_str(), "tmpfs", 0, "size=1m"), 0);
  const std::string added = ItemEntry(platform::SHCNE_DRIVEADD, {{"usb", home.Path() + "/usb"}});
  const std::string addedElsewhere =
      ItemEntry(platform::SHCNE_DRIVEADD,
                {{fs::path(elsewhere.Path()).filename().string(), elsewhere.Path()}});
  ASSERT_TRUE(WaitUntil([&] {
    return Count(program, added) == 1 && Count(program, addedElsewhere) == 1;
  })) << program.View();
  // The mounted file system is watched too.
  MakeEmptyFile(home / "usb/photo.jpg");
  const std::string onIt =
      ItemEntry(platform::SHCNE_CREATE, {{"photo.jpg", home.Path() + "/usb/photo.jpg"}});
  ASSERT_TRUE(WaitUntil([&] { return Count(program, onIt) == 1; })) << program.View();
  ASSERT_EQ(umount((home / "usb").c_str()), 0);
  ASSERT_EQ(umount(elsewhere.Path().c_str()), 0);
  const std::string removed =
      ItemEntry(platform::SHCNE_DRIVEREMOVED, {{"usb", home.Path() + "/usb"}});
  ASSERT_TRUE(WaitUntil([&] { return Count(program, removed) == 1; })) << program.View();
  // And the folder it covered is watched again.
  MakeEmptyFile(home / "usb/underneath.txt");
  const std::string under =
      ItemEntry(platform::SHCNE_CREATE, {{"underneath.txt", home.Path() + "/usb/underneath.txt"}});
  ASSERT_TRUE(WaitUntil([&] { return Count(program, under) == 1; })) << program.View();
}

}  // namespace
}  // namespace shellwatch_test

int main(int argc, char** argv) {
  shellwatch_test::ownNamespace = shellwatch_test::EnterOwnNamespace();
  if (!shellwatch_test::ownNamespace) std::fprintf(stderr, "no user namespace: tests skip\n");
  return shellwatch_test::RunQtTests(argc, argv);
}
