/*
 * Creates or removes the registry key that registers the program as an event log source.
 * Registration stores the program path and the three supported entry types, and either function
 * puts the system's message into error when it fails.
 */
#include "windows/event_source.h"

#include "windows/wide_text.h"
#include "windows/win32.h"

namespace windows_backend {

bool RegisterEventSourceKey(const std::wstring& program, std::string& error) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    // The count includes the terminating null: a 10-character path gives (10 + 1) * 2 = 22 bytes.
    const DWORD bytes = static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(program.c_str()), bytes);
    if (status == ERROR_SUCCESS) {
      const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
      status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&types), sizeof types);
    }
    RegCloseKey(key);
  }
  // status holds the code of the first call that failed.
  if (status != ERROR_SUCCESS) error = SystemMessage(static_cast<DWORD>(status));
  return status == ERROR_SUCCESS;
}

bool UnregisterEventSourceKey(std::string& error) {
  const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
  // A key that is already gone counts as removed, so unregistering twice succeeds.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return true;
  error = SystemMessage(static_cast<DWORD>(status));
  return false;
}

}  // namespace windows_backend
