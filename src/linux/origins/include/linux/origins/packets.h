// The protocol's packets as plain values: each written whole into bytes and
// read back only when every length adds up. The service and the client use the
// same pair, so a change to one side's layout cannot slip past the other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "linux/origins/protocol.h"

namespace origins {

// What a packet says, without the wire's layout.
namespace parsed {
struct Hello {
  std::uint16_t version = kVersion;
};
struct Watch {
  std::uint32_t folder = 0;
};
struct Unwatch {
  std::uint32_t folder = 0;
};
struct Watched {
  std::uint32_t folder = 0;
  std::int32_t error = 0;
};
struct Change {
  std::uint32_t folder = 0;
  std::uint32_t mask = 0;
  std::int32_t pid = 0;
  std::uint32_t uid = 0;
  Known known = Known::Ended;
  std::uint64_t timeNs = 0;
  std::string name;
  std::string comm;
  std::string exe;
};
struct Lost {
  std::uint64_t count = 0;
};
struct Unknown {
  std::uint64_t sinceNs = 0;
  std::uint64_t untilNs = 0;
};
}  // namespace parsed

// What the service sends once the greeting is done, and what a client asks.
using Message = std::variant<parsed::Change, parsed::Lost, parsed::Unknown, parsed::Watched>;
using Request = std::variant<parsed::Hello, parsed::Watch, parsed::Unwatch>;

// One packet's bytes. A Change whose strings do not fit a packet is not
// written (nullopt): the kernel's names and paths always fit.
std::string Encode(const parsed::Hello& hello);
std::string Encode(const parsed::Watch& watch);
std::string Encode(const parsed::Unwatch& unwatch);
std::string Encode(const parsed::Watched& watched);
std::optional<std::string> Encode(const parsed::Change& change);
std::string Encode(const parsed::Lost& lost);
std::string Encode(const parsed::Unknown& unknown);

// nullopt for anything that does not add up: a wrong magic or version, an
// unknown kind, a size other than the kind's, a string running past the end,
// bytes left over, a Known out of range.
std::optional<Message> ParseMessage(std::span<const char> packet);
std::optional<Request> ParseRequest(std::span<const char> packet);
// The greeting either side sends first, of any version: the other side decides.
std::optional<parsed::Hello> ParseHello(std::span<const char> packet);

}  // namespace origins
