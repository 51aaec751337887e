#include "shell_watch/shell_notify.h"

#include "platform/platform.h"
#include "shell_watch/shell_defs.h"

namespace mShellNotify {
namespace {

std::uint32_t shellWatchHandle = 0;
platform::Pidl desktopPidl = 0;

// Every source, every event bit, delivered as ShellNotifyMessage.
constexpr std::int32_t kAllSources = 0xFF;
constexpr std::int32_t kAllEvents = -1;

}  // namespace

bool RegisterShellWatch(platform::Hwnd hwnd) {
  if (shellWatchHandle != 0) return false;

  platform::ShellServices& shell = platform::Shell();
  // A list kept from a refused registration is released before a new one is
  // taken, so trying again does not leak it.
  if (desktopPidl != 0) {
    shell.CoTaskMemFree(desktopPidl);
    desktopPidl = 0;
  }
  desktopPidl = mShellDefs::SpecialFolderPidl(0, platform::kCsidlDesktop);
  if (desktopPidl == 0) return false;

  const platform::ChangeNotifyEntry entry{desktopPidl, -1};
  shellWatchHandle = shell.ChangeNotifyRegister(hwnd, kAllSources, kAllEvents,
                                                platform::kShellNotifyMessage, 1, &entry);
  return shellWatchHandle != 0;
}

bool UnregisterShellWatch() {
  if (shellWatchHandle == 0) return false;

  platform::ShellServices& shell = platform::Shell();
  const auto result = static_cast<std::uint32_t>(shell.ChangeNotifyDeregister(shellWatchHandle));
  if ((result & 0xFFFFu) == 0) return false;

  shellWatchHandle = 0;
  shell.CoTaskMemFree(desktopPidl);
  desktopPidl = 0;
  return true;
}

std::uint32_t ShellWatchHandle() { return shellWatchHandle; }
platform::Pidl DesktopPidl() { return desktopPidl; }

}  // namespace mShellNotify
