/*
 * Finds the folder holding the running executable, doubling the path buffer until the full path
 * fits, and returns it narrowed; an empty string means the path could not be read or had no
 * separator.
 */
#include "windows/program_services.h"

#include "windows/wide_text.h"
#include "windows/win32.h"

namespace windows_backend {

std::string ProgramServices::ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  // A root keeps its separator ("C:\"); any other folder loses it.
  const bool root = separator == 2 && path[1] == L':';
  path.resize(root ? separator + 1 : separator);
  return Narrow(path);
}

}  // namespace windows_backend
