// The shell's reader for one registration: it owns the change sources and passes
// every report on, in the order observed, to the sinks that hand them to the UI
// thread. Each tree (the watched folder, each drive) runs on a thread of its own, so
// that a drive that stops answering holds up nothing else; the hub thread (Run) owns
// the mount table, the associations, the Samba shares and the trees' handles.
// Threads, ownership, Start() and Stop(): docs/design-notes.md, "change_reader.h".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linux/shell/change_sink.h"
#include "linux/shell/source_associations.h"
#include "linux/shell/source_mounts.h"
#include "linux/shell/source_shares.h"
#include "linux/shell/tree_watch.h"
#include "linux/posix/unique_fd.h"

namespace linux_backend {

// The reader threads' name, as ps, top and a debugger show it.
inline constexpr char kReaderThreadName[] = "shell-changes";

// Where the sources beyond the desktop's folder read the system.
struct SystemSources {
  MountFiles mounts;
  std::string gvfs;        // GVfs's folder of mounted shares; "" for none
  std::string userShares;  // Samba's usershare folder; "" for none
  // $XDG_RUNTIME_DIR/gvfs, Samba's default usershare folder, the system's mounts.
  static SystemSources FromEnvironment();
};

class ChangeReader {
 public:
  // origins, when given, is handed every folder the trees watch.
  ChangeReader(std::string root, bool recursive, AssociationFolders associations,
               SystemSources system, ChangeSinks& sinks,
               std::shared_ptr<OriginFolders> origins = nullptr);
  ~ChangeReader();  // stops every thread and closes every descriptor
  ChangeReader(const ChangeReader&) = delete;
  ChangeReader& operator=(const ChangeReader&) = delete;

  // Starts every source; the top folder (and as much below it as a moment allows)
  // is watched on return, so that no change there after it is missed, unless its
  // file system does not answer. A source that cannot run is told to the user and
  // tried again while the others run. False when the reader itself cannot start.
  bool Start();
  void Stop();

 private:
  // One thing the hub waits for: a descriptor (negative while its source does
  // not run), what it waits for, and how it is read.
  struct Waited {
    int fd;
    short events;
    std::function<void()> read;
  };
  std::vector<Waited> WaitedFor();
  void Run();
  void MountsChanged(const std::vector<MountChange>& changes);
  void StartDrive(const std::string& point, std::int64_t madeSince,
                  std::chrono::steady_clock::time_point setUpUntil = {});
  // The drives mounted below top.
  std::vector<std::string> DrivesBelow(const std::string& top) const;
  // The innermost tree whose top folder holds path, if any.
  TreeWatch* TreeHolding(const std::string& path);
  template <typename Visit>
  void ForEachTree(Visit visit);

  ChangeSinks& sinks_;
  std::shared_ptr<ChangeSink> sink_;  // the caller's in Start(), then the hub's
  std::string root_;
  bool recursive_;
  std::shared_ptr<OriginFolders> origins_;
  std::unique_ptr<TreeWatch> top_;
  std::map<std::string, std::unique_ptr<TreeWatch>> drives_;  // by mount point
  MountTable mounts_;
  AssociationsWatch associations_;
  GvfsShares gvfs_;
  UserShares userShares_;
  UniqueFd stop_;
  std::thread thread_;
};

}  // namespace linux_backend
