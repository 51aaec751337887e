// Which program made a change, where the platform can know it: on Linux a
// privileged companion (shellwatch-origins) tells it, showing a user only what
// /proc shows that user. Nothing is guessed: what is not known is said so.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct ChangeOrigin {
  enum class Known : std::uint8_t {
    kLive,       // read while the process ran: pid, comm and, when shown, exe
    kAtExec,     // it had ended; named from what was seen at its exec
    kOtherUser,  // another user's: pid and comm only
    kHidden,     // another user's, and /proc hides even its pid
    kEnded,      // it ended before it could be read, and nothing was seen of it
    kNoLonger,   // not a program: whoever told went away, and from this change on
                 // no program is named (told once)
  };
  Known known = Known::kEnded;
  std::int32_t pid = 0;   // 0 when kHidden or kEnded
  std::uint32_t uid = 0;  // meaningful unless kHidden or kEnded
  std::string comm;       // bytes, as the kernel keeps them
  std::string exe;        // bytes; empty when not shown
  friend bool operator==(const ChangeOrigin&, const ChangeOrigin&) = default;
};

}  // namespace platform
