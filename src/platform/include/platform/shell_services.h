// Shell services: item identifier lists, their names and paths, change
// notification registration, and the raw memory reads that notifications need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

// One entry of a change registration (SHChangeNotifyEntry).
struct ChangeNotifyEntry {
  Pidl pidl = 0;
  std::int32_t recursive = 0;  // non-zero: watch every folder below pidl as well
};

// The part of SHFILEINFO that a display-name request fills.
struct FileInfo {
  // The display-name field as the shell filled it, converted to UTF-8. It may hold
  // a NUL and bytes after it, as a fixed-size buffer would; callers cut at the NUL.
  std::string displayName;
};

inline constexpr std::uint32_t kShgfiPidl = 0x8;
inline constexpr std::uint32_t kShgfiDisplayName = 0x200;
inline constexpr std::int32_t kCsidlDesktop = 0;

class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // SHGetSpecialFolderLocation: 0 on success, with a list the caller owns in out.
  virtual std::int32_t GetSpecialFolderLocation(Hwnd owner, std::int32_t folder, Pidl& out) = 0;
  // SHGetFileInfo with a pidl in place of a path; non-zero on success.
  virtual std::uintptr_t GetFileInfo(Pidl pidl, std::uint32_t attributes, FileInfo& info,
                                     std::uint32_t flags) = 0;
  // SHGetPathFromIDList: non-zero on success, path then holds the item's path in
  // UTF-8, NUL-terminated or not. There is no length limit of 260 bytes here: a
  // back end whose paths can be longer hands them over whole.
  virtual std::int32_t GetPathFromIDList(Pidl pidl, std::string& path) = 0;

  // SHChangeNotifyRegister: the registration handle, 0 when refused. From then on
  // the shell sends `message` to hwnd on the UI thread for every change, with
  // wParam the address of the two item lists and lParam the event code.
  virtual std::uint32_t ChangeNotifyRegister(Hwnd hwnd, std::int32_t sources, std::int32_t events,
                                             Message message, std::int32_t count,
                                             const ChangeNotifyEntry* entries) = 0;
  // SHChangeNotifyDeregister: success when the low 16 bits are not all 0.
  virtual std::int32_t ChangeNotifyDeregister(std::uint32_t handle) = 0;

  // CoTaskMemFree: releases a list that the shell handed out.
  virtual void CoTaskMemFree(Pidl pidl) = 0;

  // RtlMoveMemory: copies length bytes from the address source to destination.
  virtual void MoveMemory(void* destination, std::uintptr_t source, std::size_t length) = 0;
};

}  // namespace platform
