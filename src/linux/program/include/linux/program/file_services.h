// The export's file services over POSIX files. Text is written as UTF-8, the
// system code page here, with CR LF after each line. A file they make is readable
// and writable by its user alone (0600).
#pragma once

#include "platform/file_services.h"

namespace linux_backend {

class FileServices : public platform::FileServices {
 public:
  bool FileExists(const std::string& path) override;
  platform::FileStatus CreateTextFile(const std::string& path, bool overwrite,
                                      bool unicode) override;
  std::unique_ptr<platform::TextOutput> OpenAppend(const std::string& path,
                                                   platform::FileStatus& status) override;
  platform::FileStatus DeleteFile(const std::string& path) override;
  bool FolderWritable(const std::string& folder) override;
  // $XDG_DATA_HOME/shellwatch, by default ~/.local/share/shellwatch.
  platform::FileStatus UserDataFolder(std::string& folder) override;
};

}  // namespace linux_backend
