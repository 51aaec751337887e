/*
 * Maps shell change event codes to the title line that heads a log entry, to the title's words
 * without the surrounding '=' rule, and to the code's spelled name. One constant table of 24 rows
 * holds all three. A macro builds each row from the event constant, so the stored name is exactly
 * the token written in the table. Each lookup scans the rows in order and returns the first one
 * whose code equals the given code. Every returned view refers to a string literal, so it stays
 * valid for the rest of the program.
 */
#include <array>
#include <cstdint>
#include <string_view>

#include "event_log/event_titles.h"
#include "platform/shell_events.h"

namespace mShellNotify {
namespace {

struct EventRow {
  std::int32_t code;
  std::string_view name;  // as the shell's headers spell it
  std::string_view title;
};

// The # operator stringizes the argument as written, before expansion, so name holds the
// constant's token text while code holds its value.
#define SHELLWATCH_EVENT(code, title) \
  EventRow { code, #code, title }

using namespace platform;

// Whole codes only: a code that carries several bits has a title only when it is
// one of the combination rows.
constexpr std::array<EventRow, 24> kEvents{{
    SHELLWATCH_EVENT(SHCNE_RENAMEITEM, "=========================重命名========================="),
    SHELLWATCH_EVENT(SHCNE_CREATE, "========================创建==================================="),
    SHELLWATCH_EVENT(SHCNE_DELETE, "========================删除==================================="),
    SHELLWATCH_EVENT(SHCNE_MKDIR, "========================建立目录==============================="),
    SHELLWATCH_EVENT(SHCNE_RMDIR, "========================重命名目录============================="),
    SHELLWATCH_EVENT(SHCNE_MEDIAINSERTED, "========================打开光驱==============================="),
    SHELLWATCH_EVENT(SHCNE_MEDIAREMOVED, "========================关闭光驱==============================="),
    SHELLWATCH_EVENT(SHCNE_DRIVEREMOVED, "========================卸载网络驱动器========================="),
    SHELLWATCH_EVENT(SHCNE_DRIVEADD, "========================增加网络驱动器========================="),
    SHELLWATCH_EVENT(SHCNE_NETSHARE, "========================打开网络上共享资源====================="),
    SHELLWATCH_EVENT(SHCNE_NETUNSHARE, "========================停止网络上共享资源====================="),
    SHELLWATCH_EVENT(SHCNE_ATTRIBUTES, "========================改变当前文件属性======================="),
    SHELLWATCH_EVENT(SHCNE_UPDATEDIR, "========================更新当前目录信息======================="),
    SHELLWATCH_EVENT(SHCNE_UPDATEITEM, "========================刷新文件的列表========================="),
    SHELLWATCH_EVENT(SHCNE_SERVERDISCONNECT, "========================与网络服务器断开链接==================="),
    SHELLWATCH_EVENT(SHCNE_UPDATEIMAGE, "========================改变系统全局图像列表中的一个图像======="),
    SHELLWATCH_EVENT(SHCNE_DRIVEADDGUI, "========================通过GUI增加网络驱动器=================="),
    SHELLWATCH_EVENT(SHCNE_RENAMEFOLDER, "========================文件夹改名============================="),
    SHELLWATCH_EVENT(SHCNE_FREESPACE, "========================硬盘空间量发生变化====================="),
    SHELLWATCH_EVENT(SHCNE_ASSOCCHANGED, "=========================修改文件关联=========================="),
    SHELLWATCH_EVENT(SHCNE_DISKEVENTS, "=========================指定一个所有磁盘事件标识符的组合======"),
    SHELLWATCH_EVENT(SHCNE_GLOBALEVENTS, "=========================指定一个所有全局事件标识符的组合======"),
    SHELLWATCH_EVENT(SHCNE_ALLEVENTS, "=========================全部事件=============================="),
    SHELLWATCH_EVENT(SHCNE_INTERRUPT, "=========================中断=================================="),
}};

#undef SHELLWATCH_EVENT

}  // namespace

std::string_view EventTitle(std::int32_t code) {
  for (const EventRow& row : kEvents) {
    if (row.code == code) return row.title;
  }
  // An unknown code gives an empty view, which callers test with empty().
  return {};
}

std::string_view EventTitleWords(std::int32_t code) {
  std::string_view title = EventTitle(code);
  // '=' is ASCII and every byte of a multibyte UTF-8 character is 0x80 or above, so trimming by
  // bytes never cuts into the title's words.
  const std::size_t first = title.find_first_not_of('=');
  // Reached for an unknown code, whose title is empty, or for a title made only of '='.
  if (first == std::string_view::npos) return {};
  const std::size_t last = title.find_last_not_of('=');
  // For "==创建==" first is 2 and last is 7, the end of the six bytes of the two characters, so the
  // length is 6.
  return title.substr(first, last - first + 1);
}

std::string_view EventName(std::int32_t code) {
  for (const EventRow& row : kEvents) {
    if (row.code == code) return row.name;
  }
  return {};
}

}  // namespace mShellNotify
