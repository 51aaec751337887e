// Where the watched trees hand their folders to the origins service, each under
// a number of its own, so that what the service reports can be paired with what
// the trees read (origin_pairing.h). Called from any tree's thread.
#pragma once

#include <cstdint>
#include <functional>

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
  // Whether the number was given since the service was last connected: a folder
  // handed before it went must be handed again once it is back.
  virtual bool Current(std::uint32_t folder) const = 0;
  // connected runs, on the link's thread, each time the service is connected
  // again after it went; until Unfollow(the number returned).
  virtual std::uint64_t Follow(std::function<void()> connected) = 0;
  virtual void Unfollow(std::uint64_t following) = 0;
};

}  // namespace linux_backend
