#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/shell_events.h"
#include "shell_watch/shell_notify.h"

namespace {

using namespace platform;

struct TitleCase {
  std::int32_t code;
  int before;
  const char* label;
  int after;
};

// The title table as runs of "=" around each label.
constexpr TitleCase kTitleCases[] = {
    {SHCNE_RENAMEITEM, 25, "重命名", 25},
    {SHCNE_CREATE, 24, "创建", 35},
    {SHCNE_DELETE, 24, "删除", 35},
    {SHCNE_MKDIR, 24, "建立目录", 31},
    {SHCNE_RMDIR, 24, "重命名目录", 29},
    {SHCNE_MEDIAINSERTED, 24, "打开光驱", 31},
    {SHCNE_MEDIAREMOVED, 24, "关闭光驱", 31},
    {SHCNE_DRIVEREMOVED, 24, "卸载网络驱动器", 25},
    {SHCNE_DRIVEADD, 24, "增加网络驱动器", 25},
    {SHCNE_NETSHARE, 24, "打开网络上共享资源", 21},
    {SHCNE_NETUNSHARE, 24, "停止网络上共享资源", 21},
    {SHCNE_ATTRIBUTES, 24, "改变当前文件属性", 23},
    {SHCNE_UPDATEDIR, 24, "更新当前目录信息", 23},
    {SHCNE_UPDATEITEM, 24, "刷新文件的列表", 25},
    {SHCNE_SERVERDISCONNECT, 24, "与网络服务器断开链接", 19},
    {SHCNE_UPDATEIMAGE, 24, "改变系统全局图像列表中的一个图像", 7},
    {SHCNE_DRIVEADDGUI, 24, "通过GUI增加网络驱动器", 18},
    {SHCNE_RENAMEFOLDER, 24, "文件夹改名", 29},
    {SHCNE_FREESPACE, 24, "硬盘空间量发生变化", 21},
    {SHCNE_ASSOCCHANGED, 25, "修改文件关联", 26},
    {0x0002381F, 25, "指定一个所有磁盘事件标识符的组合", 6},
    {0x0C0581E0, 25, "指定一个所有全局事件标识符的组合", 6},
    {0x7FFFFFFF, 25, "全部事件", 30},
    {INT32_MIN, 25, "中断", 34},
};

// Display columns: a Chinese character takes two, any other character one.
int Columns(std::string_view utf8) {
  int columns = 0;
  for (unsigned char byte : utf8) {
    if ((byte & 0xC0) == 0x80) continue;
    columns += byte < 0x80 ? 1 : 2;
  }
  return columns;
}

TEST(EventTitle, EveryRowIsItsLabelBetweenRunsOfEquals) {
  for (const TitleCase& row : kTitleCases) {
    SCOPED_TRACE(row.label);
    const std::string expected =
        std::string(row.before, '=') + row.label + std::string(row.after, '=');
    EXPECT_EQ(mShellNotify::EventTitle(row.code), expected);
    // Every title lines up at 63 columns but the first, which is 56 wide.
    EXPECT_EQ(Columns(expected), row.code == SHCNE_RENAMEITEM ? 56 : 63);
  }
}

TEST(EventTitle, CodesWithoutARowGiveEmptyText) {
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

TEST(EventTitle, CombinationsAreNotTitledByTheirBits) {
  EXPECT_NE(mShellNotify::EventTitle(SHCNE_DISKEVENTS), mShellNotify::EventTitle(SHCNE_RENAMEITEM));
  EXPECT_NE(mShellNotify::EventTitle(SHCNE_RMDIR), mShellNotify::EventTitle(SHCNE_RENAMEFOLDER));
}

}  // namespace
