// The real program, running in the test's process over a temporary home folder,
// and what a test needs to read its log view.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linux/program/application.h"
#include "test_support/form_controls.h"
#include "test_support/proc_scan.h"
#include "test_support/view_entries.h"

namespace shellwatch_test {

// Creates the QApplication (offscreen unless told otherwise), then runs the tests,
// with $HOME and $TMPDIR a folder of the run's own that holds every TempFolder.
int RunQtTests(int argc, char** argv);

// Every message box the program showed, by its text, oldest first. Boxes are
// answered (OK) as soon as they are up, as a user would.
std::vector<std::string>& ShownBoxes();
// The most message boxes seen up at one time; the test sets it to 0 to count anew.
std::size_t& MostBoxesUpAtOnce();

// While one lives, each box stays up a while before it is answered, as a person
// reads it: a box that came meanwhile would be seen up beside it.
class SlowReading {
 public:
  explicit SlowReading(std::chrono::milliseconds time);
  ~SlowReading();
  SlowReading(const SlowReading&) = delete;
  SlowReading& operator=(const SlowReading&) = delete;
};

// Runs the event loop until done() holds; false when the deadline passed first.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));
// Runs the event loop for the given time, with no condition to wait for: only to
// see that nothing more arrives.
void RunEventsFor(std::chrono::milliseconds time);

// Shared with the benches: the form's controls, the process under /proc, the
// view's entries.
using test_support::FlashTimer;
using test_support::InotifyInstances;
using test_support::SaveAction;
using test_support::Text1;
using test_support::ViewEntry;

// A folder removed with everything in it when the object goes.
class TempFolder {
 public:
  // In the temporary folder, which is inside the run's home folder, or in parent.
  explicit TempFolder(const std::string& tag = "shellwatch", const std::string& parent = {});
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The expected text of an entry with items: {display name, path} each.
std::string ItemEntry(std::int32_t code,
                      const std::vector<std::pair<std::string, std::string>>& items);
std::string TitleOnlyEntry(std::int32_t code);

class RunningProgram {
 public:
  using Prepare =
      std::function<void(linux_backend::Application&, linux_backend::Application::Options&)>;
  // Starts the program with home (and, when given, the folder for its daily logs);
  // prepare, when given, may change the options before the start.
  explicit RunningProgram(const std::string& home, const std::string& programFolder = {},
                          const Prepare& prepare = {});
  ~RunningProgram();

  linux_backend::Application& App() { return *app_; }
  std::string View();
  // The entries after the banner (and anything else before the first entry).
  std::vector<ViewEntry> Entries();
  std::vector<std::string> EntryTexts();
  // How many entries read exactly entry.
  std::size_t Count(const std::string& entry);
  // Waits until the view holds at least n entries.
  bool WaitForEntries(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(20));
  std::size_t EntryCount();

 private:
  std::unique_ptr<linux_backend::Application> app_;
  std::string bannerEnd_;
};

// Writes a file (made or replaced) with the given bytes.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Makes an empty file the way touch does, without a shell.
void MakeEmptyFile(const std::string& path);
// Runs a shell command; its exit status.
int Shell(const std::string& command);

}  // namespace shellwatch_test
