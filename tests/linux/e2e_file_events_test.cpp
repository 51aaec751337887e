// Real changes to files and folders below the home folder, and the exact entries
// they leave in the running program's log view.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include "frozen_readers.h"
#include "platform/shell_events.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

using platform::SHCNE_ATTRIBUTES;
using platform::SHCNE_CREATE;
using platform::SHCNE_DELETE;
using platform::SHCNE_MKDIR;
using platform::SHCNE_RENAMEFOLDER;
using platform::SHCNE_RENAMEITEM;
using platform::SHCNE_RMDIR;
using platform::SHCNE_UPDATEITEM;

namespace fs = std::filesystem;

// The home folder, a folder outside it, and the program watching the first.
class WatchedHome {
 public:
  std::string In(const std::string& relative) const { return home.Path() + "/" + relative; }
  std::string Out(const std::string& relative) const { return outside.Path() + "/" + relative; }
  void Start() { program = std::make_unique<RunningProgram>(home.Path()); }

  // Makes a marker file and waits for its entry: every change made before it has
  // been reported by then, so the entries can be compared exactly.
  std::vector<std::string> EntriesUpToMarker() {
    const std::string marker = "zz-marker-" + std::to_string(markers++);
    MakeEmptyFile(In(marker));
    const std::string markerEntry = ItemEntry(SHCNE_CREATE, {{marker, In(marker)}});
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<std::string> entries = program->EntryTexts();
      return !entries.empty() && entries.back() == markerEntry;
    })) << program->View();
    std::vector<std::string> entries = program->EntryTexts();
    if (!entries.empty()) entries.pop_back();
    return entries;
  }

  TempFolder home{"shellwatch-home"};
  TempFolder outside{"shellwatch-outside"};
  std::unique_ptr<RunningProgram> program;
  int markers = 0;
};

struct EventCase {
  const char* name;
  std::function<void(WatchedHome&)> prepare;  // before the program starts
  std::function<void(WatchedHome&)> act;
  std::function<std::vector<std::string>(WatchedHome&)> expected;
};

std::vector<std::pair<std::string, std::string>> Item(WatchedHome& w, const std::string& relative) {
  return {{fs::path(relative).filename().string(), w.In(relative)}};
}

// Waits until the file system's clock has passed path's change time by more than
// a tick: what is there now is older than anything made from now on.
void LetTheClockPass(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  const auto changed =
      std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec);
  ASSERT_TRUE(WaitUntil([&] {
    return std::chrono::system_clock::now().time_since_epoch() >
           changed + std::chrono::milliseconds(25);
  }));
}

// 20 nested folders of 240 bytes: deeper than the 4,096 bytes a path may have.
const std::string kDeep = [] {
  std::string path;
  for (int i = 0; i < 20; ++i) path += (i ? "/" : "") + std::string(239, 'a' + i) + "d";
  return path;
}();

// The folder at relative below top, opened one name at a time (or made, when
// make); its descriptor.
int OpenDeep(const std::string& top, const std::string& relative, bool make) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 0;
  while (fd >= 0 && at < relative.size()) {
    const std::size_t end = std::min(relative.find('/', at), relative.size());
    const std::string name = relative.substr(at, end - at);
    if (make) mkdirat(fd, name.c_str(), 0755);
    const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = child;
    at = end + 1;
  }
  EXPECT_GE(fd, 0) << relative.size();
  return fd;
}

void MakeDeepFile(const std::string& top, const std::string& folder, const std::string& name) {
  const int fd = OpenDeep(top, folder, false);
  close(openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  close(fd);
}

// Waits for entry count n, so that the next change comes after the last was read.
void WaitForEntryCount(WatchedHome& w, std::size_t n) {
  EXPECT_TRUE(w.program->WaitForEntries(n)) << w.program->View();
}

const EventCase kEventCases[] = {
    {"FileCreated", [](WatchedHome&) {}, [](WatchedHome& w) { MakeEmptyFile(w.In("new.txt")); },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_CREATE, Item(w, "new.txt"))}; }},
    {"FileWritten", [](WatchedHome& w) { WriteFile(w.In("notes.txt"), "first\n"); },
     [](WatchedHome& w) { std::ofstream(w.In("notes.txt"), std::ios::app) << "second\n"; },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_UPDATEITEM, Item(w, "notes.txt"))}; }},
    {"FileWrittenManyTimesInOneOpening", [](WatchedHome& w) { WriteFile(w.In("log.txt"), ""); },
     [](WatchedHome& w) {
       std::ofstream out(w.In("log.txt"), std::ios::app);
       for (int i = 0; i < 50; ++i) out << "line " << i << std::endl;
     },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_UPDATEITEM, Item(w, "log.txt"))}; }},
    {"FileDeletedKeepsItsName", [](WatchedHome& w) { WriteFile(w.In("old report.txt"), "x"); },
     [](WatchedHome& w) { unlink(w.In("old report.txt").c_str()); },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(SHCNE_DELETE, Item(w, "old report.txt"))};
     }},
    {"AttributesChanged", [](WatchedHome& w) { WriteFile(w.In("script.sh"), "#!/bin/sh\n"); },
     [](WatchedHome& w) { chmod(w.In("script.sh").c_str(), 0755); },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_ATTRIBUTES, Item(w, "script.sh"))}; }},
    {"AttributesChangedRightAfterCreation", [](WatchedHome&) {},
     [](WatchedHome& w) {
       MakeEmptyFile(w.In("f"));
       chmod(w.In("f").c_str(), 0600);
     },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(SHCNE_CREATE, Item(w, "f")),
                          ItemEntry(SHCNE_ATTRIBUTES, Item(w, "f"))};
     }},
    {"EveryLaterAttributeChangeOfANewFile", [](WatchedHome&) {},
     [](WatchedHome& w) {
       ASSERT_EQ(Shell("touch '" + w.In("f") + "'"), 0);
       WaitForEntryCount(w, 1);
       chmod(w.In("f").c_str(), 0600);
       WaitForEntryCount(w, 2);
       ASSERT_EQ(chown(w.In("f").c_str(), getuid(), getgid()), 0);
       WaitForEntryCount(w, 3);
       chmod(w.In("f").c_str(), 0644);
     },
     [](WatchedHome& w) {
       return std::vector{
           ItemEntry(SHCNE_CREATE, Item(w, "f")), ItemEntry(SHCNE_ATTRIBUTES, Item(w, "f")),
           ItemEntry(SHCNE_ATTRIBUTES, Item(w, "f")), ItemEntry(SHCNE_ATTRIBUTES, Item(w, "f"))};
     }},
    {"TimesStampedByTheMakerBelongToTheCreation",
     [](WatchedHome& w) { MakeEmptyFile(w.Out("original")); },
     [](WatchedHome& w) {
       ASSERT_EQ(Shell("touch '" + w.In("touched") + "' && cp -p '" + w.Out("original") + "' '" +
                       w.In("copied") + "'"),
                 0);
     },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(SHCNE_CREATE, Item(w, "touched")),
                          ItemEntry(SHCNE_CREATE, Item(w, "copied"))};
     }},
    {"FolderAttributesChanged", [](WatchedHome& w) { mkdir(w.In("private").c_str(), 0755); },
     [](WatchedHome& w) { chmod(w.In("private").c_str(), 0700); },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_ATTRIBUTES, Item(w, "private"))}; }},
    {"FolderCreated", [](WatchedHome&) {},
     [](WatchedHome& w) { mkdir(w.In("docs").c_str(), 0755); },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_MKDIR, Item(w, "docs"))}; }},
    {"FolderRemoved", [](WatchedHome& w) { mkdir(w.In("empty").c_str(), 0755); },
     [](WatchedHome& w) { rmdir(w.In("empty").c_str()); },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_RMDIR, Item(w, "empty"))}; }},
    {"FolderRemovedWithContents",
     [](WatchedHome& w) {
       fs::create_directories(w.In("tree/branch"));
       WriteFile(w.In("tree/branch/leaf.txt"), "x");
     },
     [](WatchedHome& w) { fs::remove_all(w.In("tree")); },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(SHCNE_DELETE, Item(w, "tree/branch/leaf.txt")),
                          ItemEntry(SHCNE_RMDIR, Item(w, "tree/branch")),
                          ItemEntry(SHCNE_RMDIR, Item(w, "tree"))};
     }},
    {"FileRenamed", [](WatchedHome& w) { WriteFile(w.In("draft.txt"), "x"); },
     [](WatchedHome& w) { rename(w.In("draft.txt").c_str(), w.In("final.txt").c_str()); },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(
           SHCNE_RENAMEITEM, {{"draft.txt", w.In("draft.txt")}, {"final.txt", w.In("final.txt")}})};
     }},
    {"FolderRenamed", [](WatchedHome& w) { mkdir(w.In("photos").c_str(), 0755); },
     [](WatchedHome& w) { rename(w.In("photos").c_str(), w.In("pictures").c_str()); },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(SHCNE_RENAMEFOLDER,
                                    {{"photos", w.In("photos")}, {"pictures", w.In("pictures")}})};
     }},
    {"FileMovedToAnotherFolder",
     [](WatchedHome& w) {
       fs::create_directories(w.In("inbox"));
       fs::create_directories(w.In("archive"));
       WriteFile(w.In("inbox/mail.eml"), "x");
     },
     [](WatchedHome& w) {
       rename(w.In("inbox/mail.eml").c_str(), w.In("archive/mail.eml").c_str());
     },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(SHCNE_RENAMEITEM, {{"mail.eml", w.In("inbox/mail.eml")},
                                                       {"mail.eml", w.In("archive/mail.eml")}})};
     }},
    {"FileMovedOutIsDeleted", [](WatchedHome& w) { WriteFile(w.In("leaving.txt"), "x"); },
     [](WatchedHome& w) { rename(w.In("leaving.txt").c_str(), w.Out("leaving.txt").c_str()); },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_DELETE, Item(w, "leaving.txt"))}; }},
    {"FileMovedInIsCreated", [](WatchedHome& w) { WriteFile(w.Out("arriving.txt"), "x"); },
     [](WatchedHome& w) { rename(w.Out("arriving.txt").c_str(), w.In("arriving.txt").c_str()); },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_CREATE, Item(w, "arriving.txt"))}; }},
    {"FolderMovedOutIsRemovedAndNoLongerWatched",
     [](WatchedHome& w) {
       fs::create_directories(w.In("box/inner"));
       WriteFile(w.In("box/inner/item.txt"), "x");
     },
     [](WatchedHome& w) {
       rename(w.In("box").c_str(), w.Out("box").c_str());
       // Changes in its new place are none of the program's business.
       MakeEmptyFile(w.Out("box/inner/after.txt"));
       unlink(w.Out("box/inner/item.txt").c_str());
     },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_RMDIR, Item(w, "box"))}; }},
    {"FolderMovedInIsCreatedAndWatched",
     [](WatchedHome& w) {
       fs::create_directories(w.Out("parcel/inner"));
       WriteFile(w.Out("parcel/inner/item.txt"), "x");
       LetTheClockPass(w.Out("parcel/inner"));
     },
     [](WatchedHome& w) {
       rename(w.Out("parcel").c_str(), w.In("parcel").c_str());
       WaitUntil([&] { return w.program->EntryCount() >= 1; });
       MakeEmptyFile(w.In("parcel/inner/new.txt"));
     },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(SHCNE_MKDIR, Item(w, "parcel")),
                          ItemEntry(SHCNE_CREATE, Item(w, "parcel/inner/new.txt"))};
     }},
    {"FolderMovedOutAndBackInThenFilledAtOnce",
     [](WatchedHome& w) {
       fs::create_directories(w.In("box/old"));
       MakeEmptyFile(w.In("box/old/letter.txt"));
       LetTheClockPass(w.In("box/old"));
     },
     [](WatchedHome& w) {
       // Frozen, so that all is made before the program sees the folder come back.
       FrozenReaders frozen;
       rename(w.In("box").c_str(), w.Out("box").c_str());
       rename(w.Out("box").c_str(), w.In("box").c_str());
       MakeEmptyFile(w.In("box/new.txt"));
       mkdir(w.In("box/old/sub").c_str(), 0755);
       MakeEmptyFile(w.In("box/old/sub/deep.txt"));
     },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(SHCNE_RMDIR, Item(w, "box")),
                          ItemEntry(SHCNE_MKDIR, Item(w, "box")),
                          ItemEntry(SHCNE_CREATE, Item(w, "box/new.txt")),
                          ItemEntry(SHCNE_MKDIR, Item(w, "box/old/sub")),
                          ItemEntry(SHCNE_CREATE, Item(w, "box/old/sub/deep.txt"))};
     }},
    {"FolderMovedInThenFilledDeepInside",
     [](WatchedHome& w) {
       fs::create_directories(w.Out("crate/a/b"));
       LetTheClockPass(w.Out("crate/a/b"));
     },
     [](WatchedHome& w) {
       FrozenReaders frozen;
       rename(w.Out("crate").c_str(), w.In("crate").c_str());
       MakeEmptyFile(w.In("crate/a/b/c.txt"));
     },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(SHCNE_MKDIR, Item(w, "crate")),
                          ItemEntry(SHCNE_CREATE, Item(w, "crate/a/b/c.txt"))};
     }},
    {"PathLongerThanTheKernelTakesKeptWhole",
     [](WatchedHome& w) { close(OpenDeep(w.home.Path(), kDeep, true)); },
     [](WatchedHome& w) {
       MakeDeepFile(w.home.Path(), kDeep, "file.txt");
       close(OpenDeep(w.home.Path(), kDeep + "/new", true));
       MakeDeepFile(w.home.Path(), kDeep + "/new", "inside.txt");
     },
     [](WatchedHome& w) {
       return std::vector{ItemEntry(SHCNE_CREATE, Item(w, kDeep + "/file.txt")),
                          ItemEntry(SHCNE_MKDIR, Item(w, kDeep + "/new")),
                          ItemEntry(SHCNE_CREATE, Item(w, kDeep + "/new/inside.txt"))};
     }},
    {"PathLongerThan260BytesKeptWhole",
     [](WatchedHome& w) {
       fs::create_directories(w.In(std::string(200, 'a') + "/" + std::string(200, 'b')));
     },
     [](WatchedHome& w) {
       MakeEmptyFile(
           w.In(std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(100, 'c')));
     },
     [](WatchedHome& w) {
       return std::vector{
           ItemEntry(SHCNE_CREATE, Item(w, std::string(200, 'a') + "/" + std::string(200, 'b') +
                                               "/" + std::string(100, 'c')))};
     }},
    {"SymbolicLinkCreated", [](WatchedHome&) {},
     [](WatchedHome& w) { ASSERT_EQ(symlink("/etc", w.In("etc-link").c_str()), 0); },
     [](WatchedHome& w) { return std::vector{ItemEntry(SHCNE_CREATE, Item(w, "etc-link"))}; }},
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class FileEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(FileEvents, LeaveExactlyTheirEntries) {
  const EventCase& c = GetParam();
  WatchedHome w;
  c.prepare(w);
  w.Start();
  c.act(w);
  EXPECT_EQ(w.EntriesUpToMarker(), c.expected(w));
  EXPECT_TRUE(ShownBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Linux, FileEvents, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileEventsAfterRename, CarryTheFolderNewPath) {
  WatchedHome w;
  fs::create_directories(w.In("project/src"));
  w.Start();
  rename(w.In("project").c_str(), w.In("renamed").c_str());
  MakeEmptyFile(w.In("renamed/src/main.c"));
  mkdir(w.In("renamed/src/lib").c_str(), 0755);
  MakeEmptyFile(w.In("renamed/src/lib/util.c"));
  EXPECT_EQ(w.EntriesUpToMarker(),
            (std::vector{ItemEntry(SHCNE_RENAMEFOLDER,
                                   {{"project", w.In("project")}, {"renamed", w.In("renamed")}}),
                         ItemEntry(SHCNE_CREATE, Item(w, "renamed/src/main.c")),
                         ItemEntry(SHCNE_MKDIR, Item(w, "renamed/src/lib")),
                         ItemEntry(SHCNE_CREATE, Item(w, "renamed/src/lib/util.c"))}));
}

TEST(NewSubtree, MadeAndFilledAtOnceGivesEveryItem) {
  WatchedHome w;
  w.Start();
  // Several times over: whether the scan or the events see an item first is a
  // race. In the last rounds the reader is held until all is made, so that only
  // the scan can find what is inside.
  for (int round = 0; round < 5; ++round) {
    const std::string top = "t" + std::to_string(round);
    std::optional<FrozenReaders> frozen;
    if (round >= 3) frozen.emplace();
    ASSERT_EQ(Shell("cd '" + w.home.Path() + "' && mkdir -p " + top + "/b/c/d && touch " + top +
                    "/b/c/d/f"),
              0);
    frozen.reset();
    EXPECT_EQ(w.EntriesUpToMarker().size(), static_cast<std::size_t>(round) * 6 + 5);
  }
  const std::vector<std::string> entries = w.program->EntryTexts();
  for (int round = 0; round < 5; ++round) {
    const std::string top = "t" + std::to_string(round);
    const std::vector<std::string> got(entries.begin() + round * 6,
                                       entries.begin() + round * 6 + 5);
    EXPECT_EQ(got, (std::vector{ItemEntry(SHCNE_MKDIR, Item(w, top)),
                                ItemEntry(SHCNE_MKDIR, Item(w, top + "/b")),
                                ItemEntry(SHCNE_MKDIR, Item(w, top + "/b/c")),
                                ItemEntry(SHCNE_MKDIR, Item(w, top + "/b/c/d")),
                                ItemEntry(SHCNE_CREATE, Item(w, top + "/b/c/d/f"))}));
  }
}

TEST(NewSubtree, FolderRenamedAsSoonAsMadeIsWatchedUnderItsNewName) {
  WatchedHome w;
  w.Start();
  constexpr int kRounds = 20;
  {
    // With the reader frozen, each folder has its new name before its making is read.
    FrozenReaders frozen;
    for (int i = 0; i < kRounds; ++i) {
      const std::string n = std::to_string(i);
      mkdir(w.In("x" + n).c_str(), 0755);
      rename(w.In("x" + n).c_str(), w.In("y" + n).c_str());
      MakeEmptyFile(w.In("y" + n + "/f"));
    }
  }
  const std::vector<std::string> entries = w.EntriesUpToMarker();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kRounds) * 3) << w.program->View();
  for (int i = 0; i < kRounds; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(std::vector<std::string>(entries.begin() + i * 3, entries.begin() + i * 3 + 3),
              (std::vector{ItemEntry(SHCNE_MKDIR, Item(w, "x" + n)),
                           ItemEntry(SHCNE_RENAMEFOLDER,
                                     {{"x" + n, w.In("x" + n)}, {"y" + n, w.In("y" + n)}}),
                           ItemEntry(SHCNE_CREATE, Item(w, "y" + n + "/f"))}));
  }
}

// The paths named by the creation entries (files and folders), in view order.
std::vector<std::string> CreatedPaths(RunningProgram& program) {
  std::vector<std::string> paths;
  for (const ViewEntry& entry : program.Entries()) {
    if (entry.code != SHCNE_CREATE && entry.code != SHCNE_MKDIR) continue;
    paths.insert(paths.end(), entry.paths.begin(), entry.paths.end());
  }
  return paths;
}

TEST(NewSubtree, UnpackedArchiveGivesAllItsItems) {
  WatchedHome w;
  // 10 + 100 + 1,000 nested folders, a file in each and one at the top: 2,221 items.
  std::set<std::string> expected;
  const std::string source = w.Out("source");
  fs::create_directories(source + "/pkg");
  MakeEmptyFile(source + "/pkg/top.txt");
  expected.insert(w.In("pkg"));
  expected.insert(w.In("pkg/top.txt"));
  for (int a = 0; a < 10; ++a) {
    for (int b = -1; b < 10; ++b) {
      for (int c = -1; c < (b < 0 ? 0 : 10); ++c) {
        std::string rel = "pkg/a" + std::to_string(a);
        if (b >= 0) rel += "/b" + std::to_string(b);
        if (c >= 0) rel += "/c" + std::to_string(c);
        fs::create_directories(source + "/" + rel);
        MakeEmptyFile(source + "/" + rel + "/file.txt");
        expected.insert(w.In(rel));
        expected.insert(w.In(rel + "/file.txt"));
      }
    }
  }
  expected.erase(w.In("pkg"));
  expected.erase(w.In("pkg/top.txt"));
  expected.insert(w.In("pkg/top.txt"));
  ASSERT_EQ(Shell("tar -C '" + source + "' -cf '" + w.Out("pkg.tar") + "' pkg"), 0);
  expected.insert(w.In("pkg"));
  ASSERT_EQ(expected.size(), 2222u);  // 2,221 below pkg, and pkg itself
  w.Start();
  ASSERT_EQ(Shell("tar -C '" + w.home.Path() + "' -xf '" + w.Out("pkg.tar") + "'"), 0);
  w.EntriesUpToMarker();
  const std::vector<std::string> paths = CreatedPaths(*w.program);
  std::vector<std::string> withoutMarker(paths.begin(), paths.end() - 1);
  const std::set<std::string> reported(withoutMarker.begin(), withoutMarker.end());
  EXPECT_EQ(withoutMarker.size(), reported.size()) << "an item was reported twice";
  EXPECT_EQ(reported, expected);
}

// A large tree moved in is set up a slice at a time; what is made in it before
// the set-up reaches its folder is reported once, and nothing it brought along.
struct MovedInTreeCase {
  const char* name;
  bool frozen;  // all made before the reader sees the move
};

void PrintTo(const MovedInTreeCase& c, std::ostream* out) { *out << c.name; }

class MovedInTree : public ::testing::TestWithParam<MovedInTreeCase> {};

TEST_P(MovedInTree, GivesEachNewItemOnce) {
  WatchedHome w;
  // 20 + 2,000 folders, and a chain of three below the one the set-up reaches last.
  for (int a = 0; a < 20; ++a) {
    for (int b = 0; b < 100; ++b) {
      fs::create_directories(w.Out("crate/a" + std::to_string(a) + "/b" + std::to_string(b)));
    }
  }
  const std::string deepest = "crate/a9/b99/deep/er/est";
  fs::create_directories(w.Out(deepest));
  MakeEmptyFile(w.Out("crate/a0/b0/old.txt"));
  LetTheClockPass(w.Out(deepest));
  w.Start();
  std::optional<FrozenReaders> frozen;
  if (GetParam().frozen) frozen.emplace();
  ASSERT_EQ(rename(w.Out("crate").c_str(), w.In("crate").c_str()), 0);
  const std::string arrived = ItemEntry(SHCNE_MKDIR, Item(w, "crate"));
  if (!frozen) {
    ASSERT_TRUE(WaitUntil([&] { return w.program->EntryCount() >= 1; }));
  }
  MakeEmptyFile(w.In(deepest + "/late.txt"));
  MakeEmptyFile(w.In("crate/a0/b0/early.txt"));
  frozen.reset();
  const std::string late = ItemEntry(SHCNE_CREATE, Item(w, deepest + "/late.txt"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::vector<std::string> entries = w.program->EntryTexts();
        return std::count(entries.begin(), entries.end(), late) >= 1;
      },
      std::chrono::minutes(1)))
      << w.program->View();
  std::vector<std::string> entries = w.EntriesUpToMarker();
  std::sort(entries.begin() + 1, entries.end());
  EXPECT_EQ(entries,
            (std::vector{arrived, ItemEntry(SHCNE_CREATE, Item(w, "crate/a0/b0/early.txt")), late}))
      << w.program->View();
}

const MovedInTreeCase kMovedInTrees[] = {
    {"MadeBeforeTheMoveWasRead", true},
    {"MadeWhileTheSetUpRuns", false},
};

INSTANTIATE_TEST_SUITE_P(Linux, MovedInTree, ::testing::ValuesIn(kMovedInTrees),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever the timing: the set-up may reach the late file's folder before or after
// the file is made, or be done by then (the window may take long to show on a busy
// machine); and an access held up on a busy disk for seconds makes the tree read
// everything again, its loss recorded as an update of the home folder. So each new
// file is in the view once, or an update of the home folder covers it, and
// nothing else is recorded.
TEST(SetUp, ALargeHomeIsWatchedInTheBackgroundAndNothingMadeMeanwhileIsMissed) {
  WatchedHome w;
  // 20,000 folders: more than the start watches before the window shows.
  for (int a = 0; a < 20; ++a) {
    for (int b = 0; b < 100; ++b) {
      const std::string folder = "a" + std::to_string(a) + "/b" + std::to_string(b);
      for (int c = 0; c < 10; ++c) fs::create_directories(w.In(folder + "/c" + std::to_string(c)));
    }
  }
  // Older than the start, whatever the file clock's tick: none of them is news.
  LetTheClockPass(w.In("a19/b99/c9"));
  w.Start();
  // In the folder the set-up reaches last, and one it reached first.
  MakeEmptyFile(w.In("a9/b99/c9/late.txt"));
  MakeEmptyFile(w.In("a0/b0/c0/early.txt"));
  const std::string late = ItemEntry(SHCNE_CREATE, Item(w, "a9/b99/c9/late.txt"));
  const std::string early = ItemEntry(SHCNE_CREATE, Item(w, "a0/b0/c0/early.txt"));
  const std::string update = ItemEntry(platform::SHCNE_UPDATEDIR,
                                       {{fs::path(w.home.Path()).filename().string(), w.home.Path()}});
  // The late one is found when the set-up reaches its folder, maybe after changes
  // made later in folders watched already.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::vector<std::string> entries = w.program->EntryTexts();
        const auto has = [&](const std::string& e) {
          return std::count(entries.begin(), entries.end(), e) >= 1;
        };
        return has(update) || (has(late) && has(early));
      },
      std::chrono::minutes(1)))
      << w.program->View();
  // Whatever the set-up and the queue held has been read by the marker's turn.
  std::vector<std::string> entries = w.EntriesUpToMarker();
  const bool updated = std::count(entries.begin(), entries.end(), update) >= 1;
  std::cout << "update of the home folder: " << (updated ? "yes" : "no") << "\n";
  for (const std::string& made : {late, early}) {
    const auto times = std::count(entries.begin(), entries.end(), made);
    EXPECT_TRUE(times == 1 || (times == 0 && updated)) << made << " recorded " << times << " times";
  }
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const std::string& e) {
                                 return e == late || e == early || e == update;
                               }),
                entries.end());
  EXPECT_TRUE(entries.empty()) << testing::PrintToString(entries);
  // Closed while it may still be setting up: the reader is gone with it, at once
  // or, let go by a close that would not wait for it, once it returns.
  w.program.reset();
  EXPECT_TRUE(WaitUntil([] { return test_support::ReaderThreads().empty(); }));
}

TEST(HostileNames, ShowEscapesWithinTheirLines) {
  WatchedHome w;
  w.Start();
  // {name on disk, its text in the view}, made in this order.
  const std::pair<std::string, std::string> names[] = {
      {std::string("line1\nline2\tx\x01\x7f") + "\xff\xfe" + " end\r",
       "line1\\nline2\\tx\\x01\\x7F\\xFF\\xFE end\\r"},
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoice\\u202Efdp.exe"},
      {"pay\xE2\x80\x8B"
       "pal.html",
       "pay\\u200Bpal.html"},
      {"报告 2026.txt", "报告 2026.txt"},
  };
  std::vector<std::string> expected;
  for (const auto& [raw, shown] : names) {
    MakeEmptyFile(w.In(raw));
    expected.push_back(ItemEntry(SHCNE_CREATE, {{shown, w.In(shown)}}));
  }
  EXPECT_EQ(w.EntriesUpToMarker(), expected);
}

TEST(Bursts, HundredThousandCreationsGiveHundredThousandEntries) {
  WatchedHome w;
  fs::create_directories(w.In("burst"));
  w.Start();
  constexpr int kFiles = 100000;
  std::thread maker([&] {
    for (int i = 0; i < kFiles; ++i) MakeEmptyFile(w.In("burst/f" + std::to_string(i)));
  });
  // The UI thread keeps handling events while the files are made.
  const bool all = w.program->WaitForEntries(kFiles, std::chrono::minutes(5));
  maker.join();
  ASSERT_TRUE(all) << w.program->EntryCount();
  EXPECT_EQ(w.EntriesUpToMarker().size(), static_cast<std::size_t>(kFiles));
  const std::vector<std::string> paths = CreatedPaths(*w.program);
  const std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kFiles) + 1);
}

}  // namespace
}  // namespace shellwatch_test
