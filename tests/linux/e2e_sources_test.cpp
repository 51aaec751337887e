// The shell's other sources, and what happens when a source fails: a lost kernel
// queue, a failed descriptor, a folder that cannot be watched, the associations.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "frozen_readers.h"
#include "platform/shell_events.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

namespace fs = std::filesystem;

std::string DesktopName(const std::string& home) { return fs::path(home).filename().string(); }

// How many events one inotify instance queues before it loses the rest; -1 when
// the system does not say.
long QueuedEventsLimit() {
  long limit = -1;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  return limit;
}

TEST(KernelQueue, LostEventsGiveUpdateDirForTheDesktopAndWatchesComeBack) {
  // Each empty file made is two events: its creation and the close of its writing.
  constexpr int kFiles = 20000;
  constexpr long kEvents = 2L * kFiles;
  const long limit = QueuedEventsLimit();
  if (limit >= kEvents) {
    GTEST_SKIP() << "the kernel queues " << limit
                 << " events (fs.inotify.max_queued_events): " << kFiles << " files made are "
                 << kEvents
                 << " events, which it holds without losing any; the test needs a limit below "
                 << kEvents;
  }
  TempFolder home;
  fs::create_directories(home / "flood");
  fs::create_directories(home / "deep/er");
  RunningProgram program(home.Path());
  const std::string updateDir =
      ItemEntry(platform::SHCNE_UPDATEDIR, {{DesktopName(home.Path()), home.Path()}});
  {
    // The reader is frozen while more changes are made than the kernel queues.
    FrozenReaders frozen;
    for (int i = 0; i < kFiles; ++i) MakeEmptyFile(home / ("flood/f" + std::to_string(i)));
  }
  ASSERT_TRUE(WaitUntil([&] { return program.Count(updateDir) == 1; }, std::chrono::minutes(2)));
  // Rebuilt: a change deep in an old folder is seen again.
  MakeEmptyFile(home / "deep/er/after.txt");
  const std::string after =
      ItemEntry(platform::SHCNE_CREATE, {{"after.txt", home.Path() + "/deep/er/after.txt"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(after) == 1; }));
  const std::vector<std::string> entries = program.EntryTexts();
  EXPECT_EQ(entries.back(), after);
  EXPECT_EQ(program.Count(updateDir), 1u);
}

// The inotify descriptor of this process with the most watches: the reader's
// file-system source.
int BusiestInotifyDescriptor() {
  const std::vector<test_support::InotifyInstance> instances = InotifyInstances();
  const auto busiest =
      std::max_element(instances.begin(), instances.end(),
                       [](const auto& a, const auto& b) { return a.watches < b.watches; });
  return busiest == instances.end() || busiest->watches == 0 ? -1 : busiest->fd;
}

TEST(KernelQueue, AFailedDescriptorIsReplacedAndTheWatchesComeBack) {
  TempFolder home;
  fs::create_directories(home / "deep/er");
  RunningProgram program(home.Path());
  const int fd = BusiestInotifyDescriptor();
  ASSERT_GE(fd, 0);
  {
    // A change wakes the reader; before it reads, its descriptor becomes one that
    // reads nothing, and the change is lost with the old one.
    FrozenReaders frozen;
    MakeEmptyFile(home / "lost.txt");
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(dup3(null, fd, O_CLOEXEC), fd);
    close(null);
  }
  const std::string updateDir =
      ItemEntry(platform::SHCNE_UPDATEDIR, {{DesktopName(home.Path()), home.Path()}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(updateDir) == 1; })) << program.View();
  MakeEmptyFile(home / "deep/er/after.txt");
  const std::string after =
      ItemEntry(platform::SHCNE_CREATE, {{"after.txt", home.Path() + "/deep/er/after.txt"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(after) == 1; })) << program.View();
  EXPECT_EQ(program.EntryTexts(), (std::vector{updateDir, after}));
  EXPECT_TRUE(ShownBoxes().empty());
}

// Without the capabilities that let root read any folder, for the calling thread
// and the threads it starts; restored when the object goes.
class WithoutReadingAnyFolder {
 public:
  WithoutReadingAnyFolder() {
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, lowered);
  }
  ~WithoutReadingAnyFolder() { syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

TEST(RefusedFolders, AreToldOnceForEachReasonAndEverythingElseStaysWatched) {
  TempFolder home;
  for (const char* name : {"locked", "sealed"}) {
    fs::create_directories(home / name);
    chmod((home / name).c_str(), 0);
  }
  ShownBoxes().clear();
  {
    WithoutReadingAnyFolder lowered;
    RunningProgram program(home.Path());
    ASSERT_TRUE(WaitUntil([] { return !ShownBoxes().empty(); }));
    const std::string& box = ShownBoxes().front();
    EXPECT_NE(box.find("Cannot watch the folder " + home.Path() + "/locked: Permission denied"),
              std::string::npos)
        << box;
    MakeEmptyFile(home / "seen.txt");
    const std::string seen =
        ItemEntry(platform::SHCNE_CREATE, {{"seen.txt", home.Path() + "/seen.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return program.Count(seen) == 1; })) << program.View();
    EXPECT_EQ(ShownBoxes().size(), 1u) << "the second folder refused for the same reason";
  }
  for (const char* name : {"locked", "sealed"}) chmod((home / name).c_str(), 0755);
  ShownBoxes().clear();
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
  ASSERT_TRUE(WaitUntil([&] { return program.Count(assoc) >= 1; })) << program.View();
}

INSTANTIATE_TEST_SUITE_P(Linux, Associations, ::testing::ValuesIn(kAssociationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Samba writes a share to a temporary file, then renames it into place.
void WriteUserShare(const std::string& folder, const std::string& name, const std::string& path) {
  WriteFile(folder + "/:tmp" + name, "#VERSION 2\npath=" + path +
                                         "\ncomment=\nusershare_acl=S-1-1-0:R,\nguest_ok=n\n"
                                         "sharename=" +
                                         name + "\n");
  fs::rename(folder + "/:tmp" + name, folder + "/" + name);
}

TEST(Shares, GvfsMountsAndUsersharesComeAndGoAndAnUnreadableShareIsToldOnce) {
  TempFolder home;
  TempFolder gvfs("gvfs");
  TempFolder shares("usershares");
  // What is there at the start is not news.
  fs::create_directories(gvfs / "sftp-host=old");
  WriteUserShare(shares.Path(), "old", home / "Old");
  ShownBoxes().clear();
  RunningProgram program(home.Path(), {}, [&](auto&, auto& options) {
    options.system.gvfs = gvfs.Path();
    options.system.userShares = shares.Path();
  });
  const std::string share = "smb-share:server=nas,share=music";
  const std::vector<std::string> expected = {
      ItemEntry(platform::SHCNE_DRIVEADDGUI, {{share, gvfs / share}}),
      ItemEntry(platform::SHCNE_NETSHARE, {{"Public", home / "Public"}}),
      ItemEntry(platform::SHCNE_DRIVEREMOVED, {{share, gvfs / share}}),
      ItemEntry(platform::SHCNE_NETUNSHARE, {{"Public", home / "Public"}}),
      ItemEntry(platform::SHCNE_NETSHARE, {{"Docs", home / "Docs"}}),
      ItemEntry(platform::SHCNE_NETUNSHARE, {{"Old", home / "Old"}}),
  };
  const std::vector<std::function<void()>> steps = {
      [&] { fs::create_directory(gvfs / share); },
      [&] { WriteUserShare(shares.Path(), "public", home / "Public"); },
      [&] { fs::remove(gvfs / share); },
      [&] { fs::remove(shares / "public"); },
      [&] {
        fs::create_directory(shares / "broken");  // a share file that cannot be read
        WriteUserShare(shares.Path(), "docs", home / "Docs");
      },
      [&] { fs::remove(shares / "old"); },
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    ASSERT_TRUE(WaitUntil([&] { return program.EntryCount() == i + 1; })) << program.View();
    EXPECT_EQ(program.EntryTexts().back(), expected[i]);
  }
  // Told once, however often the folder is read again.
  ASSERT_EQ(ShownBoxes().size(), 1u);
  EXPECT_EQ(ShownBoxes()[0], "Cannot read " + (shares / "broken") +
                                 ": Is a directory.\n\nThe shares it describes are not "
                                 "recorded; everything else stays watched.");
  EXPECT_EQ(program.EntryTexts(), expected);
  ShownBoxes().clear();
}

}  // namespace
}  // namespace shellwatch_test
