// mShellNotify: the program's one registration for shell change notifications.
// The module's title table is declared in event_log/event_titles.h.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace mShellNotify {

// Registers hwnd for every change below the desktop, recursively, as message 1025.
// True when this call made the registration.
bool RegisterShellWatch(platform::Hwnd hwnd);
// Ends the registration and releases the desktop's list. True when this call did.
bool UnregisterShellWatch();

// The module's state, for whoever needs to look at it.
std::uint32_t ShellWatchHandle();
platform::Pidl DesktopPidl();

}  // namespace mShellNotify
