// Tests that need a user and mount namespace of their own: there the test may
// lower its inotify watch limit and mount file systems, as a machine's
// administrator would, without changing the machine the tests run on.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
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
    ASSERT_TRUE(WaitUntil([&] { return program.Count(seen) == 1; }));
    // More refusals (a new folder beyond the limit) bring no second box.
    fs::create_directories(home / "new/one/two");
    MakeEmptyFile(home / "after-refusals.txt");
    const std::string after = ItemEntry(
        platform::SHCNE_CREATE, {{"after-refusals.txt", home.Path() + "/after-refusals.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return program.Count(after) == 1; }));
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
  ASSERT_TRUE(SetInstanceLimit(static_cast<long>(InotifyInstances().size())));
  {
    RunningProgram program(home.Path());
    ASSERT_TRUE(WaitUntil([] { return ShownBoxes().size() >= 2; })) << ShownBoxes().size();
    EXPECT_TRUE(HasBoxWith("Files and folders below " + home.Path() +
                           " are not watched for now: the system gives no inotify instance: "
                           "Too many open files"));
    EXPECT_TRUE(HasBoxWith("File associations are not watched for now"));
    // Drives are still watched.
    fs::create_directories(home / "usb");
    ASSERT_EQ(mount("ramfs", (home / "usb").c_str(), "ramfs", 0, nullptr), 0);
    const std::string added = ItemEntry(platform::SHCNE_DRIVEADD, {{"usb", home.Path() + "/usb"}});
    ASSERT_TRUE(WaitUntil([&] { return program.Count(added) == 1; })) << program.View();
    ASSERT_EQ(umount((home / "usb").c_str()), 0);

    // Once instances can be had again, the files are watched again, after a
    // refresh of the whole desktop for what was missed meanwhile.
    ASSERT_TRUE(SetInstanceLimit(128));
    const std::string refresh = ItemEntry(
        platform::SHCNE_UPDATEDIR, {{fs::path(home.Path()).filename().string(), home.Path()}});
    ASSERT_TRUE(WaitUntil([&] { return program.Count(refresh) == 1; })) << program.View();
    MakeEmptyFile(home / "docs/back.txt");
    const std::string back =
        ItemEntry(platform::SHCNE_CREATE, {{"back.txt", home.Path() + "/docs/back.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return program.Count(back) == 1; })) << program.View();
    EXPECT_EQ(ShownBoxes().size(), 2u);
  }
  SetInstanceLimit(128);
  ShownBoxes().clear();
}

std::size_t CountTitled(RunningProgram& program, std::int32_t code) {
  const std::string title = TitleOnlyEntry(code).substr(0, TitleOnlyEntry(code).find("\r\n"));
  std::size_t n = 0;
  for (const std::string& text : program.EntryTexts()) n += text.rfind(title + "\r\n", 0) == 0;
  return n;
}

// The mounts an unprivileged user may make: a drive is what the desktop shows as
// one; a system mount (tmpfs, overlay, bind) is none, wherever it is.
TEST(Mounts, ADriveInTheHomeFolderComesAndGoesASystemMountGivesNoDriveAndItsFilesAreHome) {
  if (!ownNamespace) GTEST_SKIP() << "no user namespace here";
  SetWatchLimit(100000);
  TempFolder home;
  // Outside the run's home folder, where GIO would show nothing anyway.
  TempFolder elsewhere("shellwatch-mount", "/var/tmp");
  for (const char* folder : {"disk", "scratch"}) fs::create_directories(home / folder);
  for (const char* folder : {"tmp", "lower", "upper", "work", "merged", "bound", "source"}) {
    fs::create_directories(elsewhere / folder);
  }
  RunningProgram program(home.Path());
  ASSERT_EQ(mount("ramfs", (home / "disk").c_str(), "ramfs", 0, nullptr), 0)
      << std::strerror(errno);
  const std::string added = ItemEntry(platform::SHCNE_DRIVEADD, {{"disk", home / "disk"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(added) == 1; })) << program.View();
  // The drive is watched as the home folder is.
  MakeEmptyFile(home / "disk/photo.jpg");
  const std::string onIt =
      ItemEntry(platform::SHCNE_CREATE, {{"photo.jpg", home / "disk/photo.jpg"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(onIt) == 1; })) << program.View();

  // System mounts: a tmpfs inside the home folder, and elsewhere a tmpfs, an
  // overlay (as a container's start makes) and a bind mount.
  ASSERT_EQ(mount("tmpfs", (home / "scratch").c_str(), "tmpfs", 0, "size=1m"), 0);
  ASSERT_EQ(mount("tmpfs", (elsewhere / "tmp").c_str(), "tmpfs", 0, "size=1m"), 0);
  const std::string layers = "lowerdir=" + (elsewhere / "lower") +
                             ",upperdir=" + (elsewhere / "upper") +
                             ",workdir=" + (elsewhere / "work");
  const bool overlay =
      mount("overlay", (elsewhere / "merged").c_str(), "overlay", 0, layers.c_str()) == 0;
  ASSERT_EQ(mount((elsewhere / "source").c_str(), (elsewhere / "bound").c_str(), nullptr, MS_BIND,
                  nullptr),
            0);
  // What is in the tmpfs belongs to the home folder still.
  MakeEmptyFile(home / "scratch/notes.txt");
  const std::string inScratch =
      ItemEntry(platform::SHCNE_CREATE, {{"notes.txt", home / "scratch/notes.txt"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(inScratch) == 1; })) << program.View();
  for (const char* folder : {"tmp", "bound"}) ASSERT_EQ(umount((elsewhere / folder).c_str()), 0);
  if (overlay) {
    ASSERT_EQ(umount((elsewhere / "merged").c_str()), 0);
  }
  ASSERT_EQ(umount((home / "scratch").c_str()), 0);

  ASSERT_EQ(umount((home / "disk").c_str()), 0);
  const std::string removed = ItemEntry(platform::SHCNE_DRIVEREMOVED, {{"disk", home / "disk"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(removed) == 1; })) << program.View();
  // And the folder it covered is watched again.
  MakeEmptyFile(home / "disk/underneath.txt");
  const std::string under =
      ItemEntry(platform::SHCNE_CREATE, {{"underneath.txt", home / "disk/underneath.txt"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(under) == 1; })) << program.View();
  EXPECT_EQ(CountTitled(program, platform::SHCNE_DRIVEADD), 1u) << program.View();
  EXPECT_EQ(CountTitled(program, platform::SHCNE_DRIVEREMOVED), 1u) << program.View();
  if (!overlay) std::fprintf(stderr, "overlay cannot be mounted here: its case was left out\n");
}

}  // namespace
}  // namespace shellwatch_test

int main(int argc, char** argv) {
  shellwatch_test::ownNamespace = shellwatch_test::EnterOwnNamespace();
  if (!shellwatch_test::ownNamespace) std::fprintf(stderr, "no user namespace: tests skip\n");
  return shellwatch_test::RunQtTests(argc, argv);
}
