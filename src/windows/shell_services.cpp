/*
 * Thin wrappers that carry the platform layer's handles, item lists and change-notification
 * entries into shell32 calls and back. Item lists travel as opaque platform::Pidl values and are
 * cast to the shell's types at each call; names and paths are narrowed on the way out. The
 * change-notification pair is looked up by ordinal at every call, so a missing export gives 0
 * instead of failing at load time.
 */
#include "windows/shell_services.h"

#include <cwchar>
#include <vector>

#include "windows/wide_text.h"
#include "windows/window_services.h"

namespace windows_backend {
namespace {

// SHChangeNotifyRegister and SHChangeNotifyDeregister are exported by ordinal
// (2 and 4) on every Windows version that has them; the names came later.
using ChangeNotifyRegisterFn = ULONG(WINAPI*)(HWND, int, LONG, UINT, int,
                                              const SHChangeNotifyEntry*);
using ChangeNotifyDeregisterFn = BOOL(WINAPI*)(ULONG);

// Uses shell32 when it is already loaded, else loads it; a null function comes back when the
// module or the ordinal cannot be found.
template <typename Function>
Function Shell32Ordinal(WORD ordinal) {
  HMODULE shell32 = GetModuleHandleW(L"shell32.dll");
  if (shell32 == nullptr) shell32 = LoadLibraryW(L"shell32.dll");
  if (shell32 == nullptr) return nullptr;
  FARPROC address = GetProcAddress(shell32, MAKEINTRESOURCEA(ordinal));
  // A FARPROC is only a placeholder type; the ordinal's real signature is Function.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// Paths of the long-path form can reach this many characters.
constexpr DWORD kLongPathChars = 32768;

}  // namespace

std::int32_t ShellServices::GetSpecialFolderLocation(platform::Hwnd owner, std::int32_t folder,
                                                     platform::Pidl& out) {
  PIDLIST_ABSOLUTE pidl = nullptr;
  // The HRESULT is returned as a signed 32-bit value; out gets whatever pidl holds, null unless
  // the call set it, and a returned list is the caller's to free with CoTaskMemFree.
  const HRESULT status = SHGetSpecialFolderLocation(ToHwnd(owner), folder, &pidl);
  out = reinterpret_cast<platform::Pidl>(pidl);
  return static_cast<std::int32_t>(status);
}

std::uintptr_t ShellServices::GetFileInfo(platform::Pidl pidl, std::uint32_t attributes,
                                          platform::FileInfo& info, std::uint32_t flags) {
  SHFILEINFOW record{};
  // With SHGFI_PIDL the path argument carries the item identifier list.
  const DWORD_PTR result =
      SHGetFileInfoW(reinterpret_cast<LPCWSTR>(pidl), attributes, &record, sizeof record, flags);
  if (result != 0) {
    // wcsnlen bounds the read to the fixed MAX_PATH buffer; info is left untouched when the call
    // returns 0.
    const std::size_t length = wcsnlen(record.szDisplayName, MAX_PATH);
    info.displayName = NarrowName(std::wstring_view(record.szDisplayName, length));
  }
  return static_cast<std::uintptr_t>(result);
}

std::int32_t ShellServices::GetPathFromIDList(platform::Pidl pidl, std::string& path) {
  // A buffer of the long-path maximum, trimmed at its first null on success.
  std::wstring buffer(kLongPathChars, L'\0');
  const BOOL ok = SHGetPathFromIDListEx(reinterpret_cast<PCIDLIST_ABSOLUTE>(pidl), buffer.data(),
                                        kLongPathChars, GPFIDL_DEFAULT);
  if (ok == FALSE) return 0;
  buffer.resize(wcsnlen(buffer.c_str(), kLongPathChars));
  path = NarrowName(buffer);
  return 1;
}

std::uint32_t ShellServices::ChangeNotifyRegister(platform::Hwnd hwnd, std::int32_t sources,
                                                  std::int32_t events, platform::Message message,
                                                  std::int32_t count,
                                                  const platform::ChangeNotifyEntry* entries) {
  const auto shellRegister = Shell32Ordinal<ChangeNotifyRegisterFn>(2);
  // A negative count, or a positive count with no entries, is refused with 0, the same value the
  // shell returns on failure.
  if (shellRegister == nullptr || count < 0 || (count > 0 && entries == nullptr)) return 0;
  // The entries are copied into the shell's own layout, with recursive turned into TRUE or FALSE.
  std::vector<SHChangeNotifyEntry> native(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < native.size(); ++i) {
    native[i].pidl = reinterpret_cast<PCIDLIST_ABSOLUTE>(entries[i].pidl);
    native[i].fRecursive = entries[i].recursive != 0 ? TRUE : FALSE;
  }
  return shellRegister(ToHwnd(hwnd), sources, events, message, count, native.data());
}

std::int32_t ShellServices::ChangeNotifyDeregister(std::uint32_t handle) {
  const auto shellDeregister = Shell32Ordinal<ChangeNotifyDeregisterFn>(4);
  // 0 when the export is missing; otherwise the shell's own BOOL.
  if (shellDeregister == nullptr) return 0;
  return shellDeregister(handle);
}

void ShellServices::CoTaskMemFree(platform::Pidl pidl) {
  ::CoTaskMemFree(reinterpret_cast<void*>(pidl));
}

void ShellServices::MoveMemory(void* destination, std::uintptr_t source, std::size_t length) {
  // source is an address held as an integer; the two ranges may overlap.
  RtlMoveMemory(destination, reinterpret_cast<const void*>(source), length);
}

}  // namespace windows_backend
