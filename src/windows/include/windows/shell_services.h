// The shell services on shell32 and ole32: item identifier lists, their names and
// paths (wide forms), and the change registration by shell32's ordinals 2 and 4.
#pragma once

#include "platform/shell_services.h"
#include "windows/win32.h"

namespace windows_backend {

class ShellServices final : public platform::ShellServices {
 public:
  // Names are UTF-16; they cross as WTF-8, so an unpaired surrogate stays itself.
  platform::NameNotation Notation() const override {
    return platform::NameNotation::kAngleBrackets;
  }
  std::int32_t GetSpecialFolderLocation(platform::Hwnd owner, std::int32_t folder,
                                        platform::Pidl& out) override;
  std::uintptr_t GetFileInfo(platform::Pidl pidl, std::uint32_t attributes,
                             platform::FileInfo& info, std::uint32_t flags) override;
  std::int32_t GetPathFromIDList(platform::Pidl pidl, std::string& path) override;
  std::uint32_t ChangeNotifyRegister(platform::Hwnd hwnd, std::int32_t sources, std::int32_t events,
                                     platform::Message message, std::int32_t count,
                                     const platform::ChangeNotifyEntry* entries) override;
  std::int32_t ChangeNotifyDeregister(std::uint32_t handle) override;
  void CoTaskMemFree(platform::Pidl pidl) override;
  void MoveMemory(void* destination, std::uintptr_t source, std::size_t length) override;
};

}  // namespace windows_backend
