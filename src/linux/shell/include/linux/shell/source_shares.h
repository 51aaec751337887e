// The share sources. Shares mounted through the file manager are GVfs mounts, one
// folder each in GVfs's folder ($XDG_RUNTIME_DIR/gvfs), which a FUSE file system
// lists without any inotify event: the folder is read again every few seconds.
// Folders shared from the desktop are Samba usershares, one file per share in the
// usershare folder naming the shared folder; that folder is watched with inotify.
// An empty folder name turns a source off.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "linux/shell/change_sink.h"
#include "linux/shell/unique_fd.h"

namespace linux_backend {

class GvfsShares {
 public:
  GvfsShares(std::string folder, ChangeSink& sink);
  GvfsShares(const GvfsShares&) = delete;
  GvfsShares& operator=(const GvfsShares&) = delete;

  // The first reading: the shares mounted now, reporting nothing.
  void Start();
  // Reports the shares that appeared or went since the last reading.
  void Poll();

 private:
  std::optional<std::set<std::string>> Read();

  std::string folder_;
  ChangeSink& sink_;
  std::set<std::string> shares_;  // folder names
};

class UserShares {
 public:
  UserShares(std::string folder, ChangeSink& sink);
  UserShares(const UserShares&) = delete;
  UserShares& operator=(const UserShares&) = delete;

  // Watches the folder and reads the shares there now, reporting nothing.
  void Start();
  // -1 while the folder is not watched (not there: Samba is not installed).
  int Descriptor() const { return watched_ ? fd_.Get() : -1; }
  void ReadEvents();
  // While the folder is not watched: looks for it again; shares found in it
  // then were made while the program ran, and are reported.
  void Poll();

 private:
  bool Watch();
  // The shares in the folder now, what cannot be read told; nullopt when the
  // folder itself cannot be read.
  std::optional<std::map<std::string, std::string>> Read();
  // Reports the shares that came, went or changed their folder since the last reading.
  void Reread();

  std::string folder_;
  ChangeSink& sink_;
  UniqueFd fd_;
  bool watched_ = false;
  std::map<std::string, std::string> shares_;  // share file -> shared folder
};

}  // namespace linux_backend
