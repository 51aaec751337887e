// The shell's other sources: a lost kernel queue, and the user's associations.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "platform/shell_events.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

namespace fs = std::filesystem;

std::size_t CountEntries(RunningProgram& program, const std::string& entry) {
  std::size_t n = 0;
  for (const std::string& text : program.EntryTexts()) n += text == entry ? 1 : 0;
  return n;
}

std::string DesktopName(const std::string& home) { return fs::path(home).filename().string(); }

TEST(KernelQueue, LostEventsGiveUpdateDirForTheDesktopAndWatchesComeBack) {
  TempFolder home;
  fs::create_directories(home / "flood");
  fs::create_directories(home / "deep/er");
  RunningProgram program(home.Path());
  const std::string updateDir =
      ItemEntry(platform::SHCNE_UPDATEDIR, {{DesktopName(home.Path()), home.Path()}});
  {
    // The reader is held while more changes are made than the kernel queues.
    auto held = program.App().Shell().HoldReaders();
    for (int i = 0; i < 20000; ++i) MakeEmptyFile(home / ("flood/f" + std::to_string(i)));
  }
  ASSERT_TRUE(
      WaitUntil([&] { return CountEntries(program, updateDir) == 1; }, std::chrono::minutes(2)));
  // Rebuilt: a change deep in an old folder is seen again.
  MakeEmptyFile(home / "deep/er/after.txt");
  const std::string after =
      ItemEntry(platform::SHCNE_CREATE, {{"after.txt", home.Path() + "/deep/er/after.txt"}});
  ASSERT_TRUE(WaitUntil([&] { return CountEntries(program, after) == 1; }));
  const std::vector<std::string> entries = program.EntryTexts();
  EXPECT_EQ(entries.back(), after);
  EXPECT_EQ(CountEntries(program, updateDir), 1u);
}

struct AssociationCase {
  const char* name;
  std::function<void(const std::string& home)> change;
};

const AssociationCase kAssociationCases[] = {
    {"MimeappsListWritten",
     [](const std::string& home) {
       WriteFile(home + "/.config/mimeapps.list",
                 "[Default Applications]\ntext/plain=editor.desktop\n");
     }},
    {"DesktopSpecificMimeappsListReplaced",
     [](const std::string& home) {
       WriteFile(home + "/.config/gnome-mimeapps.list.tmp", "[Default Applications]\n");
       fs::rename(home + "/.config/gnome-mimeapps.list.tmp", home + "/.config/gnome-mimeapps.list");
     }},
    {"DesktopFileInApplicationsFolderMadeJustNow",
     [](const std::string& home) {
       fs::create_directories(home + "/.local/share/applications");
       WriteFile(home + "/.local/share/applications/editor.desktop",
                 "[Desktop Entry]\nType=Application\n");
     }},
};

void PrintTo(const AssociationCase& c, std::ostream* out) { *out << c.name; }

class Associations : public ::testing::TestWithParam<AssociationCase> {};

TEST_P(Associations, ChangeGivesAssocChangedWithoutItems) {
  TempFolder home;
  fs::create_directories(home / ".config");
  RunningProgram program(home.Path());
  GetParam().change(home.Path());
  const std::string assoc = TitleOnlyEntry(platform::SHCNE_ASSOCCHANGED);
  ASSERT_TRUE(WaitUntil([&] { return CountEntries(program, assoc) >= 1; })) << program.View();
}

INSTANTIATE_TEST_SUITE_P(Linux, Associations, ::testing::ValuesIn(kAssociationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shellwatch_test
