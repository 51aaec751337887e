// mShellDefs: turns item identifier lists into text, and hands out the list of a
// special folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace mShellDefs {

// The list of a special folder, owned by the caller; 0 when the shell gives none.
platform::Pidl SpecialFolderPidl(platform::Hwnd owner, std::int32_t folder);
// The display name the shell gives the item; empty when it gives none.
std::string PidlDisplayName(platform::Pidl item);
// The item's file-system path; empty when it has none.
std::string PidlPath(platform::Pidl item);
// The characters before the first NUL, or the whole text when it holds none.
std::string TextBeforeNull(std::string_view text);

}  // namespace mShellDefs
