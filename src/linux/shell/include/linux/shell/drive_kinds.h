// Which mounts the desktop shows as drives, and which of those hold a medium in
// a drive that stays (a disc in an optical drive, a card in a card reader).
#pragma once

#include <string>
#include <vector>

namespace linux_backend {

// One line of a mountinfo file.
struct MountEntry {
  unsigned major = 0;  // the mounted device
  unsigned minor = 0;
  std::string root;   // the folder of the file system that is mounted ("/" but for bind mounts)
  std::string point;  // where it is mounted
  std::string fsType;
  std::string source;  // the device, or what the file system names in its place
};

// Whether the file system is served from elsewhere (a network share, or a FUSE
// server), so that an access to it can wait for as long as its server does not
// answer, while nothing on this machine changes.
bool MayStopAnswering(const std::string& fsType);

enum class DriveKind {
  kNone,    // no drive: a system mount (containers, snaps, /run, tmpfs ...)
  kDrive,   // a drive that came with its medium: a USB stick, a disk, a network share
  kMedium,  // a medium put into a drive that stays
};

// Whether the file manager shows each mount, by GIO's rules (a mount under
// /media, /run/media/<user> or the home folder outside hidden folders, or marked
// x-gvfs-show in fstab; never a system file system, device or path), asked of
// GIO's own reading of the mount table. A mount GIO no longer finds is not shown.
std::vector<bool> DesktopShows(const std::vector<MountEntry>& mounts);

// Whether the block device holds a medium of a drive that stays, as the system
// describes the device's disk under sysfs (the `removable` attribute and the
// SCSI device type) and in udev's database (its drive and media properties).
bool IsMediumInStandingDrive(const std::string& sysfs, const std::string& udevData, unsigned major,
                             unsigned minor);

}  // namespace linux_backend
