#include "linux/shell/trouble_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "linux/shell/display_text.h"

namespace linux_backend {
namespace {

long ReadLimit(const char* path) {
  std::ifstream in(path);
  long value = -1;
  in >> value;
  return in ? value : -1;
}

std::string WatchLimitText(const std::string& folder) {
  // The limit that counts here is that of our user namespace; outside containers
  // it is the same number as fs.inotify.max_user_watches.
  long limit = ReadLimit("/proc/sys/user/max_inotify_watches");
  if (limit < 0) limit = ReadLimit("/proc/sys/fs/inotify/max_user_watches");
  const long raised = std::max(524288L, limit * 2);
  const std::string limitText = limit < 0 ? std::string("unknown") : std::to_string(limit);
  return "Cannot watch the folder " + DisplayText(folder) +
         ": this user's limit of inotify watches (fs.inotify.max_user_watches = " + limitText +
         ") is reached.\n\nFolders watched so far stay watched; changes in this folder and in "
         "other folders beyond the limit are not recorded.\n\nTo raise the limit now:\n"
         "    sudo sysctl fs.inotify.max_user_watches=" +
         std::to_string(raised) +
         "\nTo keep it after a restart:\n    echo fs.inotify.max_user_watches=" +
         std::to_string(raised) +
         " | sudo tee /etc/sysctl.d/90-shellwatch.conf\nThen start shellwatch again.";
}

}  // namespace

std::string TroubleText(const SourceTrouble& trouble, const std::string& home) {
  using Kind = SourceTrouble::Kind;
  const std::string what = DisplayText(trouble.what);
  const std::string reason = std::strerror(trouble.error);
  switch (trouble.kind) {
    case Kind::kFolderRefused:
      if (trouble.error == ENOSPC) return WatchLimitText(trouble.what);
      return "Cannot watch the folder " + what + ": " + reason +
             ".\n\nChanges in this folder and in the folders below it are not recorded; "
             "everything else stays watched. Other folders that cannot be watched for the "
             "same reason are not told again.";
    case Kind::kFilesDown:
      return "Files and folders below " + what +
             " are not watched for now: the system gives no inotify instance: " + reason +
             ".\n\nDrives and file associations stay watched. shellwatch tries again every "
             "few seconds and records a refresh of the desktop once it can watch again.";
    case Kind::kDrivesDown:
      return "Drives are not watched for now: cannot read " + what + ": " + reason +
             ".\n\nFiles, folders and file associations stay watched. shellwatch tries "
             "again every few seconds.";
    case Kind::kAssociationsDown:
      return "File associations are not watched for now: the system gives no inotify "
             "instance: " +
             reason +
             ".\n\nFiles, folders and drives stay watched. shellwatch tries again every few "
             "seconds.";
    case Kind::kNotAnswering:
      return (trouble.what == home ? "Your home folder " : "The drive ") + what +
             " does not answer.\n\nIts changes are not recorded until it answers again; "
             "everything else stays watched. When it answers, shellwatch watches it again "
             "and records a refresh of it.";
    case Kind::kSharesUnreadable:
      return "Cannot read " + what + ": " + reason +
             ".\n\nThe shares it describes are not recorded; everything else stays watched.";
  }
  return reason;
}


}  // namespace linux_backend
