// Whether entries also go to the Application event log: the user's setting, a
// switch for one run, and the administrator's policy over both. Off by default.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "windows/win32.h"

namespace windows_backend {

// HKEY_CURRENT_USER\<kSystemLogUserKey> and HKEY_LOCAL_MACHINE\<kSystemLogPolicyKey>,
// value kSystemLogValue: a REG_DWORD of 0 or 1.
inline constexpr wchar_t kSystemLogUserKey[] = L"Software\\shellwatch\\SystemLog";
inline constexpr wchar_t kSystemLogPolicyKey[] = L"Software\\Policies\\shellwatch\\SystemLog";
inline constexpr wchar_t kSystemLogValue[] = L"Forward";

struct SystemLogSetting {
  bool forward = false;
  // One sentence for each value that was there but not a REG_DWORD of 0 or 1:
  // which key, what was found, what was expected. Such a value counts as absent.
  std::vector<std::string> complaints;
};

// The policy when it is set; else the switch when one was given; else the
// user's setting; else off.
SystemLogSetting ReadSystemLogSetting(std::optional<bool> commandLine);

}  // namespace windows_backend
