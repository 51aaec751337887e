// Shell services: item identifier lists, their names and paths, change
// notification registration, and the raw memory reads that notifications need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/change_origin.h"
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

// What a platform's names are made of, which decides how the log view shows the
// characters of a name that could deceive or break its lines. Names and paths
// cross the seam as UTF-8; what is not valid UTF-8 crosses as follows.
enum class NameNotation {
  // Names are bytes (Linux). They cross as they are, and a byte that is not part of
  // valid UTF-8 stands for itself. Escapes begin with a backslash, and a backslash of
  // the name is doubled: \\ \n \r \t \xHH \uHHHH \UHHHHHHHH.
  kBackslash,
  // Names are UTF-16 (Windows). They cross as WTF-8: an unpaired surrogate is encoded
  // as UTF-8 would encode its code point (ED A0 80 for U+D800). Escapes stand between
  // angle brackets, <U+202E>: no Windows file name can hold '<' or '>', so an escape
  // never reads as a name or a path's folder; a '<' of a display name is escaped too.
  kAngleBrackets,
};

inline constexpr std::uint32_t kShgfiPidl = 0x8;
inline constexpr std::uint32_t kShgfiDisplayName = 0x200;
inline constexpr std::int32_t kCsidlDesktop = 0;

class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // How the names and paths this shell hands over are shown.
  virtual NameNotation Notation() const = 0;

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

  // Which program made the change whose notification is being delivered, its
  // record at `notification` (the message's wParam), while the window procedure
  // runs. Win32 has no such call: a shell that cannot know says false, as does
  // one that does not know it for this change.
  virtual bool GetChangeOrigin(WParam notification, ChangeOrigin& origin) {
    (void)notification;
    (void)origin;
    return false;
  }
};

}  // namespace platform
