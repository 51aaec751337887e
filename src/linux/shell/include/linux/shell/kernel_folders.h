// The folder access of a watched tree on the real kernel: one inotify instance,
// folders opened one name at a time where their path is too long to be taken
// whole, and watched through their descriptor.
#pragma once

#include "linux/shell/folder_access.h"
#include "linux/shell/origin_folders.h"
#include "linux/posix/unique_fd.h"

namespace linux_backend {

// Now, on the clock that stamps file times, in ns since the epoch.
std::int64_t FileClockNow();

// Watches the folder at names with the inotify instance, then reads it as asked
// (FolderAccess::Watch); keeps the folder open in the look when asked.
FolderLook LookAtFolder(int instance, const std::vector<std::string_view>& names,
                        FolderRead read, std::int64_t bornSince, bool keepFolder = false);

class KernelFolders : public FolderAccess {
 public:
  // The instance's descriptor, to poll and read events from; -1 when none.
  int Descriptor() const { return instance_.Get(); }

  int Reopen() override;
  bool IsOpen() const override { return instance_.Valid(); }
  FolderLook Watch(const std::vector<std::string_view>& names, FolderRead read,
                   std::int64_t bornSince) override;
  void Unwatch(int wd) override;
  UniqueFd Open(const std::vector<std::string_view>& names) override;
  std::int64_t Now() const override;

  // Asks the file system at path whether it answers (a look at its free space).
  virtual void Ask(const std::string& path);
  // From another thread: whatever waits for the file system gives up now.
  virtual void Cancel() {}
  // Each folder watched is kept open in its look while origins takes folders.
  void KeepFoldersFor(OriginFolders* origins) { origins_ = origins; }

 protected:
  bool KeepingFolders() const { return origins_ != nullptr && origins_->Taking(); }

  UniqueFd instance_;
  OriginFolders* origins_ = nullptr;
};

}  // namespace linux_backend
