// The shell's change event codes (SHCNE_*), compared as whole signed 32-bit values.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

inline constexpr std::int32_t SHCNE_RENAMEITEM = 0x00000001;
inline constexpr std::int32_t SHCNE_CREATE = 0x00000002;
inline constexpr std::int32_t SHCNE_DELETE = 0x00000004;
inline constexpr std::int32_t SHCNE_MKDIR = 0x00000008;
inline constexpr std::int32_t SHCNE_RMDIR = 0x00000010;
inline constexpr std::int32_t SHCNE_MEDIAINSERTED = 0x00000020;
inline constexpr std::int32_t SHCNE_MEDIAREMOVED = 0x00000040;
inline constexpr std::int32_t SHCNE_DRIVEREMOVED = 0x00000080;
inline constexpr std::int32_t SHCNE_DRIVEADD = 0x00000100;
inline constexpr std::int32_t SHCNE_NETSHARE = 0x00000200;
inline constexpr std::int32_t SHCNE_NETUNSHARE = 0x00000400;
inline constexpr std::int32_t SHCNE_ATTRIBUTES = 0x00000800;
inline constexpr std::int32_t SHCNE_UPDATEDIR = 0x00001000;
inline constexpr std::int32_t SHCNE_UPDATEITEM = 0x00002000;
inline constexpr std::int32_t SHCNE_SERVERDISCONNECT = 0x00004000;
inline constexpr std::int32_t SHCNE_UPDATEIMAGE = 0x00008000;
inline constexpr std::int32_t SHCNE_DRIVEADDGUI = 0x00010000;
inline constexpr std::int32_t SHCNE_RENAMEFOLDER = 0x00020000;
inline constexpr std::int32_t SHCNE_FREESPACE = 0x00040000;
inline constexpr std::int32_t SHCNE_EXTENDED_EVENT = 0x04000000;
inline constexpr std::int32_t SHCNE_ASSOCCHANGED = 0x08000000;
inline constexpr std::int32_t SHCNE_DISKEVENTS = 0x0002381F;
inline constexpr std::int32_t SHCNE_GLOBALEVENTS = 0x0C0581E0;
inline constexpr std::int32_t SHCNE_ALLEVENTS = 0x7FFFFFFF;
inline constexpr std::int32_t SHCNE_INTERRUPT = INT32_MIN;  // 0x80000000

// The record at the address a notification carries in wParam.
struct NotifyItems {
  Pidl item1 = 0;
  Pidl item2 = 0;
};

}  // namespace platform
