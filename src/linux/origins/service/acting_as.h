// Acting as a client on the calling thread only: its file-system user, group
// and supplementary groups switched, so that every check the kernel makes on
// this thread (a folder's permission, what /proc shows, ptrace's rules for a
// process's executable) is the check it would make for that user.
#pragma once

#include <sys/types.h>

#include <vector>

namespace origins {

struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

class ActingAs {
 public:
  explicit ActingAs(const Credentials& user);
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  // False when the switch did not take: the caller must then check nothing.
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace origins
