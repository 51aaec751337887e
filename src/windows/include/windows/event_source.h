// The event source "shellwatch" in the Application log: its registry key names
// the program as the file of its messages, so Event Viewer shows each entry's
// text. Writing it needs an administrator.
#pragma once

#include <string>

namespace windows_backend {

// Under HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kEventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\shellwatch";

// Writes the source's key: EventMessageFile = program (REG_EXPAND_SZ) and
// TypesSupported = error, warning and information. False with the system's words.
bool RegisterEventSourceKey(const std::wstring& program, std::string& error);
// Removes the key; a source not registered is no failure.
bool UnregisterEventSourceKey(std::string& error);

}  // namespace windows_backend
