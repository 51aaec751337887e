// The protocol's packets: each kind read back as written, and every way a
// packet may not add up refused rather than read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "linux/origins/packets.h"

namespace {

using namespace origins;

// Views the string's bytes without copying, so the span is good only while that string lives
// unchanged.
std::span<const char> Bytes(const std::string& packet) { return {packet.data(), packet.size()}; }

// The name holds multi-byte UTF-8 and a newline, so the round trip shows strings are carried byte
// for byte, with their lengths.
parsed::Change SampleChange() {
  return parsed::Change{7, 0x100, 4321, 4242, Known::Live, 123456789, "新建 文件\n.txt", "gedit",
                        "/usr/bin/gedit"};
}

TEST(OriginsPackets, EachMessageReadsBackAsWritten) {
  const parsed::Change change = SampleChange();
  // Encoding a Change yields an optional, since a Change may be too large to fit in a packet.
  const auto changeBytes = Encode(change);
  ASSERT_TRUE(changeBytes);
  const auto read = ParseMessage(Bytes(*changeBytes));
  ASSERT_TRUE(read && std::holds_alternative<parsed::Change>(*read));
  const auto& back = std::get<parsed::Change>(*read);
  EXPECT_EQ(back.folder, change.folder);
  EXPECT_EQ(back.mask, change.mask);
  EXPECT_EQ(back.pid, change.pid);
  EXPECT_EQ(back.uid, change.uid);
  EXPECT_EQ(back.known, change.known);
  EXPECT_EQ(back.timeNs, change.timeNs);
  EXPECT_EQ(back.name, change.name);
  EXPECT_EQ(back.comm, change.comm);
  EXPECT_EQ(back.exe, change.exe);

  // Fixed-size kinds encode straight to a string: they can never be too large.
  const auto lost = ParseMessage(Bytes(Encode(parsed::Lost{99})));
  ASSERT_TRUE(lost && std::holds_alternative<parsed::Lost>(*lost));
  EXPECT_EQ(std::get<parsed::Lost>(*lost).count, 99u);
  const auto unknown = ParseMessage(Bytes(Encode(parsed::Unknown{5, 9})));
  ASSERT_TRUE(unknown && std::holds_alternative<parsed::Unknown>(*unknown));
  EXPECT_EQ(std::get<parsed::Unknown>(*unknown).untilNs, 9u);
  const auto watched = ParseMessage(Bytes(Encode(parsed::Watched{3, -13})));
  ASSERT_TRUE(watched && std::holds_alternative<parsed::Watched>(*watched));
  EXPECT_EQ(std::get<parsed::Watched>(*watched).error, -13);

  // Requests are read with ParseRequest; ParseMessage refuses a request's kind.
  const auto watch = ParseRequest(Bytes(Encode(parsed::Watch{12})));
  ASSERT_TRUE(watch && std::holds_alternative<parsed::Watch>(*watch));
  EXPECT_EQ(std::get<parsed::Watch>(*watch).folder, 12u);
  const auto unwatch = ParseRequest(Bytes(Encode(parsed::Unwatch{12})));
  ASSERT_TRUE(unwatch && std::holds_alternative<parsed::Unwatch>(*unwatch));
}

TEST(OriginsPackets, PaddingCarriesNothing) {
  // The bytes between Change's fields are zero whatever the encoder's stack held.
  const auto bytes = Encode(SampleChange());
  ASSERT_TRUE(bytes);
  // The padding begins right after the known field and runs up to timeNs, where alignment places
  // the next field.
  const std::size_t gap = offsetof(Change, known) + sizeof(Known);
  for (std::size_t at = gap; at < offsetof(Change, timeNs); ++at) EXPECT_EQ((*bytes)[at], 0) << at;
}

struct Spoiled {
  const char* what;
  std::function<void(std::string&)> spoil;
};

class OriginsPacketsRefused : public testing::TestWithParam<Spoiled> {};

TEST_P(OriginsPacketsRefused, AsAMessage) {
  // Each case spoils a valid change in one way, so only that one flaw can cause the refusal.
  std::string packet = *Encode(SampleChange());
  GetParam().spoil(packet);
  EXPECT_FALSE(ParseMessage(Bytes(packet))) << GetParam().what;
}

// memcpy writes the fields in host byte order at offsets that may be unaligned, much as the
// encoder lays them out.
void SetKnown(std::string& packet, std::uint8_t value) {
  packet[offsetof(Change, known)] = static_cast<char>(value);
}
void SetVersion(std::string& packet, std::uint16_t version) {
  std::memcpy(packet.data() + offsetof(Header, version), &version, sizeof version);
}
void SetKind(std::string& packet, std::uint16_t kind) {
  std::memcpy(packet.data() + offsetof(Header, kind), &kind, sizeof kind);
}
// The name's length, the first string after the fixed part.
void SetNameLength(std::string& packet, std::uint16_t length) {
  // The name's length field sits right after the fixed part; a value of 60000 is past any packet's
  // end.
  std::memcpy(packet.data() + sizeof(Change), &length, sizeof length);
}

// Resizing past kMaxPacket pads with zero bytes, so only the size is wrong.
INSTANTIATE_TEST_SUITE_P(
    EveryWay, OriginsPacketsRefused,
    testing::Values(
        Spoiled{"empty", [](std::string& p) { p.clear(); }},
        Spoiled{"header only", [](std::string& p) { p.resize(sizeof(Header)); }},
        Spoiled{"wrong magic", [](std::string& p) { p[0] ^= 1; }},
        Spoiled{"other version", [](std::string& p) { SetVersion(p, kVersion + 1); }},
        Spoiled{"unknown kind", [](std::string& p) { SetKind(p, 77); }},
        Spoiled{"a request's kind", [](std::string& p) { SetKind(p, 2); }},
        Spoiled{"Known out of range", [](std::string& p) { SetKnown(p, 5); }},
        Spoiled{"cut in the fixed part", [](std::string& p) { p.resize(sizeof(Change) - 1); }},
        Spoiled{"strings missing", [](std::string& p) { p.resize(sizeof(Change)); }},
        Spoiled{"last string cut", [](std::string& p) { p.pop_back(); }},
        Spoiled{"bytes left over", [](std::string& p) { p.push_back('x'); }},
        Spoiled{"a length past the end", [](std::string& p) { SetNameLength(p, 60000); }},
        Spoiled{"larger than any packet", [](std::string& p) { p.resize(kMaxPacket + 1); }}),
    [](const testing::TestParamInfo<Spoiled>& info) {
      // gtest test names take only letters, digits and underscores, so "header only" becomes
      // "header_only".
      std::string name;
      for (const char c : std::string(info.param.what)) name += std::isalnum(c) ? c : '_';
      return name;
    });

TEST(OriginsPackets, FixedSizeKindsMustBeExact) {
  for (std::string packet : {Encode(parsed::Lost{1}), Encode(parsed::Unknown{1, 2}),
                             Encode(parsed::Watched{1, 0})}) {
    // One byte too many, then one too few: from an encoded size N, the push makes N+1 and the
    // resize makes N-1.
    packet.push_back('\0');
    EXPECT_FALSE(ParseMessage(Bytes(packet)));
    packet.resize(packet.size() - 2);
    EXPECT_FALSE(ParseMessage(Bytes(packet)));
  }
  // A Watch request is checked only for a byte left over.
  std::string watch = Encode(parsed::Watch{1});
  watch.push_back('\0');
  EXPECT_FALSE(ParseRequest(Bytes(watch)));
}

TEST(OriginsPackets, HelloOfAnyVersionIsReadForItsVersion) {
  // A Hello is read whatever its version, so a peer's version can still be learned and refused.
  // Other kinds are not taken as Hello.
  const auto hello = ParseHello(Bytes(Encode(parsed::Hello{kVersion + 3})));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->version, kVersion + 3);
  EXPECT_FALSE(ParseHello(Bytes(Encode(parsed::Lost{1}))));
}

TEST(OriginsPackets, AChangeTooLargeForAPacketIsNotWritten) {
  parsed::Change change = SampleChange();
  // The exe alone fills kMaxPacket, so with the fixed part the change cannot fit, and Encode
  // writes nothing rather than cutting it.
  change.exe.assign(kMaxPacket, 'x');
  EXPECT_FALSE(Encode(change));
}

}  // namespace
