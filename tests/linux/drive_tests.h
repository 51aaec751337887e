// What the drive tests share: a mount namespace of the process's own, entered by
// their main() before any test runs, and the /media a desktop mounts drives in.
#pragma once

#include <string>

namespace shellwatch_test {

// Why no file system can be mounted here (that needs root, and a mount namespace
// of the process's own to keep the mounts from the machine); empty when one can.
const std::string& CannotMount();

// A fresh /media for this namespace, as a desktop has it: /media/<user>/.
class MediaFolder {
 public:
  MediaFolder();
  ~MediaFolder();
  MediaFolder(const MediaFolder&) = delete;
  MediaFolder& operator=(const MediaFolder&) = delete;
  std::string operator/(const std::string& name) const { return user_ + "/" + name; }

 private:
  bool mounted_ = false;
  std::string user_;
};

}  // namespace shellwatch_test
