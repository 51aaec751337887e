// Names and paths on their way from the file system to the log view: the item
// identifier lists' bytes, and text made safe for the view's lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "linux/shell/display_text.h"
#include "linux/shell/item_ids.h"
#include "linux/shell/source_mounts.h"

namespace linux_backend {
namespace {

struct TextCase {
  const char* name;
  std::string bytes;
  std::string shown;
};

// The replacement character in UTF-8, which the cases below show is kept as it is and never used
// for a bad byte.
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
        TextCase{"Latin1Bytes", "caf\xE9.txt", "caf\\xE9.txt"},
        TextCase{"OverlongNul",
                 "a\xC0\x80"
                 "b",
                 "a\\xC0\\x80b"},
        TextCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        TextCase{"CutSequenceAtEnd", "ab\xE4\xB8", "ab\\xE4\\xB8"},
        TextCase{"BeyondUnicode", "\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
        TextCase{"RightToLeftOverride",
                 "invoice\xE2\x80\xAE"
                 "fdp.exe",
                 "invoice\\u202Efdp.exe"},
        TextCase{"ZeroWidthSpace",
                 "pay\xE2\x80\x8B"
                 "pal.html",
                 "pay\\u200Bpal.html"},
        TextCase{"ByteOrderMarkInside", "notes\xEF\xBB\xBF.txt", "notes\\uFEFF.txt"},
        TextCase{"TagCharacter", "flag\xF3\xA0\x81\x81", "flag\\U000E0041"},
        // First and last code points of the escaped ranges, and their kept neighbours.
        TextCase{"EscapedRangeEdges",
                 "\xC2\x9F\xC2\xA0|\xC2\xAC\xC2\xAD\xC2\xAE|\xE2\x81\xA4\xE2\x81\xA5|"
                 "\xF3\xA0\x81\xBF\xF3\xA0\x82\x80",
                 "\\u009F\xC2\xA0|\xC2\xAC\\u00AD\xC2\xAE|\\u2064\xE2\x81\xA5|"
                 "\\U000E007F\xF3\xA0\x82\x80"},
        TextCase{"FamilyEmojiKeepsItsJoiners",
                 "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7.jpg",
                 "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7.jpg"},
        TextCase{"PersianKeepsItsNonJoiner",
                 "می\xE2\x80\x8C"
                 "خواهم.txt",
                 "می\xE2\x80\x8C"
                 "خواهم.txt"},
        TextCase{"VariationSelectorKept", "\xE2\x9D\xA4\xEF\xB8\x8F.txt",
                 "\xE2\x9D\xA4\xEF\xB8\x8F.txt"},
        TextCase{"RealReplacementCharacterKept", "a" + kReplacement + "b",
                 "a" + kReplacement + "b"},
        TextCase{"BackslashDoubled", "C:\\dir\\x41", "C:\\\\dir\\\\x41"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pairs of names that a looser notation would show alike.
TEST(DisplayTextPairs, DifferWhenTheNamesDiffer) {
  // Each pair sets a raw byte or code point against the text of its own escape or against a
  // look-alike, so only doubled backslashes and distinct escape forms keep them apart.
  const std::pair<std::string, std::string> pairs[] = {
      {"a\nb", "a\\nb"},
      {"\xFF", kReplacement},
      // U+E0001, and U+E000 followed by "1".
      {"\xF3\xA0\x80\x81",
       "\xEE\x80\x80"
       "1"},
      {"\xF3\xA0\x80\x81", "\\uE0001"},
      // U+0085, and the lone byte 0x85.
      {"\xC2\x85", "\x85"},
      {"\xC2\x85", "\\u0085"},
      {std::string("\x01", 1), "\\x01"},
      {"\\\n", "\\\\n"},
  };
  for (const auto& [a, b] : pairs) {
    EXPECT_NE(DisplayText(a), DisplayText(b)) << DisplayText(a);
  }
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// From the cases: a leading slash is added, dot segments and repeated or trailing slashes go, and
// .. stays as it is, so /a/.. is not folded to /; the empty path and . both give /.
TEST(Paths, AreNormalisedOnlyOfDotsAndRepeatedSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},      {"", "/"},          {".", "/"},
      {"//", "/"},     {"/a/", "/a"},      {"/a//b", "/a/b"},
      {"/./a", "/a"},  {"/a/.", "/a"},     {"/a/./b/", "/a/b"},
      {"a/b", "/a/b"}, {"/a/.b", "/a/.b"}, {"/a/..", "/a/.."},
      {"/..", "/.."},  {"/a.", "/a."},     {"/home/u/季度", "/home/u/季度"},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(NormalisePath(path), normal) << path;
}

TEST(ItemIdLists, HaveTheWindowsLayoutRelativeToTheDesktop) {
  // Each item is a two-byte size, low byte first and counting the size bytes, then the name with
  // no terminator, and two zero bytes end the list; a gives 3 = 2 + 1, bc gives 4, and the desktop
  // itself is just the two zeros.
  EXPECT_EQ(EncodeItemIdList("/home/u", "/home/u"), Bytes({0, 0}));
  EXPECT_EQ(EncodeItemIdList("/home/u", "/home/u/a/bc"), Bytes({3, 0, 'a', 4, 0, 'b', 'c', 0, 0}));
  // A path outside the desktop starts from an item holding /, then one item per component from the
  // root.
  EXPECT_EQ(
      EncodeItemIdList("/home/u", "/home/user2/x"),
      Bytes({3, 0, '/', 6, 0, 'h', 'o', 'm', 'e', 7, 0, 'u', 's', 'e', 'r', '2', 3, 0, 'x', 0, 0}));
  EXPECT_EQ(EncodeItemIdList("/home/u", "/"), Bytes({3, 0, '/', 0, 0}));
}

TEST(ItemIdLists, GiveBackTheirPathAndLastName) {
  const std::string home = "/home/u";
  // A 255-byte name makes an item of 257 bytes, so both size bytes are in use.
  const std::string longName(255, 'n');
  for (const std::string& path :
       {std::string("/home/u"), std::string("/home/u/docs/a b.txt"), std::string("/mnt/usb"),
        std::string("/"), std::string("/home/u/\xff\xfe\n"),
        "/home/u/" + longName + "/" + longName}) {
    const std::vector<std::uint8_t> list = EncodeItemIdList(home, path);
    // Decoding gives back the exact path, raw bytes included, and ItemIdListSize counts the two
    // closing zero bytes too.
    EXPECT_EQ(DecodeItemIdList(list.data(), home), path);
    EXPECT_EQ(ItemIdListSize(list.data()), list.size());
  }
  EXPECT_EQ(LastItemName(EncodeItemIdList(home, "/home/u/docs/a b.txt").data()), "a b.txt");
  // The desktop's own list has no item, so its last name is empty; the root's last item is /.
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

// Each line follows the kernel's mountinfo layout: mount id, parent id, major:minor, root within
// the file system, mount point, options, optional fields up to a lone -, then type and source;
// octal escapes such as \040, \011 and \134 in the point and source are decoded.
TEST(MountTable, ReadsEachMountsDeviceFolderPointTypeAndSourceWithTheirEscapes) {
  const std::string text =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      // Optional fields (none, one, two) come before the separator.
      "85 29 8:17 / /media/u/My\\040Disk rw,relatime shared:45 - vfat /dev/sdb1 rw\n"
      "86 29 0:50 /sub/dir /mnt/tab\\011and\\134slash rw shared:2 master:1 - ext4 "
      "/dev/mapper/a\\040b rw\n"
      "not a mount line\n";
  // Keyed by mount id; the line that is no mount is skipped, which the size check below proves.
  const std::map<unsigned long, MountEntry> mounts = MountTable::Parse(text);
  struct Row {
    unsigned long id;
    unsigned major, minor;
    const char *root, *point, *type, *source;
  };
  const Row rows[] = {
      {22, 0, 21, "/", "/proc", "proc", "proc"},
      {85, 8, 17, "/", "/media/u/My Disk", "vfat", "/dev/sdb1"},
      {86, 0, 50, "/sub/dir", "/mnt/tab\tand\\slash", "ext4", "/dev/mapper/a b"},
  };
  ASSERT_EQ(mounts.size(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    ASSERT_EQ(mounts.count(row.id), 1u);
    const MountEntry& m = mounts.at(row.id);
    EXPECT_EQ(m.major, row.major);
    EXPECT_EQ(m.minor, row.minor);
    EXPECT_EQ(m.root, row.root);
    EXPECT_EQ(m.point, row.point);
    EXPECT_EQ(m.fsType, row.type);
    EXPECT_EQ(m.source, row.source);
  }
}

}  // namespace
}  // namespace linux_backend
