#include "linux/shell/drive_kinds.h"

#include <gio/gunixmounts.h>
#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace linux_backend {
namespace {

struct MountListFree {
  void operator()(GList* list) const {
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(g_unix_mount_free));
  }
};
struct MountPointListFree {
  void operator()(GList* list) const {
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(g_unix_mount_point_free));
  }
};
// fstab's entries, read at the first asking.
struct Fstab {
  bool read = false;
  std::unique_ptr<GList, MountPointListFree> points;
};

bool Same(const char* a, const std::string& b) { return a != nullptr && b == a; }

bool HasOption(const char* options, const std::string& wanted) {
  if (options == nullptr) return false;
  std::istringstream in(options);
  std::string option;
  while (std::getline(in, option, ',')) {
    if (option == wanted) return true;
  }
  return false;
}

// GIO's entry for the mount: the one of the same place, device, folder and type;
// failing that (GIO names some devices differently), the last of the same place
// and type, as the one mounted on top.
GUnixMountEntry* EntryFor(GList* entries, const MountEntry& mount) {
  GUnixMountEntry* samePlace = nullptr;
  for (GList* it = entries; it != nullptr; it = it->next) {
    auto* entry = static_cast<GUnixMountEntry*>(it->data);
    if (!Same(g_unix_mount_get_mount_path(entry), mount.point) ||
        !Same(g_unix_mount_get_fs_type(entry), mount.fsType)) {
      continue;
    }
    if (Same(g_unix_mount_get_device_path(entry), mount.source) &&
        Same(g_unix_mount_get_root_path(entry), mount.root)) {
      return entry;
    }
    samePlace = entry;
  }
  return samePlace;
}

// The options fstab gives the mount point.
const char* FstabOptions(Fstab& fstab, const std::string& point) {
  if (!fstab.read) fstab.points.reset(g_unix_mount_points_get(nullptr));
  fstab.read = true;
  for (GList* it = fstab.points.get(); it != nullptr; it = it->next) {
    auto* entry = static_cast<GUnixMountPoint*>(it->data);
    if (Same(g_unix_mount_point_get_mount_path(entry), point)) {
      return g_unix_mount_point_get_options(entry);
    }
  }
  return nullptr;
}

bool Shows(GUnixMountEntry* entry, const MountEntry& mount, Fstab& fstab) {
  if (entry == nullptr || g_unix_mount_is_system_internal(entry)) return false;
  const char* options = g_unix_mount_get_options(entry);
  const char* fstabOptions = FstabOptions(fstab, mount.point);
  // The marks that GVfs, the file manager's own, honours.
  if (HasOption(options, "x-gvfs-hide") || HasOption(fstabOptions, "x-gvfs-hide")) return false;
  return g_unix_mount_guess_should_display(entry) || HasOption(options, "x-gvfs-show") ||
         HasOption(fstabOptions, "x-gvfs-show");
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// udev's properties of a device ("E:KEY=VALUE" lines of its database file).
bool UdevSays(const std::string& udevData, const std::string& device, const std::string& key) {
  std::ifstream in(udevData + "/b" + device);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "E:" + key + "=1") return true;
  }
  return false;
}

// udisks' names for the slots of card readers and for floppy drives.
constexpr const char* kStandingDriveKinds[] = {
    "ID_CDROM",           "ID_DRIVE_FLASH_SD", "ID_DRIVE_FLASH_SDHC", "ID_DRIVE_FLASH_SDXC",
    "ID_DRIVE_FLASH_MMC", "ID_DRIVE_FLASH_CF", "ID_DRIVE_FLASH_MS",   "ID_DRIVE_FLASH_SM",
    "ID_DRIVE_FLOPPY",
};
// A SCSI device of this type is an optical drive.
constexpr const char* kScsiTypeRom = "5";

}  // namespace

std::vector<bool> DesktopShows(const std::vector<MountEntry>& mounts) {
  std::vector<bool> shown(mounts.size(), false);
  if (mounts.empty()) return shown;
  std::unique_ptr<GList, MountListFree> entries(g_unix_mounts_get(nullptr));
  Fstab fstab;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    shown[i] = Shows(EntryFor(entries.get(), mounts[i]), mounts[i], fstab);
  }
  return shown;
}

bool IsMediumInStandingDrive(const std::string& sysfs, const std::string& udevData, unsigned major,
                             unsigned minor) {
  const std::string link =
      sysfs + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  char resolved[PATH_MAX];
  if (realpath(link.c_str(), resolved) == nullptr) return false;  // no block device
  std::string disk = resolved;
  // A partition's disk is the folder above it.
  if (std::ifstream(disk + "/partition").good()) disk = disk.substr(0, disk.find_last_of('/'));
  const std::string device = ReadLine(disk + "/dev");
  for (const char* kind : kStandingDriveKinds) {
    if (UdevSays(udevData, device, kind)) return true;
  }
  if (UdevSays(udevData, device, "ID_DRIVE_THUMB")) return false;
  if (ReadLine(disk + "/device/type") == kScsiTypeRom) return true;
  // The kernel marks a disk removable when its medium comes and goes while the
  // device stays; a device that comes and goes with its medium is not.
  return ReadLine(disk + "/removable") == "1";
}

bool MayStopAnswering(const std::string& fsType) {
  // fuse, fuseblk, fuse.sshfs, fuse.gvfsd-fuse ...; nfs, nfs4; cifs, smb3 ...
  static constexpr const char* kServed[] = {"fuse", "nfs", "cifs", "smb", "9p", "ceph",
                                            "afs",  "glusterfs", "lustre", "ncp", "davfs"};
  for (const char* prefix : kServed) {
    if (fsType.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace linux_backend
