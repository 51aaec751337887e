/*
 * Tests that mShellNotify::EventTitle maps each listed event code to its exact banner text and
 * gives empty text for any other code. The first test walks kTitleCases and also measures each
 * returned title's display width with Columns, so the table's own rows are held to one width. The
 * second feeds it zero, negatives, unions of two single events and an unlisted bit. The third
 * checks that a code holding several bits is not titled as one of them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "event_log/event_titles.h"
#include "platform/shell_events.h"

namespace {

using namespace platform;

// Every titled code by its number, as the shell sends it, and its exact title:
// a wrong constant or a slip in a title's text shows here.
struct TitleCase {
  // Matched by the lookup as a whole value, not by its set bits.
  std::int32_t code;
  std::string_view title;
};

// Besides single bits, the table holds two multi-bit values and the largest std::int32_t.
constexpr TitleCase kTitleCases[] = {
    {1, "=========================重命名========================="},
    {2, "========================创建==================================="},
    {4, "========================删除==================================="},
    {8, "========================建立目录==============================="},
    {16, "========================重命名目录============================="},
    {32, "========================打开光驱==============================="},
    {64, "========================关闭光驱==============================="},
    {128, "========================卸载网络驱动器========================="},
    {256, "========================增加网络驱动器========================="},
    {512, "========================打开网络上共享资源====================="},
    {1024, "========================停止网络上共享资源====================="},
    {2048, "========================改变当前文件属性======================="},
    {4096, "========================更新当前目录信息======================="},
    {8192, "========================刷新文件的列表========================="},
    {16384, "========================与网络服务器断开链接==================="},
    {32768, "========================改变系统全局图像列表中的一个图像======="},
    {65536, "========================通过GUI增加网络驱动器=================="},
    {131072, "========================文件夹改名============================="},
    {262144, "========================硬盘空间量发生变化====================="},
    {134217728, "=========================修改文件关联=========================="},
    {145439, "=========================指定一个所有磁盘事件标识符的组合======"},
    {201687520, "=========================指定一个所有全局事件标识符的组合======"},
    {2147483647, "=========================全部事件=============================="},
    {-2147483648, "=========================中断=================================="},
};

// Display columns: a Chinese character takes two, any other character one.
int Columns(std::string_view utf8) {
  int columns = 0;
  for (unsigned char byte : utf8) {
    // Skips UTF-8 continuation bytes, so each character is counted once, at its lead byte.
    if ((byte & 0xC0) == 0x80) continue;
    // Any non-ASCII lead byte counts two: "=重" is four bytes and three columns.
    columns += byte < 0x80 ? 1 : 2;
  }
  return columns;
}

TEST(EventTitle, EachCodeByItsNumberHasItsExactTitle) {
  for (const TitleCase& row : kTitleCases) {
    // Tags any failure inside this iteration with the code that produced it.
    SCOPED_TRACE(row.code);
    const std::string_view title = mShellNotify::EventTitle(row.code);
    EXPECT_EQ(title, row.title);
    // Every title lines up at 63 columns but the first, which is 56 wide.
    EXPECT_EQ(Columns(title), row.code == 1 ? 56 : 63);
  }
}

TEST(EventTitle, CodesWithoutARowGiveEmptyText) {
  // -1 has all 32 bits set, yet it must not take the all-events row at 2147483647, which lacks the
  // sign bit.
  const std::int32_t codes[] = {
      0,
      SHCNE_RENAMEITEM | SHCNE_CREATE,
      SHCNE_CREATE | SHCNE_INTERRUPT,
      SHCNE_EXTENDED_EVENT,
      -1,
      0x00080000,  // a bit above the single-event rows
  };
  for (std::int32_t code : codes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(mShellNotify::EventTitle(code), "");
  }
}

// A lookup that tested bits rather than whole values could give one code another code's title;
// each pair here must differ.
TEST(EventTitle, CombinationsAreNotTitledByTheirBits) {
  EXPECT_NE(mShellNotify::EventTitle(SHCNE_DISKEVENTS), mShellNotify::EventTitle(SHCNE_RENAMEITEM));
  EXPECT_NE(mShellNotify::EventTitle(SHCNE_RMDIR), mShellNotify::EventTitle(SHCNE_RENAMEFOLDER));
}

}  // namespace
