#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "main_window/form1.h"

namespace {

using Calls = std::vector<std::string>;

const std::string kPath = "C:\\Tools\\20261213.log";
const std::string kNotice = "日志导出: C:\\Tools\\20261213.log\r\n";

// The names of the files in the fake's folder.
std::vector<std::string> FileNames(const fake::Platform& fake) {
  std::vector<std::string> names;
  for (const auto& [path, bytes] : fake.files) names.push_back(path);
  return names;
}

class ExportTest : public ::testing::Test {
 protected:
  ExportTest() { fake.text = "\r\n  banner\r\n"; }

  fake::Platform fake;
  Form1 form;
};

TEST_F(ExportTest, FirstExportCreatesTheFileWithOneCopyThenNotes) {
  form.save_Click();
  EXPECT_EQ(fake.files[kPath], "2026/12/13 9:05:07 \r\n  banner\r\n\r\n");
  EXPECT_EQ(fake.text, "\r\n  banner\r\n" + kNotice);
  EXPECT_EQ(fake.CallsNamed("CreateTextFile"), Calls{"CreateTextFile(" + kPath + ", true, false)"});
  EXPECT_EQ(fake.openOutputs, 0);
  // The export neither moves the caret nor flashes.
  EXPECT_TRUE(fake.CallsNamed("SetCaret").empty());
  EXPECT_FALSE(fake.timerEnabled);
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(ExportTest, SecondExportOfTheDayAppendsTheWholeViewAgain) {
  form.save_Click();
  const std::string first = fake.files[kPath];
  fake.text += "entry\r\n";
  fake.times = {{2026, 12, 13, 18, 30, 0}};
  fake.calls.clear();
  form.save_Click();
  EXPECT_TRUE(fake.CallsNamed("CreateTextFile").empty());
  EXPECT_EQ(fake.files[kPath],
            first + "2026/12/13 18:30:00 \r\n  banner\r\n" + kNotice + "entry\r\n\r\n");
  EXPECT_EQ(fake.text, "\r\n  banner\r\n" + kNotice + "entry\r\n" + kNotice);
}

TEST_F(ExportTest, AnExistingFileIsContinuedWithoutALineBreakBeforeTheCopy) {
  fake.files[kPath] = "no line end";
  form.save_Click();
  EXPECT_EQ(fake.files[kPath], "no line end2026/12/13 9:05:07 \r\n  banner\r\n\r\n");
}

TEST_F(ExportTest, AcrossMidnightTheCopyGoesToTheEarlierDaysFile) {
  fake.times = {{2026, 12, 13, 23, 59, 59}, {2026, 12, 14, 0, 0, 0}};
  form.save_Click();
  EXPECT_EQ(fake.files[kPath], "2026/12/14 \r\n  banner\r\n\r\n");
  EXPECT_EQ(fake.files.count("C:\\Tools\\20261214.log"), 0u);
}

TEST_F(ExportTest, PathIsFolderSeparatorDayAndLogUnchanged) {
  struct Case {
    std::string folder;
    char separator;
    platform::LocalTime time;
    std::string path;
  } cases[] = {
      {"C:\\", '\\', {2027, 1, 5, 8, 0, 0}, "C:\\\\20270105.log"},  // a drive root
      {"/opt/shellwatch", '/', {2026, 3, 9, 8, 0, 0}, "/opt/shellwatch/20260309.log"},
      {"D:\\工具", '\\', {999, 10, 31, 8, 0, 0}, "D:\\工具\\09991031.log"},
  };
  for (const Case& c : cases) {
    fake::Platform local;
    local.programFolder = c.folder;
    local.separator = c.separator;
    local.times = {c.time};
    form.save_Click();
    EXPECT_EQ(local.files.count(c.path), 1u) << c.path;
    EXPECT_EQ(local.text, "日志导出: " + c.path + "\r\n");
  }
}

TEST_F(ExportTest, AFailedExportSaysWhyAndLeavesViewAndFolderAsTheyWere) {
  const struct {
    const char* step;
    bool existed;          // the day's file was there before the export
    int writesBefore = 0;  // of a failing Write: the pieces that landed before it
  } cases[] = {
      {"CreateTextFile", false},
      {"OpenAppend", false},
      {"Write", false},
      {"Close", false},
      {"OpenAppend", true},
      {"Write", true},
      {"Close", true},
      // The time text and two blocks of the view went out; the third fails.
      {"Write", false, 3},
      {"Write", true, 3},
  };
  for (const auto& c : cases) {
    const std::string step = c.step;
    SCOPED_TRACE(step + (c.existed ? " on an existing file" : " on a new file") + " after " +
                 std::to_string(c.writesBefore) + " writes");
    fake::Platform local;
    local.text = "view\r\nand more of it\r\n";
    local.blockBytes = 6;
    if (c.existed) local.files[kPath] = "earlier copy\r\n";
    const std::vector<std::string> namesBefore = FileNames(local);
    local.failing = {c.step};
    local.writesBeforeFailure = c.writesBefore;
    local.failureReason = "There is not enough space on the disk.";

    form.save_Click();
    if (step == "Write") {
      // No block is asked for or written after the one that failed.
      EXPECT_EQ(local.CallsNamed("Write(").size(), static_cast<std::size_t>(c.writesBefore) + 1);
    }
    EXPECT_EQ(local.boxes,
              (std::vector<fake::MessageBoxCall>{
                  {"日志导出失败: " + kPath + "\r\nThere is not enough space on the disk.",
                   "shellwatch", 16}}));
    EXPECT_EQ(local.text, "view\r\nand more of it\r\n");
    const bool opened = step == "Write" || step == "Close";
    EXPECT_EQ(local.CallsNamed("Close()").size(), opened ? 1u : 0u);
    EXPECT_EQ(local.openOutputs, 0);
    // The folder holds the files it held: a file this export made goes again, one
    // that was there stays. What a failed step left inside that one is for the
    // back end to undo, which the file services contract proves on each of them.
    EXPECT_EQ(FileNames(local), namesBefore);
    const bool made = !c.existed && step != "CreateTextFile";
    EXPECT_EQ(local.CallsNamed("DeleteFile"), made ? Calls{"DeleteFile(" + kPath + ")"} : Calls{});
    if (made && opened) {
      // Closed before it is removed: Windows does not delete a file still open.
      const Calls& calls = local.calls;
      EXPECT_LT(std::find(calls.begin(), calls.end(), "Close()"),
                std::find(calls.begin(), calls.end(), "DeleteFile(" + kPath + ")"));
    }
  }
}

TEST_F(ExportTest, WhenTheNewFileCannotGoTheCopysReasonIsStillReported) {
  for (const char* step : {"Write", "Close"}) {
    SCOPED_TRACE(step);
    fake::Platform local;
    local.text = "view\r\n";
    local.failing = {step, "DeleteFile"};
    local.failureReason = "There is not enough space on the disk.";

    form.save_Click();
    EXPECT_EQ(local.CallsNamed("DeleteFile"), Calls{"DeleteFile(" + kPath + ")"});
    EXPECT_EQ(local.boxes,
              (std::vector<fake::MessageBoxCall>{
                  {"日志导出失败: " + kPath + "\r\nThere is not enough space on the disk.",
                   "shellwatch", 16}}));
    EXPECT_EQ(local.text, "view\r\n");
  }
}

// The view goes to the file a block at a time as the text box hands it over,
// never read whole; whatever the blocks, the file holds the bytes of one copy.
TEST_F(ExportTest, TheViewIsWrittenBlockByBlockAndTheFileIsTheSameWhateverTheBlocks) {
  const std::string view = "\r\n  Kestrune专版\r\n😀 emoji\r\n" + std::string(40, 'x') + "\r\n";
  const std::string copy = "2026/12/13 9:05:07 " + view + "\r\n";
  for (const std::size_t blockBytes :
       {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{16}, std::size_t{1} << 20}) {
    SCOPED_TRACE("blocks of " + std::to_string(blockBytes) + " bytes");
    fake::Platform local;
    local.files[kPath] = "earlier\r\n";
    local.text = view;
    local.blockBytes = blockBytes;
    std::size_t blocks = 0;
    local.TextInBlocks([&](std::string_view) { return ++blocks, true; });
    local.calls.clear();

    form.save_Click();
    EXPECT_EQ(local.files[kPath], "earlier\r\n" + copy);
    EXPECT_EQ(local.text, view + kNotice);
    EXPECT_EQ(std::count(local.calls.begin(), local.calls.end(), "Text"), 0)
        << "the view is never read whole";
    EXPECT_EQ(local.CallsNamed("TextInBlocks").size(), 1u);
    // The time text, each block as it came, then the line end.
    EXPECT_EQ(local.CallsNamed("Write(").size(), blocks + 2);
    EXPECT_TRUE(local.CallsNamed("WriteLine").empty());
  }
}

// A portable copy keeps its logs beside it and never makes a data folder; an
// installed one, whose folder takes no file, writes to the user's data folder.
TEST_F(ExportTest, TheFileGoesBesideTheProgramWhenItsFolderTakesFilesElseToTheDataFolder) {
  const struct {
    std::string programFolder;
    char separator;
    bool folderTakesFiles;
    std::string dataHome;
    std::string path;
  } cases[] = {
      {"C:\\Tools", '\\', true, "C:\\Users\\me\\AppData\\Local", kPath},
      {"C:\\Program Files\\shellwatch", '\\', false, "C:\\Users\\me\\AppData\\Local",
       "C:\\Users\\me\\AppData\\Local\\shellwatch\\20261213.log"},
      {"/home/me/bin", '/', true, "/home/me/.local/share", "/home/me/bin/20261213.log"},
      {"/usr/bin", '/', false, "/home/me/.local/share",
       "/home/me/.local/share/shellwatch/20261213.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.programFolder);
    fake::Platform local;
    local.programFolder = c.programFolder;
    local.separator = c.separator;
    local.dataHome = c.dataHome;
    if (!c.folderTakesFiles) local.readOnlyFolders = {c.programFolder};

    form.save_Click();
    EXPECT_EQ(FileNames(local), std::vector<std::string>{c.path});
    EXPECT_EQ(local.files[c.path], "2026/12/13 9:05:07 \r\n");
    EXPECT_EQ(local.text, "日志导出: " + c.path + "\r\n");
    EXPECT_EQ(local.CallsNamed("UserDataFolder").size(), c.folderTakesFiles ? 0u : 1u);
    EXPECT_TRUE(local.boxes.empty());
  }
}

TEST_F(ExportTest, ADataFolderThatCannotBeMadeIsReportedWithItsReasonAndNoNotice) {
  fake::Platform local;
  local.text = "view\r\n";
  local.readOnlyFolders = {local.programFolder};
  local.failing = {"UserDataFolder"};
  local.failureReason = "Access is denied.";

  form.save_Click();
  EXPECT_EQ(local.boxes,
            (std::vector<fake::MessageBoxCall>{
                {"日志导出失败: 20261213.log\r\nAccess is denied.", "shellwatch", 16}}));
  EXPECT_EQ(local.text, "view\r\n");
  EXPECT_TRUE(local.files.empty());
  EXPECT_TRUE(local.CallsNamed("CreateTextFile").empty());
}

}  // namespace
