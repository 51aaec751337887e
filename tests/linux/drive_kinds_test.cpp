// A medium in a drive that stays, told from a drive that comes with its medium,
// by what a system's sysfs and udev database say of the device's disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "linux/shell/drive_kinds.h"

namespace linux_backend {
namespace {

namespace fs = std::filesystem;

class FakeSystem {
 public:
  FakeSystem() {
    std::string pattern = (fs::temp_directory_path() / "shellwatch-sysfs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    fs::create_directories(Sysfs() + "/dev/block");
    fs::create_directories(Udev());
  }
  ~FakeSystem() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Sysfs() const { return root_ + "/sys"; }
  std::string Udev() const { return root_ + "/udev"; }

  // A disk under devices/<bus>/<name>, with its attributes and, optionally, one
  // partition; both reachable as /sys/dev/block/<major>:<minor>.
  void Disk(const std::string& bus, const std::string& name, unsigned major, unsigned minor,
            const char* removable, const char* scsiType, const std::string& udev = {}) {
    const std::string disk = Sysfs() + "/devices/" + bus + "/" + name;
    fs::create_directories(disk + "/device");
    Write(disk + "/dev", Number(major, minor));
    if (removable != nullptr) Write(disk + "/removable", removable);
    if (scsiType != nullptr) Write(disk + "/device/type", scsiType);
    Link(major, minor, "../../devices/" + bus + "/" + name);
    const std::string part = disk + "/" + name + "1";
    fs::create_directories(part);
    Write(part + "/partition", "1");
    Write(part + "/dev", Number(major, minor + 1));
    Link(major, minor + 1, "../../devices/" + bus + "/" + name + "/" + name + "1");
    if (!udev.empty()) Write(Udev() + "/b" + Number(major, minor), udev);
  }

 private:
  static std::string Number(unsigned major, unsigned minor) {
    return std::to_string(major) + ":" + std::to_string(minor);
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text << "\n";
  }
  void Link(unsigned major, unsigned minor, const std::string& target) {
    fs::create_symlink(target, Sysfs() + "/dev/block/" + Number(major, minor));
  }
  std::string root_;
};

TEST(DriveKinds, AMediumIsOneWhoseDriveStaysAsSysfsAndUdevDescribeItsDisk) {
  FakeSystem system;
  system.Disk("pci/ata1", "sr0", 11, 0, "1", "5");  // optical drive
  system.Disk("pci/ata2", "sda", 8, 0, "0", "0");   // built-in disk
  system.Disk("pci/usb1", "sdb", 8, 16, "0", "0");  // stick without the RMB bit
  system.Disk("pci/usb2", "sdc", 8, 32, "1", "0");  // card reader, no udev data
  system.Disk("pci/usb3", "sdd", 8, 48, "1", "0",   // stick with the RMB bit
              "I:123\nE:ID_BUS=usb\nE:ID_DRIVE_THUMB=1");
  system.Disk("pci/usb4", "sde", 8, 64, "0", "0",  // reader udisks knows by name
              "E:ID_DRIVE_FLASH_SD=1");
  system.Disk("pci/usb5", "sr1", 11, 16, "0", nullptr,  // optical drive known to udev
              "E:ID_CDROM=1");
  system.Disk("pci/mmc0", "mmcblk0", 179, 0, "0", nullptr);  // the card is the device
  struct Row {
    const char* what;
    unsigned major, minor;
    bool medium;
  } rows[] = {
      {"disc in an optical drive", 11, 0, true},
      {"disc, its partition", 11, 1, true},  // sr0's partition is 11:1 here
      {"built-in disk", 8, 0, false},
      {"its partition", 8, 1, false},
      {"stick", 8, 17, false},
      {"card in a reader", 8, 33, true},
      {"stick claiming a removable medium", 8, 49, false},
      {"card in a reader udisks names", 8, 65, true},
      {"disc in a drive udev knows", 11, 16, true},
      {"card in an SD slot", 179, 1, false},
      {"loop device unknown to sysfs", 7, 0, false},
      {"network file system", 0, 52, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsMediumInStandingDrive(system.Sysfs(), system.Udev(), row.major, row.minor),
              row.medium)
        << row.what;
  }
}

// A file system served from elsewhere can keep an access waiting for as long as
// its server is gone; one on a device of this machine cannot.
TEST(DriveKinds, ServedFromElsewhereAreNetworkAndFuseFileSystems) {
  const std::pair<const char*, bool> rows[] = {
      {"nfs", true},   {"nfs4", true},      {"cifs", true},        {"smb3", true},
      {"fuse", true},  {"fuse.sshfs", true}, {"fuse.gvfsd-fuse", true}, {"fuseblk", true},
      {"9p", true},    {"ceph", true},      {"ext4", false},       {"vfat", false},
      {"exfat", false}, {"btrfs", false},   {"iso9660", false},    {"tmpfs", false},
  };
  for (const auto& [type, served] : rows) EXPECT_EQ(MayStopAnswering(type), served) << type;
}

}  // namespace
}  // namespace linux_backend
