// The shell's reader thread for one registration: it owns the change sources,
// reads the kernel as soon as it has something, and passes every report on to
// the sink in the order observed. The desktop spans the watched folder and every
// drive the desktop shows: a drive outside that folder gets a tree of its own,
// from its mount to its unmount; one inside it is already part of its tree.
//
// Threads and ownership. Start() runs on the caller's thread: it makes the stop
// eventfd, opens every source and sets up what a moment allows there, then
// starts the thread. From then until Stop() the reader thread alone touches the
// trees, the drives' map, the mount table, the associations and the usershares,
// and calls the sink, which hands the reports to the UI thread; nothing is
// locked. GVfs's mounts are told on the UI thread, or read on a thread of their
// own (see GvfsShares), each with a sink of its own.
// The stop eventfd is the only thing both threads use. Stop() (also run by the
// destructor, on the caller's thread) raises it and joins the thread, which
// looks at it in every wait, before every read of a queue, however full, and
// before every slice of a set-up, so that a close never waits for a flood or a
// large tree. The descriptors are closed on the caller's thread once the reader
// thread has ended.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "linux/shell/change_sink.h"
#include "linux/shell/kernel_folders.h"
#include "linux/shell/source_associations.h"
#include "linux/shell/source_inotify.h"
#include "linux/shell/source_mounts.h"
#include "linux/shell/source_shares.h"
#include "linux/shell/unique_fd.h"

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
  // sinks: for the sources that report through sinks of their own (GVfs's mounts).
  ChangeReader(std::string root, bool recursive, AssociationFolders associations,
               SystemSources system, ChangeSink& sink, ChangeSinks& sinks);
  ~ChangeReader();  // stops the thread and closes every descriptor
  ChangeReader(const ChangeReader&) = delete;
  ChangeReader& operator=(const ChangeReader&) = delete;

  // Watches the top folder (and as much below it as a moment allows), the mounts,
  // the drives' top folders, the associations and the shares on the calling
  // thread, so that no change there after the return is missed, then starts
  // reading and sets up the watches of the rest on the reader's thread. A source
  // that cannot run is told to the user and tried again while the others run.
  // False when the reader itself cannot start.
  bool Start();
  void Stop();

 private:
  // A watched tree with the inotify instance it reads.
  struct Tree {
    Tree(std::string top, bool recursive, ChangeSink& sink)
        : tree(std::move(top), recursive, folders, sink) {}
    KernelFolders folders;
    InotifyTree tree;
  };

  void Run();
  // Reads a tree's queue until it is empty; the events read.
  std::size_t ReadTree(Tree& tree);
  void RetryStopped();
  void MountsChanged(const std::vector<MountChange>& changes);
  // A tree of its own for the drive at point; what was made on it at or after
  // madeSince is reported as made.
  void WatchDrive(const std::string& point, std::int64_t madeSince);
  // The tree whose top folder holds path, if any.
  Tree* TreeHolding(const std::string& path);
  bool SettingUp() const;
  template <typename Visit>
  void ForEachTree(Visit visit);

  ChangeSink& sink_;
  std::string root_;
  bool recursive_;
  Tree desktop_;
  std::map<std::string, std::unique_ptr<Tree>> drives_;  // by mount point
  MountTable mounts_;
  AssociationsWatch associations_;
  GvfsShares gvfs_;
  UserShares userShares_;
  UniqueFd stop_;
  std::thread thread_;
};

}  // namespace linux_backend
