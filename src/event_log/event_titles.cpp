#include <array>
#include <cstdint>
#include <string_view>

#include "event_log/event_titles.h"
#include "platform/shell_events.h"

namespace mShellNotify {
namespace {

struct TitleRow {
  std::int32_t code;
  std::string_view title;
};

using namespace platform;

// Whole codes only: a code that carries several bits has a title only when it is
// one of the combination rows.
constexpr std::array<TitleRow, 24> kTitles{{
    {SHCNE_RENAMEITEM, "=========================重命名========================="},
    {SHCNE_CREATE, "========================创建==================================="},
    {SHCNE_DELETE, "========================删除==================================="},
    {SHCNE_MKDIR, "========================建立目录==============================="},
    {SHCNE_RMDIR, "========================重命名目录============================="},
    {SHCNE_MEDIAINSERTED, "========================打开光驱==============================="},
    {SHCNE_MEDIAREMOVED, "========================关闭光驱==============================="},
    {SHCNE_DRIVEREMOVED, "========================卸载网络驱动器========================="},
    {SHCNE_DRIVEADD, "========================增加网络驱动器========================="},
    {SHCNE_NETSHARE, "========================打开网络上共享资源====================="},
    {SHCNE_NETUNSHARE, "========================停止网络上共享资源====================="},
    {SHCNE_ATTRIBUTES, "========================改变当前文件属性======================="},
    {SHCNE_UPDATEDIR, "========================更新当前目录信息======================="},
    {SHCNE_UPDATEITEM, "========================刷新文件的列表========================="},
    {SHCNE_SERVERDISCONNECT, "========================与网络服务器断开链接==================="},
    {SHCNE_UPDATEIMAGE, "========================改变系统全局图像列表中的一个图像======="},
    {SHCNE_DRIVEADDGUI, "========================通过GUI增加网络驱动器=================="},
    {SHCNE_RENAMEFOLDER, "========================文件夹改名============================="},
    {SHCNE_FREESPACE, "========================硬盘空间量发生变化====================="},
    {SHCNE_ASSOCCHANGED, "=========================修改文件关联=========================="},
    {SHCNE_DISKEVENTS, "=========================指定一个所有磁盘事件标识符的组合======"},
    {SHCNE_GLOBALEVENTS, "=========================指定一个所有全局事件标识符的组合======"},
    {SHCNE_ALLEVENTS, "=========================全部事件=============================="},
    {SHCNE_INTERRUPT, "=========================中断=================================="},
}};

struct NameRow {
  std::int32_t code;
  std::string_view name;
};

#define SHELLWATCH_NAMED(code) \
  NameRow { code, #code }
constexpr std::array<NameRow, 24> kNames{{
    SHELLWATCH_NAMED(SHCNE_RENAMEITEM),     SHELLWATCH_NAMED(SHCNE_CREATE),
    SHELLWATCH_NAMED(SHCNE_DELETE),         SHELLWATCH_NAMED(SHCNE_MKDIR),
    SHELLWATCH_NAMED(SHCNE_RMDIR),          SHELLWATCH_NAMED(SHCNE_MEDIAINSERTED),
    SHELLWATCH_NAMED(SHCNE_MEDIAREMOVED),   SHELLWATCH_NAMED(SHCNE_DRIVEREMOVED),
    SHELLWATCH_NAMED(SHCNE_DRIVEADD),       SHELLWATCH_NAMED(SHCNE_NETSHARE),
    SHELLWATCH_NAMED(SHCNE_NETUNSHARE),     SHELLWATCH_NAMED(SHCNE_ATTRIBUTES),
    SHELLWATCH_NAMED(SHCNE_UPDATEDIR),      SHELLWATCH_NAMED(SHCNE_UPDATEITEM),
    SHELLWATCH_NAMED(SHCNE_SERVERDISCONNECT), SHELLWATCH_NAMED(SHCNE_UPDATEIMAGE),
    SHELLWATCH_NAMED(SHCNE_DRIVEADDGUI),    SHELLWATCH_NAMED(SHCNE_RENAMEFOLDER),
    SHELLWATCH_NAMED(SHCNE_FREESPACE),      SHELLWATCH_NAMED(SHCNE_ASSOCCHANGED),
    SHELLWATCH_NAMED(SHCNE_DISKEVENTS),     SHELLWATCH_NAMED(SHCNE_GLOBALEVENTS),
    SHELLWATCH_NAMED(SHCNE_ALLEVENTS),      SHELLWATCH_NAMED(SHCNE_INTERRUPT),
}};
#undef SHELLWATCH_NAMED

}  // namespace

std::string_view EventTitle(std::int32_t code) {
  for (const TitleRow& row : kTitles) {
    if (row.code == code) return row.title;
  }
  return {};
}

std::string_view EventTitleWords(std::int32_t code) {
  std::string_view title = EventTitle(code);
  const std::size_t first = title.find_first_not_of('=');
  if (first == std::string_view::npos) return {};
  const std::size_t last = title.find_last_not_of('=');
  return title.substr(first, last - first + 1);
}

std::string_view EventName(std::int32_t code) {
  for (const NameRow& row : kNames) {
    if (row.code == code) return row.name;
  }
  return {};
}

}  // namespace mShellNotify
