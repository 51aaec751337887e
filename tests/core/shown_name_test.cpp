// Names as entries show them: one table of the characters that are escaped, and
// the two notations that write them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "event_log/event_titles.h"
#include "event_log/shown_name.h"
#include "fake_platform.h"
#include "main_window/form1.h"
#include "platform/shell_events.h"
#include "shell_watch/shell_notify.h"

namespace {

using platform::NameNotation;

struct NameCase {
  const char* name;
  std::string given;
  std::string backslash;      // as Linux shows it
  std::string angleBrackets;  // as Windows shows it
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class ShownNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ShownNames, EscapeTheSameCharactersInEitherNotation) {
  EXPECT_EQ(event_log::ShownName(GetParam().given, NameNotation::kBackslash), GetParam().backslash);
  EXPECT_EQ(event_log::ShownName(GetParam().given, NameNotation::kAngleBrackets),
            GetParam().angleBrackets);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ShownNames,
    ::testing::Values(
        NameCase{"PlainLatin", "Report (final) v2.txt", "Report (final) v2.txt",
                 "Report (final) v2.txt"},
        NameCase{"PlainChinese", "季度报告.txt", "季度报告.txt", "季度报告.txt"},
        NameCase{"BeyondTheBmp", "\xF0\x9F\x93\x81 x", "\xF0\x9F\x93\x81 x", "\xF0\x9F\x93\x81 x"},
        NameCase{"C0Controls",
                 std::string("a\nb\rc\td\x01"
                             "e\x1b",
                             10),
                 "a\\nb\\rc\\td\\x01e\\x1B", "a<U+000A>b<U+000D>c<U+0009>d<U+0001>e<U+001B>"},
        NameCase{"Delete", "x\x7f", "x\\x7F", "x<U+007F>"},
        NameCase{"C1Controls", "\xC2\x80|\xC2\x85|\xC2\x9F", "\\u0080|\\u0085|\\u009F",
                 "<U+0080>|<U+0085>|<U+009F>"},
        NameCase{"LineAndParagraphSeparators",
                 "a\xE2\x80\xA8"
                 "b\xE2\x80\xA9",
                 "a\\u2028b\\u2029", "a<U+2028>b<U+2029>"},
        NameCase{"RightToLeftOverride",
                 "invoice\xE2\x80\xAE"
                 "fdp.exe",
                 "invoice\\u202Efdp.exe", "invoice<U+202E>fdp.exe"},
        // U+061C, U+200E, U+200F, U+202A, U+2066, U+2069.
        NameCase{"OtherDirectionControls",
                 "\xD8\x9C|\xE2\x80\x8E|\xE2\x80\x8F|\xE2\x80\xAA|\xE2\x81\xA6|\xE2\x81\xA9",
                 "\\u061C|\\u200E|\\u200F|\\u202A|\\u2066|\\u2069",
                 "<U+061C>|<U+200E>|<U+200F>|<U+202A>|<U+2066>|<U+2069>"},
        // U+200B, U+00AD, U+FEFF, U+2060, and the tag U+E0041.
        NameCase{"InvisibleFormatCharacters",
                 "\xE2\x80\x8B|\xC2\xAD|\xEF\xBB\xBF|\xE2\x81\xA0|\xF3\xA0\x81\x81",
                 "\\u200B|\\u00AD|\\uFEFF|\\u2060|\\U000E0041",
                 "<U+200B>|<U+00AD>|<U+FEFF>|<U+2060>|<U+E0041>"},
        NameCase{"JoinersKept",
                 "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9|می\xE2\x80\x8C"
                 "خواهم",
                 "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9|می\xE2\x80\x8C"
                 "خواهم",
                 "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9|می\xE2\x80\x8C"
                 "خواهم"},
        NameCase{"BytesOutsideUtf8", "caf\xE9|\xC0\x80|\xF5\x80|\xE4\xB8",
                 "caf\\xE9|\\xC0\\x80|\\xF5\\x80|\\xE4\\xB8",
                 "caf<0xE9>|<0xC0><0x80>|<0xF5><0x80>|<0xE4><0xB8>"},
        // WTF-8 for lone U+D800 and U+DCFF: bytes on Linux, code points on Windows.
        NameCase{"UnpairedSurrogates",
                 "a\xED\xA0\x80"
                 "b\xED\xB3\xBF",
                 "a\\xED\\xA0\\x80b\\xED\\xB3\\xBF", "a<U+D800>b<U+DCFF>"},
        // Each notation escapes the character that begins its escapes, and only that.
        NameCase{"EscapeCharacters", "C:\\x\\u202E<a>", "C:\\\\x\\\\u202E<a>",
                 "C:\\x\\u202E<U+003C>a>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that a looser notation would show alike.
TEST(ShownNamePairs, DifferWhenTheNamesDiffer) {
  const std::pair<std::string, std::string> pairs[] = {
      {"a\nb", "a\\nb"},
      {"a\nb", "a<U+000A>b"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},  // a lone surrogate is no replacement character
      {"\xED\xA0\x80", "<U+D800>"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xE9", "<0xE9>"},
      {"\xC2\x85", "\x85"},
      {"C:\\x\\u202Eb",
       "C:\\x\xE2\x80\xAE"
       "b"},
      {"\xF3\xA0\x80\x81",
       "\xEE\x80\x80"
       "1"},  // U+E0001, and U+E000 then "1"
  };
  for (const NameNotation notation : {NameNotation::kBackslash, NameNotation::kAngleBrackets}) {
    for (const auto& [a, b] : pairs) {
      EXPECT_NE(event_log::ShownName(a, notation), event_log::ShownName(b, notation))
          << event_log::ShownName(a, notation);
    }
  }
}

// The entry asks the platform for its notation and shows both the name and the
// path in it; the empty name still means an item without one.
TEST(ShownNamesInEntries, UseThePlatformsNotationForNameAndPath) {
  constexpr platform::Pidl kItem = 0xB100;
  const std::string title(mShellNotify::EventTitle(platform::SHCNE_CREATE));
  const struct {
    NameNotation notation;
    const char* name;
    const char* path;
  } rows[] = {
      {NameNotation::kAngleBrackets, "invoice<U+202E>fdp.exe",
       "C:\\in\\<U+200B>\\invoice<U+202E>fdp.exe"},
      {NameNotation::kBackslash, "invoice\\u202Efdp.exe",
       "C:\\\\in\\\\\\u200B\\\\invoice\\u202Efdp.exe"},
  };
  for (const auto& row : rows) {
    fake::Platform fake;
    fake.notation = row.notation;
    fake.displayNames[kItem] = {1,
                                "invoice\xE2\x80\xAE"
                                "fdp.exe"};
    fake.paths[kItem] = {1,
                         "C:\\in\\\xE2\x80\x8B\\invoice\xE2\x80\xAE"
                         "fdp.exe"};
    Form1 form;
    platform::NotifyItems items{kItem, 0};
    form.NotificationReceipt(reinterpret_cast<platform::WParam>(&items), platform::SHCNE_CREATE);
    EXPECT_EQ(fake.text, title + "\r\n执行操作: 01\r\n文件名称: " + row.name +
                             "\r\n文件路径: " + row.path + "\r\n操作时间: 2026/12/13 9:05:07\r\n");
  }
}

}  // namespace
