/*
 * Turns the protocol's packets into bytes and back. Each Encode fills a Writer sized to the kind's
 * fixed struct: the constructor zeroes the buffer and stamps the header, fields then go to their
 * offsets, and a Change also gets its length-prefixed strings appended. Parsing runs the other
 * way. PeekHeader checks the size bounds and the magic, and the kind picks a reader. A Reader then
 * takes fixed parts and strings in order and accepts the packet only when every byte was used.
 * ParseRequest lets a Hello of any version through, but every other kind must carry kVersion.
 */
#include "linux/origins/packets.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

namespace origins {
namespace {

// Fields go one by one into a zeroed buffer at their own offsets, so the
// structs' padding never carries the service's memory to a client.
template <typename Wire>
class Writer {
 public:
  // The header is written first with kVersion, and Encode(Hello) overwrites it to send the
  // caller's version instead.
  explicit Writer(Kind kind) : bytes_(sizeof(Wire), '\0') {
    Put(offsetof(Wire, header), Header{kMagic, kind, kVersion});
  }
  template <typename Field>
  void Put(std::size_t offset, const Field& value) {
    // Only trivially copyable fields may be copied bytewise, and the caller keeps offset plus
    // sizeof value within sizeof(Wire).
    static_assert(std::is_trivially_copyable_v<Field>);
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
  }
  bool Append(const std::string& text) {
    // The length prefix is a uint16, so a string of 65536 bytes or more is refused rather than
    // truncated. The length is written in host order, as the protocol states.
    if (text.size() > std::numeric_limits<std::uint16_t>::max()) return false;
    const auto length = static_cast<std::uint16_t>(text.size());
    bytes_.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes_.append(text);
    return true;
  }
  std::string Take() { return std::move(bytes_); }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// Reads a packet front to back; any read past the end spoils it for good.
class Reader {
 public:
  explicit Reader(std::span<const char> bytes) : bytes_(bytes) {}
  template <typename Wire>
  bool Fixed(Wire& wire) {
    // at_ never passes the span's size, so the subtraction cannot wrap, and a short remainder
    // spoils the reader for every later check.
    if (bytes_.size() - at_ < sizeof wire) return Spoil();
    std::memcpy(&wire, bytes_.data() + at_, sizeof wire);
    at_ += sizeof wire;
    return true;
  }
  bool Text(std::string& text) {
    std::uint16_t length = 0;
    if (!Fixed(length)) return false;
    // For example, with 10 bytes left the prefix consumes 2 and reads 12, leaving 8 bytes, so the
    // read fails.
    if (bytes_.size() - at_ < length) return Spoil();
    text.assign(bytes_.data() + at_, length);
    at_ += length;
    return true;
  }
  // A packet counts only if no read failed and nothing trails the last field.
  bool Whole() const { return good_ && at_ == bytes_.size(); }

 private:
  bool Spoil() {
    good_ = false;
    return false;
  }
  std::span<const char> bytes_;
  std::size_t at_ = 0;
  bool good_ = true;
};

std::optional<Header> PeekHeader(std::span<const char> packet) {
  Header header;
  // A packet shorter than a Header cannot be peeked, and one longer than kMaxPacket is never sent
  // by either side.
  if (packet.size() < sizeof header || packet.size() > kMaxPacket) return std::nullopt;
  std::memcpy(&header, packet.data(), sizeof header);
  if (header.magic != kMagic) return std::nullopt;
  return header;
}

// A packet of one fixed part and nothing after it.
template <typename Wire>
std::optional<Wire> ReadFixed(std::span<const char> packet) {
  Reader reader(packet);
  Wire wire;
  // Whole() rejects any trailing byte, so a fixed kind must arrive at exactly sizeof(Wire).
  if (!reader.Fixed(wire) || !reader.Whole()) return std::nullopt;
  return wire;
}

std::optional<parsed::Change> ReadChange(std::span<const char> packet) {
  Reader reader(packet);
  Change wire;
  parsed::Change change;
  // The order is the fixed part, then name, comm and exe, matching the order of Encode's appends.
  if (!reader.Fixed(wire) || !reader.Text(change.name) || !reader.Text(change.comm) ||
      !reader.Text(change.exe) || !reader.Whole()) {
    return std::nullopt;
  }
  // known arrived as a raw byte, so values above Ended (4), such as 5, name no enumerator and are
  // refused.
  if (static_cast<std::uint8_t>(wire.known) > static_cast<std::uint8_t>(Known::Ended)) {
    return std::nullopt;
  }
  change.folder = wire.folder;
  change.mask = wire.mask;
  change.pid = wire.pid;
  change.uid = wire.uid;
  change.known = wire.known;
  change.timeNs = wire.timeNs;
  return change;
}

}  // namespace

std::string Encode(const parsed::Hello& hello) {
  Writer<Hello> writer(Kind::Hello);
  writer.Put(offsetof(Hello, header), Header{kMagic, Kind::Hello, hello.version});
  return writer.Take();
}

std::string Encode(const parsed::Watch& watch) {
  Writer<Watch> writer(Kind::Watch);
  writer.Put(offsetof(Watch, folder), watch.folder);
  return writer.Take();
}

std::string Encode(const parsed::Unwatch& unwatch) {
  Writer<Unwatch> writer(Kind::Unwatch);
  writer.Put(offsetof(Unwatch, folder), unwatch.folder);
  return writer.Take();
}

std::string Encode(const parsed::Watched& watched) {
  Writer<Watched> writer(Kind::Watched);
  writer.Put(offsetof(Watched, folder), watched.folder);
  writer.Put(offsetof(Watched, error), watched.error);
  return writer.Take();
}

std::optional<std::string> Encode(const parsed::Change& change) {
  Writer<Change> writer(Kind::Change);
  writer.Put(offsetof(Change, folder), change.folder);
  writer.Put(offsetof(Change, mask), change.mask);
  writer.Put(offsetof(Change, pid), change.pid);
  writer.Put(offsetof(Change, uid), change.uid);
  // known is one byte, and the three reserved bytes after it stay zero from the buffer.
  writer.Put(offsetof(Change, known), change.known);
  writer.Put(offsetof(Change, timeNs), change.timeNs);
  // Each string can pass the 65535 limit alone while the fixed part, three prefixes and strings
  // together still exceed kMaxPacket, so the total is checked after all three appends.
  if (!writer.Append(change.name) || !writer.Append(change.comm) || !writer.Append(change.exe) ||
      writer.Size() > kMaxPacket) {
    return std::nullopt;
  }
  return writer.Take();
}

std::string Encode(const parsed::Lost& lost) {
  Writer<Lost> writer(Kind::Lost);
  writer.Put(offsetof(Lost, count), lost.count);
  return writer.Take();
}

std::string Encode(const parsed::Unknown& unknown) {
  Writer<Unknown> writer(Kind::Unknown);
  writer.Put(offsetof(Unknown, sinceNs), unknown.sinceNs);
  writer.Put(offsetof(Unknown, untilNs), unknown.untilNs);
  return writer.Take();
}

std::optional<Message> ParseMessage(std::span<const char> packet) {
  const auto header = PeekHeader(packet);
  // Messages are accepted only at this build's version, and the switch then rejects any kind the
  // service does not send.
  if (!header || header->version != kVersion) return std::nullopt;
  switch (header->kind) {
    case Kind::Change:
      if (auto change = ReadChange(packet)) return Message{std::move(*change)};
      return std::nullopt;
    case Kind::Lost:
      if (auto lost = ReadFixed<Lost>(packet)) return Message{parsed::Lost{lost->count}};
      return std::nullopt;
    case Kind::Unknown:
      if (auto unknown = ReadFixed<Unknown>(packet)) {
        return Message{parsed::Unknown{unknown->sinceNs, unknown->untilNs}};
      }
      return std::nullopt;
    case Kind::Watched:
      if (auto watched = ReadFixed<Watched>(packet)) {
        return Message{parsed::Watched{watched->folder, watched->error}};
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Request> ParseRequest(std::span<const char> packet) {
  const auto header = PeekHeader(packet);
  if (!header) return std::nullopt;
  // Hello is handled before the version test, so a greeting of another version is still parsed and
  // the service decides how to answer.
  if (header->kind == Kind::Hello) {
    if (auto hello = ParseHello(packet)) return Request{*hello};
    return std::nullopt;
  }
  if (header->version != kVersion) return std::nullopt;
  if (header->kind == Kind::Watch) {
    if (auto watch = ReadFixed<Watch>(packet)) return Request{parsed::Watch{watch->folder}};
  } else if (header->kind == Kind::Unwatch) {
    if (auto unwatch = ReadFixed<Unwatch>(packet)) return Request{parsed::Unwatch{unwatch->folder}};
  }
  return std::nullopt;
}

std::optional<parsed::Hello> ParseHello(std::span<const char> packet) {
  const auto header = PeekHeader(packet);
  if (!header || header->kind != Kind::Hello) return std::nullopt;
  // This only checks that the packet is exactly a Hello's size, because the version comes from the
  // peeked header.
  if (!ReadFixed<Hello>(packet)) return std::nullopt;
  return parsed::Hello{header->version};
}

}  // namespace origins
