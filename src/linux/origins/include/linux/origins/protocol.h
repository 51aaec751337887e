// What the origins service and its clients say to each other over
// /run/shellwatch/origins.sock (AF_UNIX, SOCK_SEQPACKET: one message a packet,
// boundaries kept, so a reader never has to find where one ends).
//
// Both ends run on the same machine and the same build of this header, so
// numbers go in host order. Every message starts with a Header; strings follow a
// message's fixed part as (uint16 length, bytes), raw bytes as the kernel gave
// them. A reader checks every length against the bytes the packet held and
// drops a packet that does not add up, rather than trusting it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace origins {

inline constexpr char kDefaultSocket[] = "/run/shellwatch/origins.sock";
inline constexpr std::uint32_t kMagic = 0x4F575331;  // "SWO1"
inline constexpr std::uint16_t kVersion = 1;
// Largest packet either side sends: a name and an executable's path at their
// largest (NAME_MAX, PATH_MAX) with the fixed part.
inline constexpr std::size_t kMaxPacket = 16 * 1024;

enum class Kind : std::uint16_t {
  // client -> service
  Hello = 1,    // Hello; the service answers Hello (its version) or closes
  Watch = 2,    // Watch + SCM_RIGHTS: one directory descriptor the client opened
  Unwatch = 3,  // Unwatch
  // service -> client
  Watched = 10,  // Watched: the answer to one Watch
  Change = 11,   // Change + strings: name, comm, exe
  Lost = 12,     // Lost: changes for this client the service could not keep
  Unknown = 13,  // Unknown: the service's own queue overflowed; changes in
                 // that span have no program (never a guessed one)
};

struct Header {
  std::uint32_t magic = kMagic;
  Kind kind{};
  std::uint16_t version = kVersion;
};

struct Hello {
  Header header{kMagic, Kind::Hello, kVersion};
};

// The client's own number for the folder; every Change names it.
struct Watch {
  Header header{kMagic, Kind::Watch, kVersion};
  std::uint32_t folder = 0;
};

struct Unwatch {
  Header header{kMagic, Kind::Unwatch, kVersion};
  std::uint32_t folder = 0;
};

struct Watched {
  Header header{kMagic, Kind::Watched, kVersion};
  std::uint32_t folder = 0;
  std::int32_t error = 0;  // 0, or the errno why the folder is not watched
};

// What happened, as fanotify tells it (FAN_CREATE, FAN_DELETE, FAN_MODIFY,
// FAN_ATTRIB, FAN_MOVED_FROM, FAN_MOVED_TO, FAN_CLOSE_WRITE, FAN_ONDIR bits).
// What the service may say of the process that did it, to this client:
enum class Known : std::uint8_t {
  Live = 0,        // read from /proc as the client would read it, the process alive
  AtExec = 1,      // the process had ended; named from what was seen at its exec
  OtherUser = 2,   // another user's: pid and comm only (exe empty), as /proc shows
  Hidden = 3,      // /proc hides it from the client: "another user's program"
  Ended = 4,       // ended before it could be read and nothing was seen: nothing else
};

struct Change {
  Header header{kMagic, Kind::Change, kVersion};
  std::uint32_t folder = 0;
  std::uint32_t mask = 0;
  std::int32_t pid = 0;         // 0 when Hidden or Ended
  std::uint32_t uid = 0;        // valid unless Hidden or Ended
  Known known = Known::Ended;
  std::uint8_t reserved[3] = {};
  std::uint64_t timeNs = 0;     // CLOCK_MONOTONIC when the service read the event
  // followed by: name, comm, exe (each uint16 length + bytes; comm and exe may be empty)
};

struct Lost {
  Header header{kMagic, Kind::Lost, kVersion};
  std::uint32_t reserved = 0;
  std::uint64_t count = 0;      // changes dropped for this client since the last Lost
};

struct Unknown {
  Header header{kMagic, Kind::Unknown, kVersion};
  std::uint32_t reserved = 0;
  std::uint64_t sinceNs = 0;    // CLOCK_MONOTONIC span whose changes have no program
  std::uint64_t untilNs = 0;
};

}  // namespace origins
