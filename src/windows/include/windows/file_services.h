// The export's file steps on the Win32 file API. Paths arrive as UTF-8 and are
// opened through the wide API; lines are written in the ANSI code page.
#pragma once

#include "platform/file_services.h"
#include "windows/win32.h"

namespace windows_backend {

class FileServices final : public platform::FileServices {
 public:
  bool FileExists(const std::string& path) override;
  platform::FileStatus CreateTextFile(const std::string& path, bool overwrite,
                                      bool unicode) override;
  std::unique_ptr<platform::TextOutput> OpenAppend(const std::string& path,
                                                   platform::FileStatus& status) override;
  platform::FileStatus DeleteFile(const std::string& path) override;
  // Tries a temporary file there: the folder's ACL, not its attributes, decides.
  bool FolderWritable(const std::string& folder) override;
  // %LOCALAPPDATA%\shellwatch.
  platform::FileStatus UserDataFolder(std::string& folder) override;
};

// The path as the wide file API takes it: a path too long for MAX_PATH gets the
// "\\?\" prefix, which lifts the limit.
std::wstring FilePath(const std::string& path);

}  // namespace windows_backend
