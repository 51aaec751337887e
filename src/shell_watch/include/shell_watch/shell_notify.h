// mShellNotify: the program's one registration for shell change notifications,
// and the title line of each event.
#pragma once

#include <cstdint>
#include <string_view>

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

// The title line of an event code, without a line end; empty for a code without one.
std::string_view EventTitle(std::int32_t code);

}  // namespace mShellNotify
