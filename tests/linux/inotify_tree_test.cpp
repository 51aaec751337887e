// How the file-system source reads sequences of inotify events into changes,
// over a scripted file system: no kernel, no timing.
#include <sys/inotify.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "linux/shell/source_inotify.h"
#include "platform/shell_events.h"

namespace linux_backend {
namespace {

using namespace platform;

// Folders by path, each with its items; a watch per folder watched.
class ScriptedFolders : public FolderAccess {
 public:
  // The scripted state of one folder: its items, and the two times that Watch hands back as the
  // look's changed and modified values.
  struct Folder {
    std::vector<FolderItem> items;
    std::int64_t changed = 0;
    std::int64_t modified = 0;
  };
  std::map<std::string, Folder> folders;
  // Path to the watch descriptor last given for it; Reopen empties it and Unwatch drops entries by
  // descriptor, so the tests read it to see what the tree watches now.
  std::map<std::string, int> watches;
  // A folder listed here exists, but Watch fails for it with the stored errno.
  std::map<std::string, int> refused;  // errno by path
  // Returned by Now; tests mark items made after the set-up began with a time of now + 5.
  std::int64_t now = 1'000'000'000;
  int reopened = 0;

  // Counts each call and forgets every watch, as a fresh inotify instance has none.
  int Reopen() override {
    ++reopened;
    watches.clear();
    return 0;
  }
  bool IsOpen() const override { return true; }
  FolderLook Watch(const std::vector<std::string_view>& names, FolderRead read,
                   std::int64_t) override {
    std::string path;
    // Joins the names with a slash between them to form the key into folders.
    for (std::string_view name : names) path += (path.empty() ? "" : "/") + std::string(name);
    FolderLook look;
    auto it = folders.find(path);
    // A folder missing from the script fails with ENOENT, a refused one with its stored errno; the
    // look's wd is then left unset.
    if (it == folders.end() || refused.count(path) != 0) {
      look.error = it == folders.end() ? ENOENT : refused[path];
      return look;
    }
    // Each call hands out a new descriptor, even for a folder watched before, and the map keeps
    // the latest.
    look.wd = watches[path] = nextWd_++;
    look.changed = it->second.changed;
    look.modified = it->second.modified;
    // kNothing asks for the times only, without the item list.
    if (read != FolderRead::kNothing) look.items = it->second.items;
    return look;
  }
  void Unwatch(int wd) override {
    std::erase_if(watches, [wd](const auto& entry) { return entry.second == wd; });
  }
  std::int64_t Now() const override { return now; }

 private:
  int nextWd_ = 1;
};

class RecordingSink : public ChangeSink {
 public:
  std::vector<std::string> reports;
  // Records a change as its code followed by as many paths as items counts, the same text that
  // Entry builds for the expected side.
  void Report(SourceChange change) override {
    std::string text = std::to_string(change.code);
    if (change.items >= 1) text += " " + change.path1;
    if (change.items >= 2) text += " " + change.path2;
    reports.push_back(text);
  }
  void Trouble(SourceTrouble trouble) override {
    reports.push_back("trouble " + trouble.what + " " + std::to_string(trouble.error));
  }
  void Flush() override {}
};

// An empty path2 is left out, matching a change that carries one path.
std::string Entry(std::int32_t code, const std::string& path1, const std::string& path2 = {}) {
  return std::to_string(code) + " " + path1 + (path2.empty() ? "" : " " + path2);
}

// One step: an event on the watch of a folder, or time passing for a pending rename.
struct Step {
  std::string folder;  // empty: the rename's second half did not come
  std::uint32_t mask = 0;
  std::string name;
  std::uint32_t cookie = 0;
};

struct SequenceCase {
  const char* name;
  std::function<void(ScriptedFolders&)> prepare;  // "/h" is there already
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

// An empty folder, which the sequence test turns into a call of ResolvePendingMove instead of an
// event.
const Step kTimePasses{};

// In these scripts an attribute change between a file's creation and its close is folded into the
// creation; a moved-from matched by cookie with a moved-to becomes one rename, and one left alone,
// by time or by another event, becomes a delete; two modifications before a close give one update,
// and a later one gives another.
const SequenceCase kSequences[] = {
    {"CreateThenTimesStampedThenClosed",
     {},
     {{"/h", IN_CREATE, "f"}, {"/h", IN_ATTRIB, "f"}, {"/h", IN_CLOSE_WRITE, "f"}},
     {Entry(SHCNE_CREATE, "/h/f")}},
    {"AttributesAfterTheMakerClosed",
     {},
     {{"/h", IN_CREATE, "f"},
      {"/h", IN_CLOSE_WRITE, "f"},
      {"/h", IN_ATTRIB, "f"},
      {"/h", IN_ATTRIB, "f"}},
     {Entry(SHCNE_CREATE, "/h/f"), Entry(SHCNE_ATTRIBUTES, "/h/f"),
      Entry(SHCNE_ATTRIBUTES, "/h/f")}},
    {"AttributesOfAFolder",
     {},
     {{"/h", IN_ATTRIB | IN_ISDIR, "d"}},
     {Entry(SHCNE_ATTRIBUTES, "/h/d")}},
    {"MovedFromWithItsMovedTo",
     {},
     {{"/h", IN_MOVED_FROM, "a", 7}, {"/h", IN_MOVED_TO, "b", 7}},
     {Entry(SHCNE_RENAMEITEM, "/h/a", "/h/b")}},
    {"MovedFromAloneWentOut",
     {},
     {{"/h", IN_MOVED_FROM, "a", 7}, kTimePasses},
     {Entry(SHCNE_DELETE, "/h/a")}},
    {"MovedFromThenAnotherEvent",
     {},
     {{"/h", IN_MOVED_FROM, "a", 7}, {"/h", IN_CREATE, "c"}},
     {Entry(SHCNE_DELETE, "/h/a"), Entry(SHCNE_CREATE, "/h/c")}},
    {"MovedToAloneCameIn", {}, {{"/h", IN_MOVED_TO, "a", 9}}, {Entry(SHCNE_CREATE, "/h/a")}},
    {"ModifiedTwiceThenClosedThenModified",
     {},
     {{"/h", IN_MODIFY, "f"},
      {"/h", IN_MODIFY, "f"},
      {"/h", IN_CLOSE_WRITE, "f"},
      {"/h", IN_MODIFY, "f"}},
     {Entry(SHCNE_UPDATEITEM, "/h/f"), Entry(SHCNE_UPDATEITEM, "/h/f")}},
    {"OverflowRebuildsAndReportsTheDesktop",
     [](ScriptedFolders& fs) {
       // /h lists d as a folder; after the overflow's rebuild the create in /h/d is still
       // reported, so d is watched again, and the rebuild itself is reported as one UPDATEDIR of
       // the root.
       fs.folders["/h"].items = {{"d", true}};
       fs.folders["/h/d"];
     },
     {{"/h", IN_Q_OVERFLOW, ""}, {"/h/d", IN_CREATE, "after"}},
     {Entry(SHCNE_UPDATEDIR, "/h"), Entry(SHCNE_CREATE, "/h/d/after")}},
    {"IgnoredWatchHearsNoMore",
     [](ScriptedFolders& fs) {
       // After IN_IGNORED on /h/d, a later event in that folder reports nothing.
       fs.folders["/h"].items = {{"d", true}};
       fs.folders["/h/d"];
     },
     {{"/h/d", IN_IGNORED, ""}, {"/h/d", IN_CREATE, "late"}},
     {}},
    {"NewFolderFilledAtOnceEachItemOnce",
     [](ScriptedFolders& fs) {
       // n already holds f and s when its creation is read; each of them is reported once, though
       // their own events follow.
       fs.folders["/h/n"].items = {{"f", false}, {"s", true}};
       fs.folders["/h/n/s"];
     },
     {{"/h", IN_CREATE | IN_ISDIR, "n"},
      {"/h/n", IN_CREATE, "f"},
      {"/h/n", IN_CREATE | IN_ISDIR, "s"}},
     {Entry(SHCNE_MKDIR, "/h/n"), Entry(SHCNE_CREATE, "/h/n/f"), Entry(SHCNE_MKDIR, "/h/n/s")}},
    {"FolderMovedInReportsOnlyWhatWasBornAfterItCame",
     [](ScriptedFolders& fs) {
       // Moved in at 900; nothing added to it since (change time after modification).
       fs.folders["/h/in"] = {
           {{"new", false, 950}, {"old", false, 100}, {"sub", true, 100}}, 900, 500};
       // Items count as new only when their time is after the moved-in folder's change time of
       // 900: new at 950 and deep-new at 901 are reported, old at 100 and deep-old at 899 are not.
       fs.folders["/h/in/sub"].items = {{"deep-new", false, 901}, {"deep-old", false, 899}};
     },
     {{"/h", IN_MOVED_TO | IN_ISDIR, "in", 3}},
     {Entry(SHCNE_MKDIR, "/h/in"), Entry(SHCNE_CREATE, "/h/in/new"),
      Entry(SHCNE_CREATE, "/h/in/sub/deep-new")}},
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class EventSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(EventSequences, BecomeTheirChanges) {
  const SequenceCase& c = GetParam();
  ScriptedFolders fs;
  fs.folders["/h"];
  if (c.prepare) c.prepare(fs);
  RecordingSink sink;
  InotifyTree tree("/h", true, fs, sink);
  ASSERT_TRUE(tree.Start());
  while (tree.SettingUp()) tree.ContinueSetUp(1);
  EXPECT_EQ(sink.reports, std::vector<std::string>{}) << "the start reports nothing";
  for (const Step& step : c.steps) {
    if (step.folder.empty()) {
      tree.ResolvePendingMove();
      continue;
    }
    // A folder the script holds no watch for gets -1 as its descriptor.
    const int wd = fs.watches.count(step.folder) ? fs.watches[step.folder] : -1;
    tree.Handle(wd, step.mask, step.cookie, step.name);
    // The reader goes on with a set-up (after a rebuild) between its readings.
    while (tree.SettingUp()) tree.ContinueSetUp(1);
  }
  // A moved-from still pending at the end of the steps is settled here, so it shows in the
  // reports.
  tree.ResolvePendingMove();
  EXPECT_EQ(sink.reports, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Linux, EventSequences, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SetUp, ReadsEventsOfWatchedFoldersMeanwhileAndReportsWhatWasMadeBeforeItsTurn) {
  ScriptedFolders fs;
  fs.folders["/h"].items = {{"a", true}, {"b", true}};
  fs.folders["/h/a"];
  fs.folders["/h/b"].items = {{"old", false, 10}};
  RecordingSink sink;
  InotifyTree tree("/h", true, fs, sink);
  ASSERT_TRUE(tree.Start());
  EXPECT_TRUE(tree.SettingUp());
  tree.ContinueSetUp(1);  // a
  // An event in a, read while b still waits for its turn, is reported at once.
  tree.Handle(fs.watches["/h/a"], IN_CREATE, 0, "seen");
  // Made in b after the set-up began, before b was watched.
  fs.folders["/h/b"].items.push_back({"made", false, fs.now + 5});
  tree.ContinueSetUp(1);  // b
  EXPECT_FALSE(tree.SettingUp());
  // made is found both by b's set-up, as its time is after the set-up began, and by this event,
  // yet the expectation below lists it once.
  tree.Handle(fs.watches["/h/b"], IN_CREATE, 0, "made");  // its own event, queued too
  tree.QueueDrained();
  EXPECT_EQ(sink.reports,
            (std::vector{Entry(SHCNE_CREATE, "/h/a/seen"), Entry(SHCNE_CREATE, "/h/b/made")}));
}

TEST(SetUp, AFolderRemovedBeforeItsTurnIsNotWatched) {
  ScriptedFolders fs;
  fs.folders["/h"].items = {{"a", true}};
  fs.folders["/h/a"].items = {{"inner", true}};
  fs.folders["/h/a/inner"];
  RecordingSink sink;
  InotifyTree tree("/h", true, fs, sink);
  ASSERT_TRUE(tree.Start());
  // a is deleted before ContinueSetUp reaches it, so neither it nor inner is ever watched.
  tree.Handle(fs.watches["/h"], IN_DELETE | IN_ISDIR, 0, "a");
  while (tree.SettingUp()) tree.ContinueSetUp(1);
  EXPECT_EQ(fs.watches.count("/h/a"), 0u);
  EXPECT_EQ(sink.reports, (std::vector{Entry(SHCNE_RMDIR, "/h/a")}));
}

// A folder moved in is set up like the start-up, a slice at a time; what happens
// in it before the set-up reaches a folder is reported once, under its own name.
struct MovedInCase {
  const char* name;
  std::function<void(InotifyTree&, ScriptedFolders&)> meanwhile;  // before the rest is watched
  std::vector<Step> after;                                        // events read afterwards
  std::vector<std::string> expected;
  std::vector<std::string> watched;  // folders watched in the end
};

// Re-keys from and every folder below it to sit under to; testing the prefix from plus a slash
// keeps a sibling whose name merely starts with the same letters in place.
void MoveFolder(ScriptedFolders& fs, const std::string& from, const std::string& to) {
  std::map<std::string, ScriptedFolders::Folder> moved;
  for (auto it = fs.folders.begin(); it != fs.folders.end();) {
    if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
      moved[to + it->first.substr(from.size())] = it->second;
      it = fs.folders.erase(it);
    } else {
      ++it;
    }
  }
  fs.folders.merge(moved);
}

const MovedInCase kMovedIn[] = {
    {"MadeInTheDeepestBeforeItsTurn",
     [](InotifyTree&, ScriptedFolders& fs) {
       // e gets an item newer than the set-up's start, and the event for it is queued as well; the
       // expectation lists it once.
       fs.folders["/h/in/d/e"].items.push_back({"made", false, fs.now + 5});
     },
     {{"/h/in/d/e", IN_CREATE, "made"}},  // its own event, queued as well
     {Entry(SHCNE_MKDIR, "/h/in"), Entry(SHCNE_CREATE, "/h/in/d/e/made")},
     {"/h/in", "/h/in/d", "/h/in/d/e"}},
    {"RenamedBeforeItsTurn",
     [](InotifyTree& tree, ScriptedFolders& fs) {
       // d is renamed to r before the set-up reaches it; the two halves share cookie 5, so one
       // RENAMEFOLDER is expected and the watches follow the new name.
       MoveFolder(fs, "/h/in/d", "/h/in/r");
       tree.Handle(fs.watches["/h/in"], IN_MOVED_FROM | IN_ISDIR, 5, "d");
       tree.Handle(fs.watches["/h/in"], IN_MOVED_TO | IN_ISDIR, 5, "r");
     },
     {},
     {Entry(SHCNE_MKDIR, "/h/in"), Entry(SHCNE_RENAMEFOLDER, "/h/in/d", "/h/in/r")},
     {"/h/in", "/h/in/r", "/h/in/r/e"}},
    {"MovedOutBeforeItsTurn",
     [](InotifyTree& tree, ScriptedFolders& fs) {
       // d leaves the tree before its turn; with no moved-to for cookie 5, resolving the pending
       // move reports an RMDIR and nothing under d is watched.
       MoveFolder(fs, "/h/in/d", "/elsewhere");
       tree.Handle(fs.watches["/h/in"], IN_MOVED_FROM | IN_ISDIR, 5, "d");
       tree.ResolvePendingMove();
     },
     {},
     {Entry(SHCNE_MKDIR, "/h/in"), Entry(SHCNE_RMDIR, "/h/in/d")},
     {"/h/in"}},
};

void PrintTo(const MovedInCase& c, std::ostream* out) { *out << c.name; }

class MovedInSetUp : public ::testing::TestWithParam<MovedInCase> {};

TEST_P(MovedInSetUp, WatchesTheRestInSlicesAndReportsEachChangeOnce) {
  const MovedInCase& c = GetParam();
  ScriptedFolders fs;
  fs.folders["/h"];
  RecordingSink sink;
  InotifyTree tree("/h", true, fs, sink);
  ASSERT_TRUE(tree.Start());
  while (tree.SettingUp()) tree.ContinueSetUp(1);
  // Moved in at 900, its items all older; more folders before d than are watched
  // at once.
  fs.folders["/h/in"] = {{}, 900, 500};
  // kMovedInAtOnce folders named a100, a101 and on come before d, enough to fill the first slice,
  // so d stays unwatched until the set-up's later slices.
  for (std::size_t i = 0; i < InotifyTree::kMovedInAtOnce; ++i) {
    const std::string name = "a" + std::to_string(100 + i);
    fs.folders["/h/in"].items.push_back({name, true, 100});
    fs.folders["/h/in/" + name];
  }
  fs.folders["/h/in"].items.push_back({"d", true, 100});
  fs.folders["/h/in"].items.push_back({"f", false, 100});
  fs.folders["/h/in/d"].items = {{"e", true, 100}};
  fs.folders["/h/in/d/e"];
  // Cookie 3 has no moved-from, so the folder counts as come in from outside the tree.
  tree.Handle(fs.watches["/h"], IN_MOVED_TO | IN_ISDIR, 3, "in");
  EXPECT_EQ(fs.watches.count("/h/in"), 1u) << "its top is watched at once";
  EXPECT_EQ(fs.watches.count("/h/in/a100"), 1u) << "and its first slice";
  EXPECT_TRUE(tree.SettingUp()) << "the rest waits for the set-up's slices";
  EXPECT_EQ(fs.watches.count("/h/in/d"), 0u);
  c.meanwhile(tree, fs);
  while (tree.SettingUp()) tree.ContinueSetUp(1);
  for (const Step& step : c.after) {
    tree.Handle(fs.watches.at(step.folder), step.mask, step.cookie, step.name);
  }
  tree.QueueDrained();
  EXPECT_EQ(sink.reports, c.expected);
  std::vector<std::string> watched;
  // The map keeps paths sorted, so watched comes out in path order; /h and the filler a-folders
  // are left out of the comparison.
  for (const auto& [path, wd] : fs.watches) {
    if (path != "/h" && path.rfind("/h/in/a", 0) != 0) watched.push_back(path);
  }
  EXPECT_EQ(watched, c.watched);
}

INSTANTIATE_TEST_SUITE_P(Linux, MovedInSetUp, ::testing::ValuesIn(kMovedIn),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventSequences, OverflowStopsTheRestOfTheBatchAndOpensANewInstance) {
  ScriptedFolders fs;
  fs.folders["/h"];
  RecordingSink sink;
  InotifyTree tree("/h", true, fs, sink);
  ASSERT_TRUE(tree.Start());
  // Handle returns false on the overflow so the caller stops reading the rest of its batch; by
  // then Reopen has run twice.
  EXPECT_FALSE(tree.Handle(fs.watches["/h"], IN_Q_OVERFLOW, 0, ""));
  EXPECT_EQ(fs.reopened, 2);
  EXPECT_TRUE(tree.Handle(fs.watches["/h"], IN_CREATE, 0, "x"));
}

// A drive mounted inside the tree has a tree of its own: this one never walks into
// it, lets go of it when it comes, and takes back what lies under it when it goes.
TEST(OtherTrees, AreLeftAloneAndWhatLiesUnderThemIsTakenBackWhenTheyGo) {
  ScriptedFolders fs;
  fs.folders["/h"].items = {{"m", true}, {"n", true}};
  fs.folders["/h/m"].items = {{"deep", true}};
  fs.folders["/h/m/deep"];
  fs.folders["/h/n"].items = {{"stick", true}};
  fs.folders["/h/n/stick"].items = {{"album", true}};
  fs.folders["/h/n/stick/album"];
  RecordingSink sink;
  InotifyTree tree("/h", true, fs, sink);
  // Excluded before Start, /h/m and deep are never watched.
  tree.Exclude("/h/m");
  ASSERT_TRUE(tree.Start());
  while (tree.SettingUp()) tree.ContinueSetUp(1);
  const auto watched = [&fs] {
    std::vector<std::string> paths;
    for (const auto& [path, wd] : fs.watches) paths.push_back(path);
    return paths;
  };
  EXPECT_EQ(watched(), (std::vector<std::string>{"/h", "/h/n", "/h/n/stick", "/h/n/stick/album"}));
  // Mounted on /h/n/stick now: the old watches go, and with them their events.
  const int album = fs.watches["/h/n/stick/album"];
  tree.Exclude("/h/n/stick");
  EXPECT_EQ(watched(), (std::vector<std::string>{"/h", "/h/n"}));
  tree.Handle(album, IN_CREATE, 0, "late");
  // Unmounted: the folder under it is watched as it is, and nothing in it is news.
  fs.folders.erase("/h/n/stick/album");
  // under is newer than now, yet the expectation below holds no report for it: what is found on an
  // included folder is not news.
  fs.folders["/h/n/stick"].items = {{"under", false, fs.now + 5}};
  tree.Include("/h/n/stick");
  while (tree.SettingUp()) tree.ContinueSetUp(1);
  tree.Handle(fs.watches.at("/h/n/stick"), IN_CREATE, 0, "later");
  tree.Include("/h/m");
  while (tree.SettingUp()) tree.ContinueSetUp(1);
  EXPECT_EQ(watched(),
            (std::vector<std::string>{"/h", "/h/m", "/h/m/deep", "/h/n", "/h/n/stick"}));
  EXPECT_EQ(sink.reports, (std::vector{Entry(SHCNE_CREATE, "/h/n/stick/later")}));
}

// A drive's top folder that the user may not read is someone else's drive, not
// trouble; the user's own folder refused, or any other failure, is told.
TEST(TopRefused, IsToldUnlessItIsADriveTheUserHasNoRightTo) {
  // drive marks a tree set quiet with QuietWhenTopRefused; told says whether the refusal must
  // reach the sink as trouble.
  const struct {
    bool drive;
    int error;
    bool told;
  } cases[] = {{false, EACCES, true}, {true, EACCES, false}, {true, EPERM, false},
               {true, EIO, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.drive) + " " + std::to_string(c.error));
    ScriptedFolders fs;
    fs.folders["/d"];
    fs.refused["/d"] = c.error;
    RecordingSink sink;
    InotifyTree tree("/d", true, fs, sink);
    if (c.drive) tree.QuietWhenTopRefused();
    // Start succeeds even when the top folder is refused.
    ASSERT_TRUE(tree.Start());
    EXPECT_EQ(sink.reports, c.told ? std::vector<std::string>{"trouble /d " +
                                                                std::to_string(c.error)}
                                   : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace linux_backend
