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
#include "scoped_environment.h"

namespace shellwatch_test {
namespace {

namespace fs = std::filesystem;
using linux_backend::Application;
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

// Troubles that come together at the start: each cause is told once, and the
// boxes come one after another, never one over another.
struct TogetherCase {
  const char* name;
  bool watchLimit;                 // a home of 120 folders, 40 watches to be had
  bool noInstance;                 // not one inotify instance to be had
  bool settingTrouble;             // a setting file with a line not understood
  std::vector<std::string> boxes;  // what each box holds, whatever their order
};

void PrintTo(const TogetherCase& row, std::ostream* out) { *out << row.name; }

class TroublesTogether : public ::testing::TestWithParam<TogetherCase> {};

TEST_P(TroublesTogether, EachCauseIsToldOnceAndOneBoxIsUpAtATime) {
  if (!ownNamespace) GTEST_SKIP() << "no user namespace here";
  const TogetherCase& row = GetParam();
  TempFolder home;
  // Samba's usershare folder, with a share in it, as on a desktop that shares.
  TempFolder shares("usershares");
  WriteFile(shares / "music", "#VERSION 2\npath=/srv/music\nsharename=music\n");
  fs::create_directories(home / "config/shellwatch");
  WriteFile(home / "config/shellwatch/shellwatch.conf", "[SystemLog]\nForward=maybe\n");
  ScopedEnvironment configHome("XDG_CONFIG_HOME", home / "config");
  ScopedEnvironment configDirs("XDG_CONFIG_DIRS", home / "none");
  if (row.watchLimit) {
    for (int i = 0; i < 60; ++i) fs::create_directories(home / ("f" + std::to_string(i) + "/sub"));
  }
  ASSERT_TRUE(SetWatchLimit(row.watchLimit ? 40 : 100000));
  if (row.noInstance) {
    ASSERT_TRUE(SetInstanceLimit(static_cast<long>(InotifyInstances().size())));
  }
  ShownBoxes().clear();
  MostBoxesUpAtOnce() = 0;
  {
    SlowReading reading(std::chrono::milliseconds(300));
    RunningProgram program(home.Path(), {}, [&](Application&, Application::Options& options) {
      options.system.userShares = shares.Path();
      if (row.settingTrouble)
        options.settingTroubles = Application::Options::FromEnvironment().settingTroubles;
    });
    ASSERT_TRUE(WaitUntil([&] { return ShownBoxes().size() >= row.boxes.size(); }))
        << ShownBoxes().size();
    // Nothing more comes, not even when the sources that could not run try again.
    RunEventsFor(std::chrono::milliseconds(2500));
  }
  SetWatchLimit(100000);
  SetInstanceLimit(128);
  EXPECT_EQ(MostBoxesUpAtOnce(), 1u);
  ASSERT_EQ(ShownBoxes().size(), row.boxes.size()) << ::testing::PrintToString(ShownBoxes());
  for (const std::string& text : row.boxes) {
    EXPECT_TRUE(HasBoxWith(text)) << text << "\n" << ::testing::PrintToString(ShownBoxes());
  }
  ShownBoxes().clear();
}

const std::string kWatchLimitBox =
    "this user's limit of inotify watches (fs.inotify.max_user_watches = 40) is reached.";

INSTANTIATE_TEST_SUITE_P(
    Boxes, TroublesTogether,
    ::testing::Values(
        // The trees, the file associations and the usershare folder all meet the
        // limit: one cause, one box.
        TogetherCase{"WatchLimitWithUsershareFolder", true, false, false, {kWatchLimitBox}},
        TogetherCase{"NoInstanceForAnySource",
                     false,
                     true,
                     false,
                     {"Files and folders below ", "File associations are not watched for now",
                      "Folders shared through Samba are not watched for now"}},
        TogetherCase{"SettingNotUnderstoodAndWatchLimit",
                     true,
                     false,
                     true,
                     {"has a line shellwatch does not understand", kWatchLimitBox}}),
    [](const ::testing::TestParamInfo<TogetherCase>& info) { return info.param.name; });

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
