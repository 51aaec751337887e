// Real drives: ext4 images on loop devices, mounted where a desktop mounts a USB
// stick and inside the home folder, in a mount namespace of the test's own. Needs
// root and loop devices; without them every test skips and says why.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "drive_tests.h"
#include "frozen_readers.h"
#include "linux/shell/kernel_folders.h"
#include "platform/shell_events.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

namespace fs = std::filesystem;

// Why drives on loop devices cannot be tested here; empty when they can.
const std::string& Cannot() {
  static const std::string why = []() -> std::string {
    if (!CannotMount().empty()) return CannotMount();
    if (Shell("losetup --find >/dev/null 2>&1") != 0) return "no free loop device here";
    if (Shell("command -v mkfs.ext4 >/dev/null") != 0) return "no mkfs.ext4 here (e2fsprogs)";
    return {};
  }();
  return why;
}

// A new ext4 file system on a loop device, detached when the object goes.
class LoopDisk {
 public:
  LoopDisk() {
    const std::string image = folder_ / "disk.img";
    if (Shell("truncate -s 16M " + image + " && mkfs.ext4 -q -F " + image + " >/dev/null 2>&1") !=
        0) {
      return;
    }
    const std::string listed = folder_ / "device";
    if (Shell("losetup --find --show " + image + " > " + listed + " 2>/dev/null") != 0) return;
    std::ifstream(listed) >> device_;
  }
  ~LoopDisk() {
    if (!device_.empty()) Shell("umount -q " + device_ + " 2>/dev/null; losetup -d " + device_);
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  bool Ready() const { return !device_.empty(); }
  const std::string& Device() const { return device_; }
  dev_t Number() const {
    struct stat st {};
    stat(device_.c_str(), &st);
    return st.st_rdev;
  }
  bool MountAt(const std::string& point) const {
    return Shell("mount -t ext4 " + device_ + " '" + point + "'") == 0;
  }

 private:
  TempFolder folder_{"shellwatch-loop"};
  std::string device_;
};

std::string Name(const std::string& path) { return fs::path(path).filename().string(); }

// Everything done on the drive is reported as in the home folder; the drive
// itself when it comes and when it goes.
TEST(Drives, AStickAtMediaOrADiskInTheHomeFolderIsWatchedFromMountToUnmount) {
  if (!Cannot().empty()) GTEST_SKIP() << Cannot();
  MediaFolder media;
  TempFolder home;
  fs::create_directories(home / "disk");
  fs::create_directories(media / "STICK");
  for (const std::string& point : {media / "STICK", home / "disk"}) {
    SCOPED_TRACE(point);
    LoopDisk disk;
    ASSERT_TRUE(disk.Ready());
    RunningProgram program(home.Path());
    ASSERT_TRUE(disk.MountAt(point));
    const std::vector<std::string> expected = {
        ItemEntry(platform::SHCNE_DRIVEADD, {{Name(point), point}}),
        ItemEntry(platform::SHCNE_CREATE, {{"song.mp3", point + "/song.mp3"}}),
        ItemEntry(platform::SHCNE_MKDIR, {{"album", point + "/album"}}),
        ItemEntry(platform::SHCNE_RENAMEITEM,
                  {{"song.mp3", point + "/song.mp3"}, {"song.mp3", point + "/album/song.mp3"}}),
        ItemEntry(platform::SHCNE_CREATE, {{"deep.txt", point + "/album/deep.txt"}}),
        ItemEntry(platform::SHCNE_DRIVEREMOVED, {{Name(point), point}}),
    };
    const std::vector<std::function<void()>> steps = {
        [] {},
        [&] { MakeEmptyFile(point + "/song.mp3"); },
        [&] { fs::create_directory(point + "/album"); },
        [&] { fs::rename(point + "/song.mp3", point + "/album/song.mp3"); },
        [&] { MakeEmptyFile(point + "/album/deep.txt"); },
        [&] { ASSERT_EQ(umount(point.c_str()), 0); },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
      steps[i]();
      ASSERT_TRUE(WaitUntil([&] { return program.EntryCount() >= i + 1; })) << program.View();
    }
    RunEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(program.EntryTexts(), expected);
  }
}

// A burst made just before the unmount, all of it still queued when the unmount
// is seen (the readers held meanwhile, as on a busy machine): every item of it is
// in the view, or the view says the drive changed (an update of it) before the
// entry of its going. Never short without a word.
TEST(Drives, ABurstJustBeforeTheUnmountIsAllRecordedOrFollowedByAnUpdateOfTheDrive) {
  if (!Cannot().empty()) GTEST_SKIP() << Cannot();
  MediaFolder media;
  TempFolder home;
  const std::string point = media / "STICK";
  fs::create_directories(point);
  LoopDisk disk;
  ASSERT_TRUE(disk.Ready());
  RunningProgram program(home.Path());
  ASSERT_TRUE(disk.MountAt(point));
  const std::string ready = point + "/ready";
  MakeEmptyFile(ready);
  ASSERT_TRUE(WaitUntil([&] {
    return program.Count(ItemEntry(platform::SHCNE_CREATE, {{"ready", ready}})) == 1;
  })) << program.View();
  // Fewer than the kernel queues (16,384 events), and than the disk has inodes.
  constexpr int kFiles = 3000;
  std::set<std::string> made;
  {
    FrozenReaders frozen;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      MakeEmptyFile(point + "/" + name);
      made.insert(ItemEntry(platform::SHCNE_CREATE, {{name, point + "/" + name}}));
    }
    ASSERT_EQ(umount(point.c_str()), 0);
  }
  const std::string removed = ItemEntry(platform::SHCNE_DRIVEREMOVED, {{"STICK", point}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(removed) == 1; }, std::chrono::minutes(1)))
      << program.EntryCount();
  const std::vector<std::string> entries = program.EntryTexts();
  EXPECT_EQ(entries.back(), removed);
  std::vector<std::string> recorded;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(recorded),
               [&](const std::string& entry) { return made.count(entry) != 0; });
  const std::set<std::string> distinct(recorded.begin(), recorded.end());
  const std::string update = ItemEntry(platform::SHCNE_UPDATEDIR, {{"STICK", point}});
  const auto updated = std::find(entries.begin(), entries.end(), update);
  std::cout << "made " << kFiles << ", recorded " << recorded.size() << ", update of the drive "
            << (updated != entries.end() ? "yes" : "no") << "\n";
  EXPECT_EQ(distinct.size(), recorded.size()) << "an item was recorded twice";
  if (updated == entries.end()) {
    EXPECT_EQ(distinct, made) << "short without a word";
  }
}

TEST(Drives, ADriveMountedBeforeTheStartIsWatchedAndWhatIsMadeAtOnceOnANewOneIsNotLost) {
  if (!Cannot().empty()) GTEST_SKIP() << Cannot();
  MediaFolder media;
  TempFolder home;
  LoopDisk before, after;
  ASSERT_TRUE(before.Ready() && after.Ready());
  fs::create_directories(media / "OLD");
  fs::create_directories(media / "NEW");
  ASSERT_TRUE(before.MountAt(media / "OLD"));
  fs::create_directories(media / "OLD/docs");
  // File times tick coarsely: what is made in the tick of the start may be news.
  struct stat docs {};
  ASSERT_EQ(stat((media / "OLD/docs").c_str(), &docs), 0);
  const std::int64_t docsTime =
      std::int64_t{docs.st_ctim.tv_sec} * 1'000'000'000 + docs.st_ctim.tv_nsec;
  ASSERT_TRUE(WaitUntil([&] { return linux_backend::FileClockNow() > docsTime; }));
  RunningProgram program(home.Path());
  MakeEmptyFile(media / "OLD/docs/later.txt");
  const std::string later =
      ItemEntry(platform::SHCNE_CREATE, {{"later.txt", media / "OLD/docs/later.txt"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(later) == 1; })) << program.View();
  // Made in the same breath as the mount, before the program could watch it.
  ASSERT_EQ(Shell("mount -t ext4 " + after.Device() + " " + media / "NEW" + " && mkdir " +
                  media / "NEW/at-once" + " && touch " + media / "NEW/at-once/file"),
            0);
  const std::vector<std::string> expected = {
      later,
      ItemEntry(platform::SHCNE_DRIVEADD, {{"NEW", media / "NEW"}}),
      ItemEntry(platform::SHCNE_MKDIR, {{"at-once", media / "NEW/at-once"}}),
      ItemEntry(platform::SHCNE_CREATE, {{"file", media / "NEW/at-once/file"}}),
  };
  ASSERT_TRUE(WaitUntil([&] { return program.EntryCount() >= expected.size(); })) << program.View();
  RunEventsFor(std::chrono::milliseconds(200));
  EXPECT_EQ(program.EntryTexts(), expected);
  umount((media / "OLD").c_str());
  umount((media / "NEW").c_str());
}

// fstab's marks for the file manager: x-gvfs-show makes a drive of a mount the
// desktop would not show, x-gvfs-hide hides one it would.
TEST(Drives, FstabMarksShowAndHideDrivesAsTheFileManagerDoes) {
  if (!Cannot().empty()) GTEST_SKIP() << Cannot();
  MediaFolder media;
  TempFolder home;
  TempFolder places("shellwatch-fstab", "/var/tmp");
  LoopDisk shown, hidden, plain;
  ASSERT_TRUE(shown.Ready() && hidden.Ready() && plain.Ready());
  const std::string data = places / "data";
  const std::string other = places / "other";
  fs::create_directories(data);
  fs::create_directories(other);
  fs::create_directories(media / "BACKUP");
  // This namespace's own fstab, in place of the machine's.
  const std::string fstab = places / "fstab";
  WriteFile(fstab, shown.Device() + " " + data + " ext4 defaults,x-gvfs-show 0 0\n" +
                       hidden.Device() + " " + (media / "BACKUP") +
                       " ext4 defaults,x-gvfs-hide 0 0\n");
  ASSERT_EQ(mount(fstab.c_str(), "/etc/fstab", nullptr, MS_BIND, nullptr), 0);
  RunningProgram program(home.Path());
  ASSERT_TRUE(hidden.MountAt(media / "BACKUP"));
  ASSERT_TRUE(plain.MountAt(other));
  ASSERT_TRUE(shown.MountAt(data));
  const std::string added = ItemEntry(platform::SHCNE_DRIVEADD, {{"data", data}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(added) == 1; })) << program.View();
  RunEventsFor(std::chrono::milliseconds(200));
  EXPECT_EQ(program.EntryTexts(), std::vector<std::string>{added});
  for (const std::string& point : {data, other, media / "BACKUP"}) umount(point.c_str());
  umount2("/etc/fstab", MNT_DETACH);
}

// A medium in a drive that stays, as sysfs describes the device: here the loop
// device is described as an optical drive.
TEST(Drives, AMediumInADriveThatStaysGivesMediaInsertedAndRemoved) {
  if (!Cannot().empty()) GTEST_SKIP() << Cannot();
  MediaFolder media;
  TempFolder home;
  TempFolder sysfs("sysfs");
  LoopDisk disc;
  ASSERT_TRUE(disc.Ready());
  const std::string number =
      std::to_string(major(disc.Number())) + ":" + std::to_string(minor(disc.Number()));
  const std::string drive = sysfs / "devices/pci/ata1/sr0";
  fs::create_directories(drive + "/device");
  std::ofstream(drive + "/dev") << number << "\n";
  std::ofstream(drive + "/removable") << "1\n";
  std::ofstream(drive + "/device/type") << "5\n";
  fs::create_directories(sysfs / "dev/block");
  fs::create_symlink("../../devices/pci/ata1/sr0", sysfs / ("dev/block/" + number));
  fs::create_directories(media / "DISC");
  RunningProgram program(home.Path(), {}, [&](auto&, auto& options) {
    options.system.mounts.sysfs = sysfs.Path();
    options.system.mounts.udevData = sysfs / "no-udev";
  });
  ASSERT_TRUE(disc.MountAt(media / "DISC"));
  const std::string inserted = ItemEntry(platform::SHCNE_MEDIAINSERTED, {{"DISC", media / "DISC"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(inserted) == 1; })) << program.View();
  ASSERT_EQ(umount((media / "DISC").c_str()), 0);
  const std::string removed = ItemEntry(platform::SHCNE_MEDIAREMOVED, {{"DISC", media / "DISC"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(removed) == 1; })) << program.View();
  EXPECT_EQ(program.EntryTexts(), (std::vector<std::string>{inserted, removed}));
}

}  // namespace
}  // namespace shellwatch_test
