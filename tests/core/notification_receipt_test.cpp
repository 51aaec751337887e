/*
 * Tests how one shell change notification becomes an entry at the end of the view: the title line,
 * a block for each item present, an optional line naming the program, then the time. The fixture's
 * fake platform supplies display names and paths, each with a success flag, along with a clock and
 * change origins keyed by the record's address. Receive passes that address as wParam and the
 * event code as lParam, then returns only the text added. The drive-mask and image-index events
 * read a 32-bit value from the first item instead of names. The last fixture installs a system log
 * and checks the record it is handed against the entry.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "event_log/event_titles.h"
#include "fake_platform.h"
#include "main_window/form1.h"
#include "platform/shell_events.h"

namespace {

using namespace platform;

// Ends every line with CRLF, the last one too. An empty list gives "", while a single empty line
// gives "\r\n".
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The time line the fake clock gives unless a test sets `times`. Every entry ends with such a
// line.
const std::string kTimeLine = "操作时间: 2026/12/13 9:05:07";
const std::string kCreateTitle(mShellNotify::EventTitle(SHCNE_CREATE));

// A SHChangeDWORDAsIDList: a 16-bit size, then the 32-bit value at offset 2, unaligned.
struct DwordItem {
  // Six bytes: the size field, then the value. memcpy writes the value because it sits unaligned
  // at offset 2, and the two zero bytes left in the eight-byte array follow it as an ID list's
  // terminator would.
  explicit DwordItem(std::int32_t value) {
    const std::uint16_t size = 6;
    std::memcpy(bytes.data(), &size, 2);
    std::memcpy(bytes.data() + 2, &value, 4);
  }
  Pidl address() const { return reinterpret_cast<Pidl>(bytes.data()); }
  std::array<unsigned char, 8> bytes{};
};

class NotificationReceiptTest : public ::testing::Test {
 protected:
  static constexpr Pidl kFile = 0xA100;
  static constexpr Pidl kOther = 0xA200;

  // The view starts non-empty so Receive can check that old text survives. kFile's name carries a
  // NUL followed by extra bytes, and every expected name stops at the NUL.
  NotificationReceiptTest() {
    fake.text = "VIEW\r\n";
    fake.displayNames[kFile] = {1, std::string("report.txt\0garbage", 18)};
    fake.paths[kFile] = {1, "C:\\Users\\li\\report.txt"};
    fake.displayNames[kOther] = {1, "新建文件夹"};
    fake.paths[kOther] = {1, "C:\\Users\\li\\新建文件夹"};
  }

  // Delivers one notification and gives what it added to the view.
  std::string Receive(std::int32_t code, Pidl item1, Pidl item2) {
    // The record is the same member on every call, so an origin keyed by its address applies to
    // each Receive.
    items = {item1, item2};
    const std::string before = fake.text;
    form.NotificationReceipt(reinterpret_cast<WParam>(&items), code);
    EXPECT_EQ(fake.text.substr(0, before.size()), before) << "the view only grows at its end";
    return fake.text.substr(before.size());
  }

  fake::Platform fake;
  Form1 form;
  NotifyItems items;
};

// For a single creation: title, the item's index 01, its name, its path, then the time.
TEST_F(NotificationReceiptTest, CreationOfANamedItemReadsFiveLines) {
  EXPECT_EQ(Receive(SHCNE_CREATE, kFile, 0),
            Lines({kCreateTitle, "执行操作: 01", "文件名称: report.txt",
                   "文件路径: C:\\Users\\li\\report.txt", kTimeLine}));
}

// An item of 0 adds no lines at all. A name that is empty, or that the shell refuses, gives the
// single mouse-operation line in place of the item's three. A path that fails gives an empty path
// field.
TEST_F(NotificationReceiptTest, ItemBlocks) {
  constexpr Pidl kNameless = 0xA300;  // the shell gives an empty name
  constexpr Pidl kRefused = 0xA400;   // the shell refuses the name
  constexpr Pidl kVirtual = 0xA500;   // a name but no file-system path
  // The leading NUL makes this name read as empty. The bytes after it are never shown.
  fake.displayNames[kNameless] = {1, std::string("\0old", 4)};
  fake.displayNames[kVirtual] = {1, "控制面板"};
  // A failed path lookup leaves "stale" behind in the fake, and it must not appear.
  fake.paths[kVirtual] = {0, "stale"};

  const std::string title(mShellNotify::EventTitle(SHCNE_RENAMEITEM));
  const std::string block01 =
      Lines({"执行操作: 01", "文件名称: report.txt", "文件路径: C:\\Users\\li\\report.txt"});
  const std::string block02 =
      Lines({"执行操作: 02", "文件名称: 新建文件夹", "文件路径: C:\\Users\\li\\新建文件夹"});
  const std::string mouse = Lines({"鼠标操作: 打开文件"});
  struct Case {
    const char* name;
    Pidl item1, item2;
    std::string body;
  } cases[] = {
      {"both items", kFile, kOther, block01 + block02},
      {"only the second", 0, kOther, block02},
      {"neither", 0, 0, ""},
      {"empty name", kNameless, kOther, mouse + block02},
      {"refused name", kFile, kRefused, block01 + mouse},
      {"no path", kVirtual, 0, Lines({"执行操作: 01", "文件名称: 控制面板", "文件路径: "})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.calls.clear();
    EXPECT_EQ(Receive(SHCNE_RENAMEITEM, c.item1, c.item2),
              Lines({title}) + c.body + Lines({kTimeLine}));
    // A path is asked for only after a non-empty name.
    for (const std::string& call : fake.CallsNamed("GetPathFromIDList")) {
      // Only items with a non-empty name have their path asked for, so kNameless and kRefused are
      // never looked up.
      EXPECT_TRUE(call == "GetPathFromIDList(0xA100)" || call == "GetPathFromIDList(0xA200)" ||
                  call == "GetPathFromIDList(0xA500)")
          << call;
    }
  }
}

TEST_F(NotificationReceiptTest, NamesAreAskedOnceWithPidlAndDisplayNameFlags) {
  Receive(SHCNE_CREATE, kFile, 0);
  // One lookup per item, and the name comes from it directly.
  EXPECT_EQ(fake.CallsNamed("GetFileInfo"),
            std::vector<std::string>{"GetFileInfo(0xA100, 0, 0x208)"});
  // The time is read after every name and path.
  EXPECT_EQ(fake.calls.back(), "SetTimerEnabled(true)");
  const auto now = std::find(fake.calls.begin(), fake.calls.end(), "Now");
  const auto path = std::find(fake.calls.begin(), fake.calls.end(), "GetPathFromIDList(0xA100)");
  EXPECT_LT(path, now);
}

TEST_F(NotificationReceiptTest, FreeSpaceListsOneDriveLinePerSetBit) {
  const std::string title(mShellNotify::EventTitle(SHCNE_FREESPACE));
  std::string allDrives;
  // Bits 0 to 25 name A to Z. The mask 0x03FFFFFF sets all 26.
  for (char letter = 'A'; letter <= 'Z'; ++letter) allDrives += std::string(1, letter) + ":\\\r\n";
  struct Case {
    std::int32_t mask;
    std::string lines;
  } cases[] = {
      {0x1, "A:\\\r\n"},
      {0x4, "C:\\\r\n"},
      {0xC, "C:\\\r\nD:\\\r\n"},
      {0x03FFFFFF, allDrives},
      {0x40000001, "A:\\\r\n_:\\\r\n"},  // bit 30: the character after 'Z' + 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    DwordItem dword(c.mask);
    // The second item is never read for free space, whatever it holds.
    EXPECT_EQ(Receive(SHCNE_FREESPACE, dword.address(), kFile),
              Lines({title}) + c.lines + Lines({kTimeLine}));
  }
  // Free space reads only the mask, never a name.
  EXPECT_TRUE(fake.CallsNamed("GetFileInfo").empty());
}

TEST_F(NotificationReceiptTest, FreeSpaceWithoutAUsableMaskSaysSo) {
  const std::string title(mShellNotify::EventTitle(SHCNE_FREESPACE));
  struct Case {
    std::int32_t mask;
    const char* line;
  } cases[] = {
      {0, "驱动器掩码无效: 0x00000000"},
      {INT32_MIN, "驱动器掩码无效: 0x80000000"},
      {-1, "驱动器掩码无效: 0xFFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    DwordItem dword(c.mask);
    EXPECT_EQ(Receive(SHCNE_FREESPACE, dword.address(), 0), Lines({title, c.line, kTimeLine}));
  }
  EXPECT_EQ(Receive(SHCNE_FREESPACE, 0, kFile),
            Lines({title, "驱动器: 通知未带驱动器掩码", kTimeLine}));
}

TEST_F(NotificationReceiptTest, ImageIndexInDecimal) {
  const std::string title(mShellNotify::EventTitle(SHCNE_UPDATEIMAGE));
  // The value is printed in signed decimal, negatives and INT32_MIN included.
  for (std::int32_t index : {0, -1, 42, INT32_MIN}) {
    SCOPED_TRACE(index);
    DwordItem dword(index);
    EXPECT_EQ(
        Receive(SHCNE_UPDATEIMAGE, dword.address(), kFile),
        Lines({title, "Index of image in system imagelist: " + std::to_string(index), kTimeLine}));
  }
  // A missing first item gives the placeholder in place of the number.
  EXPECT_EQ(Receive(SHCNE_UPDATEIMAGE, 0, 0),
            Lines({title, "Index of image in system imagelist: (通知未带图像索引)", kTimeLine}));
  EXPECT_TRUE(fake.CallsNamed("GetFileInfo").empty());
}

TEST_F(NotificationReceiptTest, CodesWithoutTitleStartWithAnEmptyLine) {
  // A title comes from the exact code: a combination such as SHCNE_CREATE | SHCNE_INTERRUPT, an
  // extended event, or 0 gets an empty first line. The second item still shows as index 02.
  for (std::int32_t code : {SHCNE_EXTENDED_EVENT, SHCNE_CREATE | SHCNE_INTERRUPT, 0}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Receive(code, 0, kOther), Lines({"", "执行操作: 02", "文件名称: 新建文件夹",
                                               "文件路径: C:\\Users\\li\\新建文件夹", kTimeLine}));
  }
  EXPECT_EQ(Receive(SHCNE_INTERRUPT, 0, 0),
            Lines({std::string(mShellNotify::EventTitle(SHCNE_INTERRUPT)), kTimeLine}));
}

TEST_F(NotificationReceiptTest, EventCodeIsTheLow32BitsOfLParam) {
  // A 64-bit platform may hand over 0x80000000 sign-extended or not.
  const std::string interrupt(mShellNotify::EventTitle(SHCNE_INTERRUPT));
  // Both the sign-extended and the zero-extended forms must read as the same code.
  for (LParam lParam : {static_cast<LParam>(INT32_MIN), static_cast<LParam>(0x80000000LL)}) {
    items = {};
    fake.text.clear();
    form.NotificationReceipt(reinterpret_cast<WParam>(&items), lParam);
    EXPECT_EQ(fake.text, Lines({interrupt, kTimeLine}));
  }
}

// A wParam of 0 means no record is read, so only the title and time remain.
TEST_F(NotificationReceiptTest, ARecordAddressOfZeroReadsAsNoItems) {
  fake.text.clear();
  form.NotificationReceipt(0, SHCNE_CREATE);
  EXPECT_EQ(fake.text, Lines({kCreateTitle, kTimeLine}));
}

TEST_F(NotificationReceiptTest, AppendsInOneUpdateWithCaretAtTheEndAndArmsTheFlash) {
  fake.text = "一二三\r\n";
  for (int round = 1; round <= 2; ++round) {
    const int updates = fake.textUpdates;
    Receive(SHCNE_DELETE, kOther, 0);
    // Each entry is a single update of the view, and it leaves the caret at the end.
    EXPECT_EQ(fake.textUpdates, updates + 1);
    EXPECT_EQ(fake.caret, fake.TextLength());
    EXPECT_TRUE(fake.timerEnabled);
  }
  // Two entries follow each other directly.
  const std::string del(mShellNotify::EventTitle(SHCNE_DELETE));
  const std::string entry = Lines({del, "执行操作: 01", "文件名称: 新建文件夹",
                                   "文件路径: C:\\Users\\li\\新建文件夹", kTimeLine});
  // Entries follow one another with no separator line.
  EXPECT_EQ(fake.text, "一二三\r\n" + entry + entry);
  // An entry only switches the timer on. Setting its interval is left to the ticks.
  EXPECT_EQ(fake.CallsNamed("SetTimerInterval").size(), 0u);
}

// The program that made a change, when the shell knows it: one line after the
// items and before the time; what is not known is said as such, never guessed.
TEST_F(NotificationReceiptTest, TheProgramThatMadeAChangeIsALineBeforeTheTime) {
  using Known = ChangeOrigin::Known;
  fake.notation = NameNotation::kBackslash;
  const std::string block01 =
      Lines({"执行操作: 01", "文件名称: report.txt", "文件路径: C:\\\\Users\\\\li\\\\report.txt"});
  const struct {
    const char* what;
    ChangeOrigin origin;
    const char* line;
  } cases[] = {
      {"running, its executable shown", {Known::kLive, 1234, 1000, "gedit", "/usr/bin/gedit"},
       "操作程序: gedit (1234) /usr/bin/gedit"},
      {"running, its executable not shown", {Known::kLive, 77, 1000, "touch", ""},
       "操作程序: touch (77)"},
      {"ended, named from its exec", {Known::kAtExec, 4321, 1000, "cp", "/usr/bin/cp"},
       "操作程序: 已退出的程序 (4321) cp /usr/bin/cp"},
      {"another user's", {Known::kOtherUser, 1, 0, "systemd", ""},
       "操作程序: 其他用户的程序 (1) systemd"},
      {"another user's, hidden by /proc", {Known::kHidden, 0, 0, "", ""}, "操作程序: 其他用户的程序"},
      {"ended before anything was seen", {Known::kEnded, 0, 0, "", ""}, "操作程序: 已退出的程序"},
      {"whoever told went away", {Known::kNoLonger, 0, 0, "", ""},
       "操作程序: 服务已停止，恢复前不再注明"},
      {"names that could break the line are escaped",
       {Known::kLive, 9, 1000, "evil\nname", "/tmp/a\u202Eb"},
       "操作程序: evil\\nname (9) /tmp/a\\u202Eb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake knows the origin by the record's address, the same address Receive passes.
    fake.origins[reinterpret_cast<WParam>(&items)] = c.origin;
    EXPECT_EQ(Receive(SHCNE_CREATE, kFile, 0),
              Lines({kCreateTitle}) + block01 + Lines({c.line, kTimeLine}));
  }
  fake.origins.clear();
  // Without a known origin no program line is written, not even an empty one.
  EXPECT_EQ(Receive(SHCNE_CREATE, kFile, 0), Lines({kCreateTitle}) + block01 + Lines({kTimeLine}))
      << "no line when the shell does not know";
}

TEST_F(NotificationReceiptTest, DrivesAndImagesNeverAskForAProgram) {
  DwordItem dword(0x4);
  fake.origins[reinterpret_cast<WParam>(&items)] = {ChangeOrigin::Known::kLive, 5, 0, "x", ""};
  for (std::int32_t code : {SHCNE_FREESPACE, SHCNE_UPDATEIMAGE}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Receive(code, dword.address(), 0).find("操作程序"), std::string::npos);
  }
  // The origin is not even asked for by these two events, though one is set.
  EXPECT_TRUE(fake.CallsNamed("GetChangeOrigin").empty());
}

TEST_F(NotificationReceiptTest, AtMidnightTheTimeLineHoldsTheDateAlone) {
  // A reading of exactly midnight drops the time part. One second later the hour is unpadded and
  // the minutes and seconds take two digits.
  fake.times = {{2027, 1, 1, 0, 0, 0}};
  EXPECT_EQ(Receive(SHCNE_CREATE, 0, 0), Lines({kCreateTitle, "操作时间: 2027/1/1"}));
  fake.times = {{2027, 1, 1, 0, 0, 1}};
  EXPECT_EQ(Receive(SHCNE_CREATE, 0, 0), Lines({kCreateTitle, "操作时间: 2027/1/1 0:00:01"}));
}

}  // namespace

// What the system's log is handed, while entries go there too: the same facts
// as the entry, the names and paths as the shell gave them, the message as the
// view shows them; the entry itself is the same either way.
class SystemLogRecordTest : public NotificationReceiptTest, public SystemLogServices {
 protected:
  // Collects every record in place of a real system log.
  void ReportEvent(const LogRecord& record) override { records.push_back(record); }
  std::vector<LogRecord> records;
};

TEST_F(SystemLogRecordTest, SaysWhatTheEntrySaysAndLeavesTheEntryAsItIs) {
  constexpr Pidl kHostile = 0xA600;
  fake.displayNames[kHostile] = {1, "invoice\u202Efdp.exe"};
  fake.paths[kHostile] = {1, "C:\\Users\\li\\invoice\u202Efdp.exe"};
  DwordItem drives(0b101);
  const struct {
    const char* what;
    std::int32_t code;
    Pidl item1, item2;
    const char* eventName;
    const char* title;
    std::string message;
    std::vector<LogRecord::Item> items;
    const char* value;
  } cases[] = {
      {"a creation", SHCNE_CREATE, kFile, 0, "SHCNE_CREATE", "创建",
       "创建 C:\\Users\\li\\report.txt", {{"report.txt", "C:\\Users\\li\\report.txt"}}, ""},
      {"a rename: both items, in order", SHCNE_RENAMEITEM, kFile, kOther, "SHCNE_RENAMEITEM",
       "重命名", "重命名 C:\\Users\\li\\report.txt C:\\Users\\li\\新建文件夹",
       {{"report.txt", "C:\\Users\\li\\report.txt"}, {"新建文件夹", "C:\\Users\\li\\新建文件夹"}},
       ""},
      {"a name that reads as another: raw in its fields, escaped in the message", SHCNE_DELETE,
       kHostile, 0, "SHCNE_DELETE", "删除", "删除 C:\\Users\\li\\invoice<U+202E>fdp.exe",
       {{"invoice\u202Efdp.exe", "C:\\Users\\li\\invoice\u202Efdp.exe"}}, ""},
      {"drive letters: a value, no items", SHCNE_FREESPACE, drives.address(), 0,
       "SHCNE_FREESPACE", "硬盘空间量发生变化", "硬盘空间量发生变化 A:\\ C:\\", {}, "A:\\ C:\\"},
      {"a code without a name or title", 0x00100000, 0, 0, "0x00100000", "", "0x00100000", {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The entry written with no log installed is the reference the logged run must match.
    const std::string alone = Receive(c.code, c.item1, c.item2);
    records.clear();
    {
      // The log stays installed only inside this block, which is why the Receive after the loop
      // hands nothing over.
      ScopedInstall withLog(Services{&fake, &fake, &fake, &fake, &fake, &fake, this});
      EXPECT_EQ(Receive(c.code, c.item1, c.item2), alone);
    }
    ASSERT_EQ(records.size(), 1u);
    const LogRecord& record = records.front();
    EXPECT_EQ(record.event, c.code);
    EXPECT_EQ(record.eventName, c.eventName);
    EXPECT_EQ(record.title, c.title);
    // The message is the title followed by the paths, separated by spaces. Control characters come
    // out as <U+202E> in the message but stay raw in the item fields. A free-space message carries
    // the drive roots, which also fill `value`. A code with no name shows as eight-digit hex, and
    // its message is that hex alone.
    EXPECT_EQ(record.message, c.message);
    ASSERT_EQ(record.items.size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(record.items[i].name, c.items[i].name);
      EXPECT_EQ(record.items[i].path, c.items[i].path);
    }
    EXPECT_EQ(record.value, c.value);
  }
  records.clear();
  Receive(SHCNE_CREATE, kFile, 0);
  EXPECT_TRUE(records.empty()) << "without the log installed nothing is handed over";
}

TEST_F(SystemLogRecordTest, CarriesTheProgramWhenTheShellKnowsIt) {
  const ChangeOrigin gedit{ChangeOrigin::Known::kLive, 1234, 1000, "gedit", "/usr/bin/gedit"};
  ScopedInstall withLog(Services{&fake, &fake, &fake, &fake, &fake, &fake, this});
  Receive(SHCNE_CREATE, kFile, 0);
  fake.origins[reinterpret_cast<WParam>(&items)] = gedit;
  Receive(SHCNE_CREATE, kFile, 0);
  ASSERT_EQ(records.size(), 2u);
  // The first notification had no known origin, so its record carries none.
  EXPECT_FALSE(records[0].origin.has_value());
  EXPECT_EQ(records[0].message, "创建 C:\\Users\\li\\report.txt");
  ASSERT_TRUE(records[1].origin.has_value());
  EXPECT_EQ(*records[1].origin, gedit);
  // A known program is added to the message after a space, in the same wording the view's program
  // line uses.
  EXPECT_EQ(records[1].message,
            "创建 C:\\Users\\li\\report.txt 操作程序: gedit (1234) /usr/bin/gedit");
}
