// Names and paths on their way from the file system to the log view: the item
// identifier lists' bytes, and text made safe for the view's lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "linux/display_text.h"
#include "linux/item_ids.h"
#include "linux/source_mounts.h"

namespace linux_backend {
namespace {

struct TextCase {
  const char* name;
  std::string bytes;
  std::string shown;
};

const std::string kReplacement = "\xEF\xBF\xBD";

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class DisplayTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(DisplayTexts, AreValidUtf8OnOneLine) {
  EXPECT_EQ(DisplayText(GetParam().bytes), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, DisplayTexts,
    ::testing::Values(
        TextCase{"PlainAndChinese", "报告 v2 (final).txt", "报告 v2 (final).txt"},
        TextCase{"FourByteCharacter", "\xF0\x9F\x93\x81 folder", "\xF0\x9F\x93\x81 folder"},
        TextCase{"LineBreaksAndTab", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        TextCase{"OtherControls", std::string("x\x01y\x1b\x7fz"), "x\\x01y\\x1B\\x7Fz"},
        TextCase{"UnicodeLineSeparators",
                 "a\xE2\x80\xA8"
                 "b\xC2\x85"
                 "c",
                 "a\\u2028b\\u0085c"},
        TextCase{"Latin1Bytes", "caf\xE9.txt", "caf" + kReplacement + ".txt"},
        TextCase{"OverlongNul",
                 "a\xC0\x80"
                 "b",
                 "a" + kReplacement + kReplacement + "b"},
        TextCase{"Surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        TextCase{"CutSequenceAtEnd", "ab\xE4\xB8", "ab" + kReplacement + kReplacement},
        TextCase{"BeyondUnicode", "\xF5\x80\x80\x80",
                 kReplacement + kReplacement + kReplacement + kReplacement}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(ItemIdLists, HaveTheWindowsLayoutRelativeToTheDesktop) {
  EXPECT_EQ(EncodeItemIdList("/home/u", "/home/u"), Bytes({0, 0}));
  EXPECT_EQ(EncodeItemIdList("/home/u", "/home/u/a/bc"), Bytes({3, 0, 'a', 4, 0, 'b', 'c', 0, 0}));
  EXPECT_EQ(
      EncodeItemIdList("/home/u", "/home/user2/x"),
      Bytes({3, 0, '/', 6, 0, 'h', 'o', 'm', 'e', 7, 0, 'u', 's', 'e', 'r', '2', 3, 0, 'x', 0, 0}));
  EXPECT_EQ(EncodeItemIdList("/home/u", "/"), Bytes({3, 0, '/', 0, 0}));
}

TEST(ItemIdLists, GiveBackTheirPathAndLastName) {
  const std::string home = "/home/u";
  const std::string longName(255, 'n');
  for (const std::string& path :
       {std::string("/home/u"), std::string("/home/u/docs/a b.txt"), std::string("/mnt/usb"),
        std::string("/"), std::string("/home/u/\xff\xfe\n"),
        "/home/u/" + longName + "/" + longName}) {
    const std::vector<std::uint8_t> list = EncodeItemIdList(home, path);
    EXPECT_EQ(DecodeItemIdList(list.data(), home), path);
    EXPECT_EQ(ItemIdListSize(list.data()), list.size());
  }
  EXPECT_EQ(LastItemName(EncodeItemIdList(home, "/home/u/docs/a b.txt").data()), "a b.txt");
  EXPECT_EQ(LastItemName(EncodeItemIdList(home, home).data()), "");
  EXPECT_EQ(LastItemName(EncodeItemIdList(home, "/").data()), "/");
  // A desktop at the root: every path is below it.
  EXPECT_EQ(DecodeItemIdList(EncodeItemIdList("/", "/etc").data(), "/"), "/etc");
  // A size below 2 is malformed, never an endless walk.
  const std::vector<std::uint8_t> broken = Bytes({1, 0, 'x', 0, 0});
  EXPECT_EQ(DecodeItemIdList(broken.data(), home), std::nullopt);
}

}  // namespace
}  // namespace linux_backend

namespace linux_backend {
namespace {

TEST(MountTable, ReadsMountPointsWithTheirEscapes) {
  const std::string text =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "85 29 8:17 / /media/u/My\\040Disk rw,relatime shared:45 - vfat /dev/sdb1 rw\n"
      "86 29 0:50 / /mnt/tab\\011and\\134slash rw - tmpfs tmpfs rw\n";
  const std::map<unsigned long, std::string> mounts = MountTable::Parse(text);
  EXPECT_EQ(mounts, (std::map<unsigned long, std::string>{
                        {22, "/proc"}, {85, "/media/u/My Disk"}, {86, "/mnt/tab\tand\\slash"}}));
}

}  // namespace
}  // namespace linux_backend
