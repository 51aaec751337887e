/*
 * Decides whether entries are also forwarded to the system event log. ReadSystemLogSetting reads
 * the Forward value from the machine policy key and from the user key, each checked by
 * ReadForward. A set policy wins over the command line, which wins over the user value; with none
 * of them forwarding is off. A malformed value is skipped and described in complaints for the
 * caller to show.
 */
#include "windows/system_log_setting.h"

#include "windows/wide_text.h"

namespace windows_backend {
namespace {

// Type names for complaints; an unknown type is shown by its number.
std::string TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    case REG_NONE:
      return "REG_NONE";
    default:
      return "a value of type " + std::to_string(type);
  }
}

// The value when it is a REG_DWORD of 0 or 1; nothing when it is absent or, with a
// complaint, anything else. The registry is outside input: its type, size and
// number are all checked.
std::optional<bool> ReadForward(HKEY root, const char* rootName, const wchar_t* subkey,
                                std::vector<std::string>& complaints) {
  HKEY key = nullptr;
  // A missing or unopenable key counts as absent, with no complaint.
  if (RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  DWORD type = REG_NONE;
  DWORD data = 0;
  // The buffer holds exactly 4 bytes, so a larger value gives ERROR_MORE_DATA and is reported by
  // its size below.
  DWORD size = sizeof data;
  const LSTATUS status =
      RegQueryValueExW(key, kSystemLogValue, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  // An absent value is no complaint; the lower-priority sources decide.
  if (status == ERROR_FILE_NOT_FOUND) return {};
  const std::string where =
      std::string(rootName) + "\\" + Narrow(subkey) + " value " + Narrow(kSystemLogValue) + ": ";
  const std::string expected = "expected a REG_DWORD of 0 or 1; it is left out.";
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
    complaints.push_back(where + "could not be read (" + SystemMessage(status) + "); " + expected);
    return {};
  }
  if (type != REG_DWORD) {
    complaints.push_back(where + TypeName(type) + ", " + expected);
    return {};
  }
  if (status == ERROR_MORE_DATA || size != sizeof data) {
    complaints.push_back(where + "REG_DWORD of " + std::to_string(size) + " bytes, " + expected);
    return {};
  }
  if (data > 1) {
    complaints.push_back(where + std::to_string(data) + ", " + expected);
    return {};
  }
  return data == 1;
}

}  // namespace

SystemLogSetting ReadSystemLogSetting(std::optional<bool> commandLine) {
  SystemLogSetting setting;
  const std::optional<bool> policy = ReadForward(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE",
                                                 kSystemLogPolicyKey, setting.complaints);
  const std::optional<bool> user =
      ReadForward(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", kSystemLogUserKey, setting.complaints);
  // Example: no policy, no switch and a user value of 1 give true; a policy of 0 gives false
  // whatever the switch says.
  setting.forward = policy.value_or(commandLine.value_or(user.value_or(false)));
  return setting;
}

}  // namespace windows_backend
