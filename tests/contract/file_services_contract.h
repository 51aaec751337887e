// The contract of platform::FileServices, written once and run against every
// implementation: the fake, POSIX files on Linux and the Win32 file API. Each side
// gives a factory of subjects and instantiates the suite with it:
//
//   using contract::FileServicesContract;
//   INSTANTIATE_TEST_SUITE_P(Linux, FileServicesContract,
//                            ::testing::ValuesIn(contract::FileCases(&MakeSubject)),
//                            contract::CaseName<contract::FileCase>);
//
// The export's promise, that a failed write or close leaves the file as it was
// when opened, is proven here on the real implementations with failures they
// meet for real. The fake only scripts failures; it keeps no promise for the core.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "platform/file_services.h"

namespace contract {

// The steps of an output that a subject can make fail.
enum class Step { kWrite, kClose };

// Where and how a subject makes a step fail.
struct FailureSite {
  std::string path;    // the file to use; empty when the step cannot be made to fail here
  std::string whyNot;  // then why not: the row is skipped with it
  // The failure is met for real, so what the file holds afterwards is the
  // implementation's doing; false where it is only scripted (the fake).
  bool real = true;
};

// An implementation of the file services, with a folder of its own to try them in.
class FileSubject {
 public:
  virtual ~FileSubject() = default;
  virtual platform::FileServices& Files() = 0;
  // The path of name in the subject's folder, empty at first.
  virtual std::string Path(const std::string& name) = 0;
  // Makes a folder called name there and gives its path.
  virtual std::string MakeFolder(const std::string& name) = 0;
  // A path where no file can be made or opened: its folder does not exist.
  virtual std::string PathThatCannotBeOpened() = 0;
  // The file's bytes as another program reads them; nothing when there is no file.
  virtual std::optional<std::string> Bytes(const std::string& path) = 0;
  // Makes or replaces the file with bytes, as another program would.
  virtual void Write(const std::string& path, const std::string& bytes) = 0;
  // Paths where no file can be made: a missing folder, a file, and a folder
  // closed to writing where the subject can make one.
  virtual std::vector<std::string> FoldersThatTakeNoFile() = 0;
  // From now on the user's data folders are under base, as the system says.
  virtual void PointDataHomeAt(const std::string& base) = 0;

  // Where step can be made to fail, for a file called name.
  virtual FailureSite SiteFor(Step step, const std::string& name) = 0;
  // From now on step fails for the output open on path, a site's path.
  virtual void StartFailing(Step step, const std::string& path) = 0;
  // Failures off again; whatever held them is released.
  virtual void StopFailing() = 0;
};

using FileSubjectFactory = std::function<std::unique_ptr<FileSubject>()>;

// One row of the contract for one implementation.
struct FileCase {
  FileSubjectFactory make;
  std::string name;
  void (*check)(FileSubject& subject) = nullptr;
};

// Every row of the contract, for the implementation that make gives.
std::vector<FileCase> FileCases(const FileSubjectFactory& make);

// GoogleTest shows a failing row by its name.
inline void PrintTo(const FileCase& row, std::ostream* out) { *out << row.name; }

class FileServicesContract : public ::testing::TestWithParam<FileCase> {};

}  // namespace contract
