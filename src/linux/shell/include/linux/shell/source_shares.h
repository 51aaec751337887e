// The share sources: GVfs mounts, told by GIO's volume monitor without touching
// GVfs's FUSE folder (which a hung gvfsd-fuse would stall), and Samba usershares,
// whose folder is watched with inotify. An empty folder name turns a source off.
// More: docs/design-notes.md, "source_shares.h".
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "linux/posix/unique_fd.h"
#include "linux/shell/change_sink.h"

namespace linux_backend {

// The name of the thread that reads GVfs's folder when GIO cannot tell its mounts.
inline constexpr char kGvfsFolderThreadName[] = "shell-gvfs";

class GvfsShares {
 public:
  // folder: GVfs's FUSE folder, which every recorded path lies in.
  GvfsShares(std::string folder, ChangeSinks& sinks);
  ~GvfsShares();  // Stop()
  GvfsShares(const GvfsShares&) = delete;
  GvfsShares& operator=(const GvfsShares&) = delete;

  // On the UI thread: takes the shares mounted now, reporting nothing, and
  // reports every change from then on. GIO's volume monitor tells them when GVfs's
  // daemon runs and Qt's event loop runs GLib's default main context; otherwise
  // (no daemon, or QT_NO_GLIB) GVfs's folder is read every few seconds.
  void Start();
  // On the same thread. Never waits for the folder's reading thread, which may
  // be stuck in a hung FUSE folder: it ends by itself once it is free.
  void Stop();

 private:
  class Monitor;
  class FolderReading;

  std::string folder_;
  ChangeSinks& sinks_;
  std::unique_ptr<Monitor> monitor_;
  std::shared_ptr<FolderReading> reading_;
};

// Used by one thread from Start() on.
class UserShares {
 public:
  UserShares(std::string folder, ChangeSink& sink);
  UserShares(const UserShares&) = delete;
  UserShares& operator=(const UserShares&) = delete;

  // Watches the folder, or while it is not there the nearest folder above it, and
  // reads the shares there now, reporting nothing.
  void Start();
  // The inotify descriptor to wait on: valid while the source runs, -1 when it is
  // off or Down() for want of an instance.
  int Descriptor() const { return fd_.Get(); }
  void ReadEvents();
  // Nothing can be watched (no inotify instance, no watch to be had): Poll() tries
  // again. A folder that is not there, or that this user may not read, is not down.
  bool Down() const { return down_; }
  // Shares found once it runs again were made meanwhile, and are reported.
  void Poll();

 private:
  // Watches the folder if it can, else what tells when that may change; false when down.
  bool Arm();
  // The shares in the folder now, what cannot be read told; nullopt when the
  // folder itself cannot be read.
  std::optional<std::map<std::string, std::string>> Read();
  // Reports the shares that came, went or changed their folder since the last reading.
  void Reread();

  std::string folder_;
  ChangeSink& sink_;
  UniqueFd fd_;
  int folderWatch_ = -1;  // while the folder is watched
  int aboveWatch_ = -1;   // while a folder above it is watched for its coming
  std::string next_;      // the name below that folder on the way to the usershare folder
  bool down_ = false;
  std::map<std::string, std::string> shares_;  // share file -> shared folder
};

}  // namespace linux_backend
