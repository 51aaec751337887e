// Where the watched trees hand their folders to the origins service, each under
// a number of its own, so that what the service reports can be paired with what
// the trees read (origin_pairing.h). Called from any tree's thread.
#pragma once

#include <cstdint>

#include "linux/posix/unique_fd.h"

namespace linux_backend {

class OriginFolders {
 public:
  virtual ~OriginFolders() = default;
  // Whether folders are taken now: while not, none is opened for it.
  virtual bool Taking() const = 0;
  // Takes the folder (opened O_RDONLY | O_DIRECTORY | O_CLOEXEC; closed once sent)
  // and gives its number; 0 when it is not taken.
  virtual std::uint32_t Hand(UniqueFd folder) = 0;
  // The folder is watched no more.
  virtual void Unhand(std::uint32_t folder) = 0;
};

}  // namespace linux_backend
