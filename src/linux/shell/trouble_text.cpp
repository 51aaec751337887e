/*
 * Turns a SourceTrouble into the text shown to the user and into a key that sorts troubles into
 * groups. CauseOf splits troubles into three causes: a full watch limit, no inotify instance, or
 * anything else. TroubleText and KeyOf both start from that cause. TroubleText builds the message
 * from the cause first and then from the kind. The helpers in the anonymous namespace build the
 * longer messages and read the kernel's limit files.
 */
#include "linux/shell/trouble_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "linux/shell/display_text.h"

namespace linux_backend {
namespace {

// Reads the first number in a file. It returns -1 when the file cannot be opened or does not start
// with a number, because a failed extraction leaves the stream false.
long ReadLimit(const char* path) {
  std::ifstream in(path);
  long value = -1;
  in >> value;
  return in ? value : -1;
}

// Whose watch was refused, as the user knows it: the folder of Samba's shares
// (or the one above it, watched for its making) is no folder of theirs.
std::string RefusedWatch(const SourceTrouble& trouble) {
  if (trouble.kind == SourceTrouble::Kind::kSharesUnreadable)
    return DisplayText(trouble.what) + " for the folders shared through Samba";
  return "the folder " + DisplayText(trouble.what);
}

std::string WatchLimitText(const SourceTrouble& trouble) {
  // The limit that counts here is that of our user namespace; outside containers
  // it is the same number as fs.inotify.max_user_watches.
  long limit = ReadLimit("/proc/sys/user/max_inotify_watches");
  // The user-namespace file may be missing, for example on kernels without it. In that case the
  // global sysctl file is read instead, and -1 remains only if both reads fail.
  if (limit < 0) limit = ReadLimit("/proc/sys/fs/inotify/max_user_watches");
  // The suggested limit doubles the current one but never goes below 524288. A limit of 8192
  // suggests 524288, 1000000 suggests 2000000, and an unknown limit (-1) gives -2, so it suggests
  // 524288.
  const long raised = std::max(524288L, limit * 2);
  const std::string limitText = limit < 0 ? std::string("unknown") : std::to_string(limit);
  return "Cannot watch " + RefusedWatch(trouble) +
         ": this user's limit of inotify watches (fs.inotify.max_user_watches = " + limitText +
         ") is reached.\n\nFolders watched so far stay watched; changes in this folder and in "
         "other folders beyond the limit are not recorded.\n\nTo raise the limit now:\n"
         "    sudo sysctl fs.inotify.max_user_watches=" +
         std::to_string(raised) +
         "\nTo keep it after a restart:\n    echo fs.inotify.max_user_watches=" +
         std::to_string(raised) +
         " | sudo tee /etc/sysctl.d/90-shellwatch.conf\nThen start shellwatch again.";
}

// A source that cannot run for want of an instance: what is not watched, and
// what still is.
std::string NoInstanceText(const SourceTrouble& trouble) {
  using Kind = SourceTrouble::Kind;
  // The reason comes from the errno that the failed instance call left in trouble.error.
  const std::string reason = std::strerror(trouble.error);
  switch (trouble.kind) {
    case Kind::kAssociationsDown:
      return "File associations are not watched for now: the system gives no inotify "
             "instance: " +
             reason +
             ".\n\nFiles, folders and drives stay watched. shellwatch tries again every few "
             "seconds.";
    case Kind::kSharesUnreadable:
      return "Folders shared through Samba are not watched for now: the system gives no "
             "inotify instance: " +
             reason +
             ".\n\nFiles, folders, drives and file associations stay watched. shellwatch "
             "tries again every few seconds.";
    case Kind::kFolderRefused:
    case Kind::kFilesDown:
    case Kind::kDrivesDown:
    case Kind::kNotAnswering:
      // Kinds that belong to a watched tree leave the switch and get the message naming the folder
      // below which nothing is watched.
      break;  // a tree's
  }
  return "Files and folders below " + DisplayText(trouble.what) +
         " are not watched for now: the system gives no inotify instance: " + reason +
         ".\n\nDrives and file associations stay watched. shellwatch tries again every "
         "few seconds and records a refresh of the desktop once it can watch again.";
}

}  // namespace

TroubleCause CauseOf(const SourceTrouble& trouble) {
  using Asked = SourceTrouble::Asked;
  // inotify_add_watch's ENOSPC is the watch limit, never a full disk.
  if (trouble.asked == Asked::kWatch && trouble.error == ENOSPC) return TroubleCause::kWatchLimit;
  if (trouble.asked == Asked::kInstance) return TroubleCause::kNoInstance;
  return TroubleCause::kOther;
}

TroubleKey KeyOf(const SourceTrouble& trouble) {
  const TroubleCause cause = CauseOf(trouble);
  // Only the cause is kept, so every watch-limit trouble gets one equal key, whatever its kind,
  // path or errno.
  if (cause == TroubleCause::kWatchLimit) return {cause, {}, {}, 0, {}};
  const bool each = trouble.kind == SourceTrouble::Kind::kNotAnswering;
  // Only troubles whose kind is kNotAnswering keep their path in the key, so each drive that stops
  // answering is keyed apart. All other kinds drop the path and group by kind, request and errno.
  return {cause, trouble.kind, trouble.asked, trouble.error, each ? trouble.what : std::string()};
}

std::string TroubleText(const SourceTrouble& trouble, const std::string& home) {
  switch (CauseOf(trouble)) {
    case TroubleCause::kWatchLimit:
      return WatchLimitText(trouble);
    case TroubleCause::kNoInstance:
      return NoInstanceText(trouble);
    case TroubleCause::kOther:
      break;
  }
  using Kind = SourceTrouble::Kind;
  const std::string what = DisplayText(trouble.what);
  const std::string reason = std::strerror(trouble.error);
  switch (trouble.kind) {
    case Kind::kDrivesDown:
      return "Drives are not watched for now: cannot read " + what + ": " + reason +
             ".\n\nFiles, folders and file associations stay watched. shellwatch tries "
             "again every few seconds.";
    case Kind::kNotAnswering:
      // The raw path is compared with home before it is passed through DisplayText, so the home
      // folder is recognised only by an exact match of the raw string.
      return (trouble.what == home ? "Your home folder " : "The drive ") + what +
             " does not answer.\n\nIts changes are not recorded until it answers again; "
             "everything else stays watched. When it answers, shellwatch watches it again "
             "and records a refresh of it.";
    case Kind::kSharesUnreadable:
      return "Cannot read " + what + ": " + reason +
             ".\n\nThe shares it describes are not recorded; everything else stays watched.";
    case Kind::kFilesDown:
    case Kind::kAssociationsDown:
      // This branch is reached when the cause is kOther. kFilesDown still gets the tree message
      // from NoInstanceText, and kAssociationsDown gets the associations message.
      return NoInstanceText(trouble);  // their only trouble
    case Kind::kFolderRefused:
      return "Cannot watch the folder " + what + ": " + reason +
             ".\n\nChanges in this folder and in the folders below it are not recorded; "
             "everything else stays watched. Other folders that cannot be watched for the "
             "same reason are not told again.";
  }
  // This line is reached only when kind holds a value that none of the cases above lists, and then
  // the bare errno text is returned.
  return reason;
}

}  // namespace linux_backend
