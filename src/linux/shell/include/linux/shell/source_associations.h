// The associations source: the user's file associations live in mimeapps.list
// files in the XDG config folders and in the desktop files (and their caches)
// under the XDG applications folders. Any change there is reported once, as
// associations changed, after the writer has been quiet for a moment.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "linux/shell/change_sink.h"
#include "linux/posix/unique_fd.h"

namespace linux_backend {

struct AssociationFolders {
  std::vector<std::string> configFolders;       // hold mimeapps.list
  std::vector<std::string> applicationFolders;  // hold *.desktop, recursively
  // From $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, $XDG_DATA_HOME, $XDG_DATA_DIRS and home.
  static AssociationFolders FromEnvironment(const std::string& home);
};

class AssociationsWatch {
 public:
  AssociationsWatch(AssociationFolders folders, ChangeSink& sink);
  AssociationsWatch(const AssociationsWatch&) = delete;
  AssociationsWatch& operator=(const AssociationsWatch&) = delete;

  // False when the associations cannot be watched; the trouble is told.
  bool Start();
  bool Running() const { return fd_.Valid(); }
  int Descriptor() const { return fd_.Get(); }
  void ReadEvents();
  // Milliseconds until a change is due to be reported; -1 when none is waiting.
  int MillisecondsUntilDue() const;
  void ReportIfDue();

 private:
  enum class Kind { kConfig, kApplications, kAncestor };
  void Arm();
  void WatchFolder(const std::string& path, Kind kind);

  AssociationFolders folders_;
  ChangeSink& sink_;
  UniqueFd fd_;
  std::map<int, Kind> kinds_;
  bool downTold_ = false;
  std::unordered_set<int> refusalsTold_;  // errno values already told
  bool due_ = false;
  int foldersPresent_ = -1;  // how many of the watched folders exist
  std::chrono::steady_clock::time_point dueAt_;
};

}  // namespace linux_backend
