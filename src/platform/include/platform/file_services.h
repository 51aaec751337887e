// File services of the export: the existence test, the creation of an empty text
// file, sequential text output opened for appending, removal of a file, and the
// choice of a folder that takes the file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The outcome of a file step.
struct FileStatus {
  bool ok = true;
  // On failure, the system's own message only (strerror, FormatMessage): no path, no step.
  std::string reason;

  static FileStatus Success() { return {}; }
  static FileStatus Failure(std::string why) { return {false, std::move(why)}; }
};

// A file open for appending, held under an exclusive lock from its opening to its
// close, so copies written in several pieces by two programs never mix. Closing
// it, explicitly or by destruction, releases the file and the lock. When a write or the close
// fails, the back end cuts the file back to the length it had when opened, so no partial copy is
// ever left behind, and lets the file go; that first failure is then the answer to every later
// call.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  // Writes text, converted to the system's code page, then CR LF.
  virtual FileStatus WriteLine(std::string_view text) = 0;
  // Writes text, converted to the system's code page, with nothing after it. The
  // text is whole characters, so each call converts on its own.
  virtual FileStatus Write(std::string_view text) = 0;
  virtual FileStatus Close() = 0;
};

class FileServices {
 public:
  virtual ~FileServices() = default;

  virtual bool FileExists(const std::string& path) = 0;
  // Leaves an empty text file at path (replacing one there when overwrite).
  virtual FileStatus CreateTextFile(const std::string& path, bool overwrite, bool unicode) = 0;
  // Opens path for appending, creating a missing file; null and a failed status
  // when it cannot. Waits while another output holds the file's lock, and notes
  // the file's length only once it holds the lock itself.
  virtual std::unique_ptr<TextOutput> OpenAppend(const std::string& path, FileStatus& status) = 0;
  // Removes the file at path; a failed status when it is missing or cannot go.
  virtual FileStatus DeleteFile(const std::string& path) = 0;

  // Whether a file can be made in folder now; false for a missing folder or a
  // path that is not a folder.
  virtual bool FolderWritable(const std::string& folder) = 0;
  // The user's own folder for this program's data (made when missing), for a
  // program installed where it may not write beside itself.
  virtual FileStatus UserDataFolder(std::string& folder) = 0;
};

}  // namespace platform
