/*
 * Wraps the shell's item-list calls as plain strings: each lookup returns an empty string or 0
 * when the shell reports failure, and text results are cut at the first NUL.
 */
#include "shell_watch/shell_defs.h"

#include "platform/platform.h"

namespace mShellDefs {

platform::Pidl SpecialFolderPidl(platform::Hwnd owner, std::int32_t folder) {
  platform::Pidl pidl = 0;
  // A non-zero status is failure, and any list written to pidl is then ignored.
  if (platform::Shell().GetSpecialFolderLocation(owner, folder, pidl) != 0) return 0;
  return pidl;
}

std::string PidlDisplayName(platform::Pidl item) {
  platform::FileInfo info;  // fresh for every call
  if (platform::Shell().GetFileInfo(item, 0, info,
                                    platform::kShgfiPidl | platform::kShgfiDisplayName) == 0) {
    return {};
  }
  // The display name can carry a NUL and bytes after it, so it is cut there.
  return TextBeforeNull(info.displayName);
}

std::string PidlPath(platform::Pidl item) {
  std::string path;
  if (platform::Shell().GetPathFromIDList(item, path) == 0) return {};
  return TextBeforeNull(path);
}

std::string TextBeforeNull(std::string_view text) {
  // When there is no NUL, find gives npos, and substr keeps everything, so "ab" stays "ab" and
  // "a\0b" becomes "a".
  return std::string(text.substr(0, text.find('\0')));
}

}  // namespace mShellDefs
