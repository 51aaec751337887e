// The menu item 保存: the day's log file beside the program, byte for byte, or
// in the user's data folder when the program's folder takes no file.
#include <gtest/gtest.h>
#include <QAction>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "main_window/form1.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

using linux_backend::FormWindow;

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &tm);
  return text;
}

// One copy in the file: the time text, a space, the view, CR LF.
void ExpectCopy(const std::string& bytes, std::size_t& at, const std::string& view) {
  static const std::regex stamp(R"(^\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)? )");
  std::smatch match;
  const std::string rest = bytes.substr(at);
  ASSERT_TRUE(std::regex_search(rest, match, stamp)) << rest.substr(0, 40);
  at += match.length(0);
  ASSERT_EQ(bytes.substr(at, view.size() + 2), view + "\r\n");
  at += view.size() + 2;
}

// Caps the size of any file this process writes, so a write past the cap fails
// with EFBIG instead of raising SIGXFSZ; both are restored when it goes.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit capped = saved_;
    capped.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &capped) == 0;
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;
  bool Set() const { return set_; }

 private:
  void (*handler_)(int);
  rlimit saved_{};
  bool set_ = false;
};

// Each file of a folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  return contents;
}

TEST(Export, AppendsAStampedCopyOfTheViewAndANotice) {
  TempFolder home;
  TempFolder programFolder("shellwatch-program");
  RunningProgram program(home.Path(), programFolder.Path());
  MakeEmptyFile(home / "第一个.txt");
  ASSERT_TRUE(program.WaitForEntries(1));

  // The day is read before the file name is made; a test across midnight retries.
  std::string day = Today();
  const std::string viewBefore = program.View();
  SaveAction(program.App().Window()).trigger();
  if (Today() != day) GTEST_SKIP() << "ran across midnight";
  const std::string path = programFolder.Path() + "/" + day + ".log";
  const std::string notice = "日志导出: " + path + "\r\n";
  EXPECT_EQ(program.View(), viewBefore + notice);

  std::string bytes = ReadFile(path);
  std::size_t at = 0;
  ExpectCopy(bytes, at, viewBefore);
  EXPECT_EQ(at, bytes.size());

  // The second copy follows the first directly and repeats the whole view.
  MakeEmptyFile(home / "second.txt");
  ASSERT_TRUE(program.WaitForEntries(2));
  const std::string viewSecond = program.View();
  SaveAction(program.App().Window()).trigger();
  bytes = ReadFile(path);
  at = 0;
  ExpectCopy(bytes, at, viewBefore);
  ExpectCopy(bytes, at, viewSecond);
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(program.View(), viewSecond + notice);
  // The export does not move the caret, and the view's text is UTF-8 in the file.
  EXPECT_NE(bytes.find("文件名称: 第一个.txt\r\n"), std::string::npos);
  EXPECT_TRUE(ShownBoxes().empty());
}

// The day's file holds the names of the user's files: the one the export makes
// is the user's alone, whatever the umask lets through; one already there keeps
// its mode.
TEST(Export, TheDaysFileItMakesIsTheUsersAloneOneThereKeepsItsMode) {
  const struct {
    const char* name;
    std::optional<mode_t> there;  // the mode of the day's file already there
    mode_t expected;
  } cases[] = {
      {"made by the export", std::nullopt, 0600},
      {"there, readable by all", 0644, 0644},
  };
  struct NoMask {
    mode_t saved = umask(0);
    ~NoMask() { umask(saved); }
  } noMask;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    TempFolder programFolder("shellwatch-program");
    RunningProgram program(home.Path(), programFolder.Path());
    const std::string day = Today();
    const std::string path = programFolder.Path() + "/" + day + ".log";
    if (c.there) {
      WriteFile(path, "earlier copy\r\n");
      ASSERT_EQ(chmod(path.c_str(), *c.there), 0);
    }
    SaveAction(program.App().Window()).trigger();
    if (Today() != day) GTEST_SKIP() << "ran across midnight";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
    EXPECT_GT(st.st_size, 0);
  }
  EXPECT_TRUE(ShownBoxes().empty());
}

// Points XDG_DATA_HOME at a folder for as long as it lives.
class DataHome {
 public:
  explicit DataHome(const std::string& folder) {
    if (const char* was = std::getenv("XDG_DATA_HOME")) saved_ = was;
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
  }
  ~DataHome() {
    if (saved_) {
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;

 private:
  std::optional<std::string> saved_;
};

// An installed program's folder takes no file (here: it is missing), so the
// file goes to the user's data folder, made for it.
TEST(Export, FromAFolderThatTakesNoFileIntoTheDataFolder) {
  TempFolder home;
  DataHome data(home.Path() + "/data");
  RunningProgram program(home.Path(), home.Path() + "/no such folder");
  const std::string day = Today();
  const std::string before = program.View();
  ShownBoxes().clear();
  SaveAction(program.App().Window()).trigger();
  if (Today() != day) GTEST_SKIP() << "ran across midnight";
  const std::string path = home.Path() + "/data/shellwatch/" + day + ".log";
  EXPECT_EQ(program.View(), before + "日志导出: " + path + "\r\n");
  std::string bytes = ReadFile(path);
  std::size_t at = 0;
  ExpectCopy(bytes, at, before);
  EXPECT_TRUE(ShownBoxes().empty());
}

TEST(Export, WhenTheDataFolderCannotBeMadeSaysWhyAndAddsNoNotice) {
  TempFolder home;
  WriteFile(home.Path() + "/plain", "");
  DataHome data(home.Path() + "/plain");
  RunningProgram program(home.Path(), home.Path() + "/no such folder");
  const std::string before = program.View();
  ShownBoxes().clear();
  SaveAction(program.App().Window()).trigger();
  ASSERT_TRUE(WaitUntil([] { return !ShownBoxes().empty(); }));
  EXPECT_NE(ShownBoxes().back().find("Not a directory"), std::string::npos) << ShownBoxes().back();
  EXPECT_NE(ShownBoxes().back().find(".log"), std::string::npos);
  EXPECT_EQ(program.View(), before);
  ShownBoxes().clear();
}

// Lines of three-byte characters, so the view's blocks end inside characters
// wherever they are not cut right.
std::string WideLines(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) {
    text += "日志导出专版第" + std::to_string(line) + "行\r\n";
  }
  return text;
}

TEST(Export, AViewOfManyBlocksIsHandedOverInWholeCharactersAndWrittenByteForByte) {
  TempFolder home;
  TempFolder programFolder("shellwatch-program");
  RunningProgram program(home.Path(), programFolder.Path());
  FormWindow& window = program.App().Window();
  window.AppendText(WideLines(1 << 20));
  const std::string view = program.View();

  std::string joined;
  int blocks = 0;
  Text1(window).TextInBlocks([&](std::string_view block) {
    ++blocks;
    EXPECT_FALSE(block.empty());
    EXPECT_NE(static_cast<unsigned char>(block.front()) & 0xC0, 0x80) << "block " << blocks;
    joined += block;
    return true;
  });
  EXPECT_GT(blocks, 1);
  EXPECT_TRUE(joined == view) << joined.size() << " bytes joined, " << view.size() << " in view";

  const std::string day = Today();
  SaveAction(window).trigger();
  if (Today() != day) GTEST_SKIP() << "ran across midnight";
  const std::string bytes = ReadFile(programFolder.Path() + "/" + day + ".log");
  std::size_t at = 0;
  ExpectCopy(bytes, at, view);
  EXPECT_EQ(at, bytes.size());
  EXPECT_TRUE(ShownBoxes().empty());
}

TEST(Export, AFailedWriteLeavesTheFolderAsItFoundIt) {
  const struct {
    const char* name;
    bool existed;           // the day's file was there, with some bytes, before the export
    std::size_t viewBytes;  // added to the view before the export
    rlim_t fileSizeCap;     // what the file may grow to
  } cases[] = {
      // One byte lets the export make its empty file; the copy's first write then fails.
      {"no file of the day yet", false, 0, 1},
      {"the day's file already there", true, 0, 1},
      // Blocks of the view have landed when one fails.
      {"midway through the view, no file of the day yet", false, 1 << 20, 300000},
      {"midway through the view, the day's file already there", true, 1 << 20, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    TempFolder programFolder("shellwatch-program");
    RunningProgram program(home.Path(), programFolder.Path());
    if (c.viewBytes > 0) program.App().Window().AppendText(WideLines(c.viewBytes));
    const std::string day = Today();
    const std::string path = programFolder.Path() + "/" + day + ".log";
    if (c.existed) WriteFile(path, "earlier copy\r\n");
    const auto folderBefore = FolderContents(programFolder.Path());
    const std::string viewBefore = program.View();
    ShownBoxes().clear();
    {
      FileSizeCap cap(c.fileSizeCap);
      ASSERT_TRUE(cap.Set());
      SaveAction(program.App().Window()).trigger();
      ASSERT_TRUE(WaitUntil([] { return !ShownBoxes().empty(); }));
    }
    if (Today() != day) GTEST_SKIP() << "ran across midnight";
    ASSERT_EQ(ShownBoxes().size(), 1u);
    EXPECT_NE(ShownBoxes().back().find(path), std::string::npos) << ShownBoxes().back();
    EXPECT_NE(ShownBoxes().back().find("File too large"), std::string::npos) << ShownBoxes().back();
    EXPECT_EQ(program.View(), viewBefore);
    EXPECT_EQ(FolderContents(programFolder.Path()), folderBefore);
    EXPECT_EQ(std::filesystem::exists(path), c.existed);
    ShownBoxes().clear();
  }
}

}  // namespace
}  // namespace shellwatch_test
