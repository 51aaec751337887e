// The settings: what a file says, which file wins, where the files are looked
// for, and what the user is told of a file that is not understood.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "linux/program/settings.h"
#include "scoped_environment.h"

namespace linux_backend {
namespace {

namespace fs = std::filesystem;

// The exact texts the parser gives as what it expected; this one is for a Forward value other than
// true or false.
constexpr char kForward[] = "Forward=true or Forward=false";
// For a key of [SystemLog] other than Forward, including one that differs only in case.
constexpr char kOnlyForward[] = "Forward=true or Forward=false, the only key of [SystemLog]";
// For a line of no known shape, such as one without '=', one with nothing before '=', an empty or
// unclosed group, or a group followed by more text.
constexpr char kLine[] =
    "a group such as [SystemLog], a key=value line or a comment starting with #";
// For a key=value line met before any group.
constexpr char kGroupFirst[] = "a group such as [SystemLog] before the first key";
// For a group that would be SystemLog only if case and inner spaces were ignored.
constexpr char kGroupName[] = "[SystemLog], written exactly so";

TEST(Settings, ParsesWhatAFileSays) {
  // Each case gives a file's text, the Forward it should yield (none when no valid Forward stands
  // under [SystemLog]) and its troubles in file order, each as line number from 1, the line as
  // written and the expected text.
  const struct {
    const char* name;
    std::string text;
    std::optional<bool> forward;
    std::vector<SettingTrouble> troubles;
  } cases[] = {
      {"empty", "", std::nullopt, {}},
      {"on", "[SystemLog]\nForward=true\n", true, {}},
      {"off, without a last newline", "[SystemLog]\nForward=false", false, {}},
      {"comments, blank lines, space, CR LF and a byte-order mark",
       "\xEF\xBB\xBF# mine\r\n\r\n; also a comment\r\n  [SystemLog]  \r\n\t Forward =  true \r\n",
       true,
       {}},
      {"the last Forward counts", "[SystemLog]\nForward=true\nForward=false\n", false, {}},
      {"other groups are skipped, whatever they hold",
       "[Display]\nColour=red\nForward=false\n[SystemLog]\nForward=true\n[Later]\nAny key=at all\n",
       true,
       {}},
      {"Forward in another group says nothing", "[Display]\nForward=true\n", std::nullopt, {}},
      {"a group given twice", "[SystemLog]\n[Other]\n[SystemLog]\nForward=true\n", true, {}},
      {"a group with nothing in it", "[SystemLog]\n", std::nullopt, {}},
      {"values other than true and false",
       "[SystemLog]\nForward=yes\nForward=True\nForward=\nForward=1\nForward=true # on\n",
       std::nullopt,
       {{2, "Forward=yes", kForward},
        {3, "Forward=True", kForward},
        {4, "Forward=", kForward},
        {5, "Forward=1", kForward},
        {6, "Forward=true # on", kForward}}},
      {"unknown keys of [SystemLog]",
       "[SystemLog]\nforward=true\nForward[de]=true\nLevel = info\n",
       std::nullopt,
       {{2, "forward=true", kOnlyForward},
        {3, "Forward[de]=true", kOnlyForward},
        {4, "Level = info", kOnlyForward}}},
      {"lines that are neither a group, a key=value nor a comment",
       "[SystemLog]\nForward true\n=true\n[SystemLog\n[]\n[System[Log]]\n[SystemLog] # on\n",
       std::nullopt,
       {{2, "Forward true", kLine},
        {3, "=true", kLine},
        {4, "[SystemLog", kLine},
        {5, "[]", kLine},
        {6, "[System[Log]]", kLine},
        {7, "[SystemLog] # on", kLine}}},
      {"such lines in another group too",
       "[Display]\ngarbage\n",
       std::nullopt,
       {{2, "garbage", kLine}}},
      {"a key before any group",
       "Forward=true\n[SystemLog]\n",
       std::nullopt,
       {{1, "Forward=true", kGroupFirst}}},
      {"our group in other letters",
       "[systemlog]\nForward=true\n[ SYSTEMLOG ]\nForward=true\n",
       std::nullopt,
       {{1, "[systemlog]", kGroupName}, {3, "[ SYSTEMLOG ]", kGroupName}}},
      {"what is understood holds beside what is not",
       "[SystemLog]\n\n# note\nbad\nForward=true\nForward=maybe\n",
       true,
       {{4, "bad", kLine}, {6, "Forward=maybe", kForward}}},
  };
  // The cases show that a byte-order mark, CR LF, blank lines, # and ; comments and space around
  // names and values are passed over, and that values are case-sensitive. The last valid Forward
  // wins, and a refused one leaves the earlier value standing. Keys of other groups are not
  // checked, but malformed lines anywhere are.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingFile file = ParseSettingFile(c.text);
    EXPECT_EQ(file.forward, c.forward);
    EXPECT_EQ(file.troubles, c.troubles);
  }
}

// The group [Origins]: whether entries name their program, and the socket.
TEST(Settings, ParsesTheOriginsGroup) {
  // The expected texts for [Origins]: a Show value other than true or false,
  constexpr char kShow[] = "Show=true or Show=false";
  // a Socket value that is empty or not an absolute path,
  constexpr char kSocket[] = "Socket= and an absolute path, such as /run/shellwatch/origins.sock";
  // and a key other than those two.
  constexpr char kKey[] = "Show= or Socket=, the only keys of [Origins]";
  const struct {
    const char* name;
    std::string text;
    // Show and Socket stay empty when no valid value is given, as in the third case, where every
    // line is refused.
    std::optional<bool> show;
    std::optional<std::string> socket;
    std::vector<SettingTrouble> troubles;
  } cases[] = {
      {"off, and a socket of its own", "[Origins]\nShow=false\nSocket = /tmp/o.sock\n", false,
       "/tmp/o.sock", {}},
      {"beside [SystemLog], which it leaves alone", "[SystemLog]\nForward=true\n[Origins]\nShow=true\n",
       true, std::nullopt, {}},
      {"what it does not take",
       "[Origins]\nShow=no\nSocket=origins.sock\nSocket=\nPid=1\n",
       std::nullopt,
       std::nullopt,
       {{2, "Show=no", kShow},
        {3, "Socket=origins.sock", kSocket},
        {4, "Socket=", kSocket},
        {5, "Pid=1", kKey}}},
      {"our group in other letters", "[origins]\nShow=false\n", std::nullopt, std::nullopt,
       {{1, "[origins]", "[Origins], written exactly so"}}},
  };
  // Space around '=' is trimmed from the socket path as from other values, as the first case's
  // /tmp/o.sock shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingFile file = ParseSettingFile(c.text);
    EXPECT_EQ(file.showOrigins, c.show);
    EXPECT_EQ(file.originsSocket, c.socket);
    EXPECT_EQ(file.troubles, c.troubles);
  }
}

// Folders for the user's file and two policy folders, in a temporary folder;
// {user}, {policy1} and {policy2} in a text stand for their files' paths.
class SettingPlaces {
 public:
  // Makes a fresh folder for each object with mkdtemp and aborts when it cannot, so cases never
  // see one another's files.
  SettingPlaces() {
    std::string pattern = (fs::temp_directory_path() / "shellwatch-settings-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    folders_.user = root_ + "/user";
    // Two policy folders in this order, since the tests below expect the first one that holds a
    // file to be the policy.
    folders_.system = {root_ + "/policy1", root_ + "/policy2"};
  }
  // Takes an error code so that a failed removal does not throw from the destructor.
  ~SettingPlaces() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  SettingPlaces(const SettingPlaces&) = delete;
  SettingPlaces& operator=(const SettingPlaces&) = delete;

  const SettingFolders& Folders() const { return folders_; }
  // The path of a place's setting file, shellwatch/shellwatch.conf under its folder, where
  // ResolveSettings is expected to look.
  std::string File(const std::string& place) const {
    return root_ + "/" + place + "/shellwatch/shellwatch.conf";
  }
  void Write(const std::string& place, const std::string& text) const {
    // The shellwatch folder is made first, since the stream would not create it.
    fs::create_directories(fs::path(File(place)).parent_path());
    std::ofstream(File(place), std::ios::binary) << text;
  }
  // Puts each place's file path in place of every {user}, {policy1} or {policy2}; for example,
  // {policy1} becomes root/policy1/shellwatch/shellwatch.conf.
  std::string Expand(std::string text) const {
    for (const char* place : {"user", "policy1", "policy2"}) {
      const std::string mark = std::string("{") + place + "}";
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), File(place));
      }
    }
    return text;
  }

 private:
  std::string root_;
  SettingFolders folders_;
};

// A user's or policy file that turns forwarding on, and one that turns it off.
const std::string kOn = "[SystemLog]\nForward=true\n";
const std::string kOff = "[SystemLog]\nForward=false\n";

// The program's line: on by default; the policy over --no-origins over the
// user's file; the socket the policy's, else the user's, else the default.
TEST(Settings, WhoSaysWhetherEntriesNameTheirProgram) {
  // Each case gives files by place, whether --no-origins is given, the expected Show and the
  // expected socket.
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    bool noOrigins;
    bool expected;
    std::string socket;
  } cases[] = {
      {"nothing said", {}, false, true, "/run/shellwatch/origins.sock"},
      {"the user turns it off", {{"user", "[Origins]\nShow=false\n"}}, false, false,
       "/run/shellwatch/origins.sock"},
      {"--no-origins over the user's file", {{"user", "[Origins]\nShow=true\n"}}, true, false,
       "/run/shellwatch/origins.sock"},
      {"the policy over --no-origins", {{"policy1", "[Origins]\nShow=true\n"}}, true, true,
       "/run/shellwatch/origins.sock"},
      {"the policy's socket over the user's",
       {{"user", "[Origins]\nSocket=/u.sock\n"}, {"policy2", "[Origins]\nSocket=/p.sock\n"}},
       false, true, "/p.sock"},
      {"the user's socket", {{"user", "[Origins]\nSocket=/u.sock\n"}}, false, true, "/u.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingPlaces places;
    for (const auto& [place, text] : c.files) places.Write(place, text);
    // No system-log switch is given here; only the origins settings are under test.
    const Settings settings = ResolveSettings(places.Folders(), std::nullopt, c.noOrigins);
    EXPECT_EQ(settings.origins, c.expected);
    EXPECT_EQ(settings.originsSocket, c.socket);
    // Even where the policy overrules --no-origins the user is told nothing, unlike with the
    // system-log switch below.
    EXPECT_TRUE(settings.troubles.empty());
  }
}

TEST(Settings, ThePolicyWinsOverTheSwitchWhichWinsOverTheUsersFile) {
  const struct {
    const char* name;
    std::map<std::string, std::string> files;  // by place
    // True for --system-log and false for --no-system-log, as the expected messages name them.
    std::optional<bool> systemLog;             // the switch
    bool expected;
    std::vector<std::string> troubles;  // {place} for a file's path
  } cases[] = {
      {"nothing said: off", {}, std::nullopt, false, {}},
      {"the user's file on", {{"user", kOn}}, std::nullopt, true, {}},
      {"the user's file off", {{"user", kOff}}, std::nullopt, false, {}},
      {"the switch alone on", {}, true, true, {}},
      {"the switch alone off", {}, false, false, {}},
      {"the switch over the user's file, on", {{"user", kOff}}, true, true, {}},
      {"the switch over the user's file, off", {{"user", kOn}}, false, false, {}},
      {"the policy over the user's file, off",
       {{"policy1", kOff}, {"user", kOn}},
       std::nullopt,
       false,
       {}},
      {"the policy over the user's file, on",
       {{"policy1", kOn}, {"user", kOff}},
       std::nullopt,
       true,
       {}},
      {"the policy and the switch agree", {{"policy1", kOn}}, true, true, {}},
      {"the policy overrules --system-log",
       {{"policy1", kOff}},
       true,
       false,
       {"The switch --system-log is overruled: the policy file {policy1}, which holds for "
        "everyone on this computer, sets Forward=false.\n\nEntries are not forwarded to the "
        "journal."}},
      {"the policy overrules --no-system-log",
       {{"policy1", kOn}, {"user", kOff}},
       false,
       true,
       {"The switch --no-system-log is overruled: the policy file {policy1}, which holds for "
        "everyone on this computer, sets Forward=true.\n\nEntries are forwarded to the "
        "journal."}},
      {"a policy that does not say leaves it to the user",
       {{"policy1", "[Display]\nColour=red\n"}, {"user", kOn}},
       std::nullopt,
       true,
       {}},
      {"a later policy folder when the first has no file",
       {{"policy2", kOff}, {"user", kOn}},
       std::nullopt,
       false,
       {}},
      {"the first policy folder with a file wins, even one that does not say",
       {{"policy1", "[SystemLog]\n"}, {"policy2", kOff}, {"user", kOn}},
       std::nullopt,
       true,
       {}},
      {"a policy line not understood leaves it to the user",
       {{"policy1", "[SystemLog]\nForward=off\n"}, {"user", kOn}},
       std::nullopt,
       true,
       {"The setting file {policy1} has a line shellwatch does not understand; it is "
        "ignored.\n\nLine 2: Forward=off\n    expected Forward=true or Forward=false\n\n"
        "Entries are forwarded to the journal, as your setting file {user} says."}},
      {"a line of the user's not understood leaves it to the switch",
       {{"user", "[SystemLog]\nForward=on\n"}},
       true,
       true,
       {"The setting file {user} has a line shellwatch does not understand; it is "
        "ignored.\n\nLine 2: Forward=on\n    expected Forward=true or Forward=false\n\n"
        "Entries are forwarded to the journal, as --system-log says."}},
      {"both files not understood: each told, the default holds",
       {{"policy1", "Forward=true\n"}, {"user", "[SystemLog]\nVerbose=true\n"}},
       std::nullopt,
       false,
       {"The setting file {policy1} has a line shellwatch does not understand; it is "
        "ignored.\n\nLine 1: Forward=true\n    expected a group such as [SystemLog] before the "
        "first key\n\nEntries are not forwarded to the journal, as by default.",
        "The setting file {user} has a line shellwatch does not understand; it is "
        "ignored.\n\nLine 2: Verbose=true\n    expected Forward=true or Forward=false, the only "
        "key of [SystemLog]\n\nEntries are not forwarded to the journal, as by default."}},
      {"what the policy says holds beside its lines not understood",
       {{"policy1", "[systemLog]\n[SystemLog]\nForward=false\n"}, {"user", kOn}},
       std::nullopt,
       false,
       {"The setting file {policy1} has a line shellwatch does not understand; it is "
        "ignored.\n\nLine 1: [systemLog]\n    expected [SystemLog], written exactly so\n\n"
        "Entries are not forwarded to the journal, as the policy file {policy1} says."}},
  };
  // The cases show the order policy, then switch, then the user's file, then off by default. A
  // policy that disagrees with the switch is told, one that agrees is not. Only the first policy
  // folder holding a file counts, even when it says nothing of Forward. A file with a line not
  // understood keeps what it does say, and each message ends with what holds and who decided it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set of folders for each case, so no file from an earlier case is found.
    SettingPlaces places;
    for (const auto& [place, text] : c.files) places.Write(place, text);
    const Settings settings = ResolveSettings(places.Folders(), c.systemLog);
    EXPECT_EQ(settings.systemLog, c.expected);
    std::vector<std::string> troubles;
    // The expected messages name files by place; Expand puts the real paths in before comparing.
    for (const std::string& trouble : c.troubles) troubles.push_back(places.Expand(trouble));
    // One message for each troubled file, the policy's before the user's, as the both-files case
    // shows.
    EXPECT_EQ(settings.troubles, troubles);
  }
}

// A file that is there but cannot be read says nothing; the first policy folder
// that has one is still the policy, so a later one does not step in.
TEST(Settings, AFileThatCannotBeReadIsToldAndTheOthersHold) {
  const struct {
    const char* name;
    const char* place;
    // Puts something at the setting file's path that exists but cannot be read as a file: a
    // folder, a pipe or a link to itself.
    void (*make)(const std::string& path);
    std::map<std::string, std::string> files;
    std::optional<bool> systemLog;
    bool expected;
    std::string trouble;
  } cases[] = {
      {"the user's file is a folder",
       "user",
       [](const std::string& path) { fs::create_directories(path); },
       {{"policy2", kOff}},
       std::nullopt,
       false,
       "Cannot read the setting file {user}: Is a directory.\n\nIts settings are ignored. "
       "Entries are not forwarded to the journal, as the policy file {policy2} says."},
      {"the policy is a pipe",
       "policy1",
       [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       {{"policy2", kOff}, {"user", kOn}},
       std::nullopt,
       true,
       "Cannot read the setting file {policy1}: it is not a plain file.\n\nIts settings are "
       "ignored. Entries are forwarded to the journal, as your setting file {user} says."},
      {"the policy is a link that loops",
       "policy1",
       [](const std::string& path) { fs::create_symlink(path, path); },
       {{"policy2", kOn}},
       std::nullopt,
       false,
       "Cannot read the setting file {policy1}: Too many levels of symbolic links.\n\nIts "
       "settings are ignored. Entries are not forwarded to the journal, as by default."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingPlaces places;
    for (const auto& [place, text] : c.files) places.Write(place, text);
    // The place's folder is made first, since each maker puts only its own thing at the path.
    fs::create_directories(fs::path(places.File(c.place)).parent_path());
    c.make(places.File(c.place));
    // No switch is given in any case. Policy2 decides when the user's file is a folder; when
    // policy1 is a pipe or a loop it still counts as the policy, so policy2's file is passed over,
    // and the user's file or the default holds.
    const Settings settings = ResolveSettings(places.Folders(), c.systemLog);
    EXPECT_EQ(settings.systemLog, c.expected);
    // Exactly one message: a system error text for the folder and the looping link, the program's
    // own words for the pipe.
    EXPECT_EQ(settings.troubles, std::vector<std::string>{places.Expand(c.trouble)});
  }
}

// A file that is not a setting file at all: the box lists its first lines, each
// shown as names are and cut when long, and counts the rest.
TEST(Settings, AFileOfSomethingElseIsToldInBrief) {
  SettingPlaces places;
  places.Write(
      "user", "[SystemLog]\n" + std::string(100, 'x') + "\n\x01\x7f\xff\n\"é\"\n" + "a\nb\nc\nd\n");
  const Settings settings = ResolveSettings(places.Folders(), std::nullopt);
  // The user's file gives no valid Forward, so the default, off, holds.
  EXPECT_FALSE(settings.systemLog);
  // The 100-character line is cut to 80 and an ellipsis. The control bytes and the byte that is
  // not valid UTF-8 are written as \x escapes in upper-case hex, while é, valid UTF-8, is kept.
  // With more than one line, the heading speaks in the plural.
  EXPECT_EQ(
      settings.troubles,
      std::vector<std::string>{places.Expand(
          "The setting file {user} has lines shellwatch does not understand; they are "
          "ignored.\n\n"
          "Line 2: " +
          std::string(80, 'x') + "…\n    expected " + kLine + "\n\n" +
          "Line 3: \\x01\\x7F\\xFF\n    expected " + kLine + "\n\n" +
          "Line 4: \"é\"\n    expected " + kLine + "\n\n" + "Line 5: a\n    expected " + kLine +
          "\n\n" + "Line 6: b\n    expected " + kLine + "\n\n" + "And 2 more such lines.\n\n" +
          "Entries are not forwarded to the journal, as by default.")});
}


TEST(Settings, FoldersAreTheXdgConfigFolders) {
  const struct {
    const char* configHome;  // null: unset
    const char* configDirs;
    std::string user;
    std::vector<std::string> system;
  } cases[] = {
      {nullptr, nullptr, "/home/u/.config", {"/etc/xdg"}},
      {"", "", "/home/u/.config", {"/etc/xdg"}},
      {"/srv/config", "/opt/xdg", "/srv/config", {"/opt/xdg"}},
      {"relative/config", nullptr, "/home/u/.config", {"/etc/xdg"}},
      {nullptr, "/first:/second", "/home/u/.config", {"/first", "/second"}},
      {nullptr, "/first:relative::/second:", "/home/u/.config", {"/first", "/second"}},
      {nullptr, "relative:also/relative", "/home/u/.config", {"/etc/xdg"}},
  };
  // The cases show that XDG_CONFIG_HOME counts only when absolute, else home/.config is used.
  // XDG_CONFIG_DIRS is split at ':', with empty and relative parts dropped and order kept, and
  // /etc/xdg is used when none is left.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.configHome ? c.configHome : "(unset)") + " " +
                 (c.configDirs ? c.configDirs : "(unset)"));
    // Restores the run's own values when each case ends, so later tests see the environment
    // unchanged.
    shellwatch_test::ScopedEnvironment home("XDG_CONFIG_HOME", c.configHome);
    shellwatch_test::ScopedEnvironment dirs("XDG_CONFIG_DIRS", c.configDirs);
    // The home folder is passed in, so the user folder's default does not depend on $HOME.
    const SettingFolders folders = SettingFolders::FromEnvironment("/home/u");
    EXPECT_EQ(folders.user, c.user);
    EXPECT_EQ(folders.system, c.system);
  }
}

}  // namespace
}  // namespace linux_backend
