// What a drive's tree and its reader process say over their socket: a look comes
// back as it went, and a message or a look cut short or claiming more than came
// is refused, never taken for more room than the bytes that arrived.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>

#include "linux/shell/reader_messages.h"

namespace linux_backend {
namespace {

// The four bytes of value as this machine stores them, so a test can write a length or count by
// hand.
std::string Bytes(std::uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST(ReaderMessages, ALookComesBackAsItWent) {
  FolderLook look;
  look.wd = 7;
  look.error = 13;
  // Beyond 32 bits, so a shorter field would not bring it back equal; modified checks that a
  // negative value survives.
  look.changed = 1'700'000'000'123'456'789;
  look.modified = -1;
  // A newline, an inner NUL (the length 10 keeps it) and an empty name must all come back whole.
  look.items = {{"a\nb", false, 42}, {std::string("nul\0inside", 10), true, 0}, {"", false, 1}};
  FolderLook back;
  ASSERT_TRUE(DecodeLook(EncodeLook(look), back));
  EXPECT_EQ(back.wd, look.wd);
  EXPECT_EQ(back.error, look.error);
  EXPECT_EQ(back.changed, look.changed);
  EXPECT_EQ(back.modified, look.modified);
  ASSERT_EQ(back.items.size(), look.items.size());
  for (std::size_t i = 0; i < look.items.size(); ++i) {
    EXPECT_EQ(back.items[i].name, look.items[i].name);
    EXPECT_EQ(back.items[i].folder, look.items[i].folder);
    EXPECT_EQ(back.items[i].born, look.items[i].born);
  }
  WatchRequest request;
  const std::string names[] = {"/media/u/NAS", "a b", "c\nd"};
  const std::string encoded =
      EncodeWatch({names[0], names[1], names[2]}, FolderRead::kNamesAndBirth, 99);
  // DecodeWatch is given what follows the first byte of EncodeWatch's output.
  ASSERT_TRUE(DecodeWatch(std::string_view(encoded).substr(1), request));
  EXPECT_EQ(request.read, FolderRead::kNamesAndBirth);
  EXPECT_EQ(request.bornSince, 99);
  EXPECT_EQ(request.names, (std::vector<std::string>(std::begin(names), std::end(names))));
}

struct BadLook {
  const char* name;
  std::string bytes;
};

// Each would have the reader's answer taken for more than it holds.
TEST(ReaderMessages, ALookThatClaimsMoreThanItHoldsIsRefused) {
  FolderLook one;
  one.items = {{"song.mp3", false, 5}};
  const std::string whole = EncodeLook(one);
  // The first 4 + 4 + 8 + 8 = 24 bytes, which the cases below take as the fixed head before the
  // item count.
  const std::string head = whole.substr(0, 4 + 4 + 8 + 8);
  // The third case gives one item whose name claims 0xFFFFFFF0 bytes while only three follow.
  const BadLook cases[] = {
      {"cut inside the head", whole.substr(0, 10)},
      {"a count of four billion items", head + Bytes(0xFFFFFFFFu)},
      {"a name longer than what follows", head + Bytes(1) + std::string(1, '\0') +
                                              std::string(8, '\0') + Bytes(0xFFFFFFF0u) + "abc"},
      {"cut inside the last name", whole.substr(0, whole.size() - 1)},
      {"bytes beyond the last item", whole + "x"},
  };
  for (const BadLook& c : cases) {
    SCOPED_TRACE(c.name);
    FolderLook look;
    // Starts true, so a throw that leaves it unchanged also fails EXPECT_FALSE.
    bool decoded = true;
    EXPECT_NO_THROW(decoded = DecodeLook(c.bytes, look));
    EXPECT_FALSE(decoded);
  }
}

TEST(ReaderMessages, AMessageIsTakenWholeOrRefusedWhenItsPeerGoesFirst) {
  struct Case {
    const char* name;
    std::string sent;  // then the peer closes
    bool taken;
    std::string body;
  };
  const Case cases[] = {
      {"whole", Bytes(5) + "hello", true, "hello"},
      {"empty", Bytes(0), true, ""},
      {"a length of four gigabytes and ten bytes", Bytes(0xFFFFFFFFu) + std::string(10, 'x'),
       false, ""},
      {"cut inside the length", std::string(2, '\0'), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The few bytes fit in the socket's buffer, so writing them all before any reading does not
    // block.
    ASSERT_EQ(write(pair[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    // With the writing end closed, the reader meets end of file where the bytes run out instead of
    // waiting for more.
    close(pair[1]);
    std::string body;
    bool taken = false;
    EXPECT_NO_THROW(taken = ReceiveMessage(pair[0], body));
    close(pair[0]);
    EXPECT_EQ(taken, c.taken);
    if (c.taken) {
      EXPECT_EQ(body, c.body);
    }
    // For the four-gigabyte claim only 14 bytes were sent, so capacity may be at most 78.
    EXPECT_LE(body.capacity(), c.sent.size() + 64) << "room made for bytes that never came";
  }
}

}  // namespace
}  // namespace linux_backend
