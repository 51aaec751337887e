// The export's file steps on the Win32 file API, under code page 936: the line
// conversion, appending, creation, existence, removal, long paths and failures.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "harness.h"
#include "windows/file_services.h"

namespace wine_test {
namespace {

class FileServicesUnder936 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 936u) << "run under a Chinese locale, as run-under-wine.sh does";
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder_ = Utf8(temp) + "shellwatch-files-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(Wide(folder_).c_str(), nullptr);
  }
  void TearDown() override { RemoveTree(Wide(folder_)); }

  std::string Path(const std::string& name) const { return folder_ + "\\" + name; }

  static std::string Bytes(const std::string& path) {
    std::ifstream file(windows_backend::FilePath(path).c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(Wide(path).c_str(), std::ios::binary) << bytes;
  }

  windows_backend::FileServices files_;
  std::string folder_;
};

TEST_F(FileServicesUnder936, WriteLineConvertsToTheAnsiCodePageAndEndsWithCrLf) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"plain", "plain\r\n"},
      {"日志 Ωλ é", "\xC8\xD5\xD6\xBE \xA6\xB8\xA6\xCB \xA8\xA6\r\n"},
      // Thai has no place in code page 936.
      {"a ก b", "a ? b\r\n"},
      {"", "\r\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    const std::string path = Path("line.log");
    DeleteFileW(Wide(path).c_str());
    platform::FileStatus status;
    auto output = files_.OpenAppend(path, status);
    ASSERT_TRUE(status.ok) << status.reason;
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->WriteLine(test.text).ok);
    EXPECT_TRUE(output->Close().ok);
    EXPECT_EQ(Bytes(path), test.bytes);
  }
}

TEST_F(FileServicesUnder936, AppendingWritesAfterTheLastByteAndCreatesAMissingFile) {
  const std::string path = Path("day.log");
  platform::FileStatus status;
  auto created = files_.OpenAppend(path, status);
  ASSERT_TRUE(status.ok) << status.reason;
  EXPECT_TRUE(created->WriteLine("one").ok);
  created.reset();  // closing by destruction releases the file as well
  Write(path, Bytes(path) + "no line end");
  auto again = files_.OpenAppend(path, status);
  ASSERT_TRUE(status.ok) << status.reason;
  EXPECT_TRUE(again->WriteLine("two").ok);
  EXPECT_TRUE(again->WriteLine("three").ok);
  EXPECT_TRUE(again->Close().ok);
  EXPECT_EQ(Bytes(path), "one\r\nno line endtwo\r\nthree\r\n");
}

TEST_F(FileServicesUnder936, CreateTextFileLeavesAnEmptyFileOrRefusesToOverwrite) {
  const std::string path = Path("created.log");
  Write(path, "old content");
  EXPECT_TRUE(files_.FileExists(path));

  const platform::FileStatus refused = files_.CreateTextFile(path, false, false);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.reason.empty());
  EXPECT_EQ(Bytes(path), "old content");

  EXPECT_TRUE(files_.CreateTextFile(path, true, false).ok);
  EXPECT_EQ(Bytes(path), "");
  EXPECT_TRUE(files_.CreateTextFile(path, true, true).ok);
  EXPECT_EQ(Bytes(path), "\xFF\xFE");
}

TEST_F(FileServicesUnder936, OnlyAFileExists) {
  EXPECT_FALSE(files_.FileExists(folder_));
  EXPECT_FALSE(files_.FileExists(Path("missing.log")));
  Write(Path("here.log"), "");
  EXPECT_TRUE(files_.FileExists(Path("here.log")));
}

TEST_F(FileServicesUnder936, DeleteFileRemovesTheFileAndSaysWhyWhenItCannot) {
  const std::string path = Path("日志.log");
  ASSERT_TRUE(files_.CreateTextFile(path, true, false).ok);
  ASSERT_TRUE(files_.FileExists(path));
  const platform::FileStatus deleted = files_.DeleteFile(path);
  EXPECT_TRUE(deleted.ok) << deleted.reason;
  EXPECT_FALSE(files_.FileExists(path));

  const platform::FileStatus again = files_.DeleteFile(path);
  EXPECT_FALSE(again.ok);
  EXPECT_FALSE(again.reason.empty());
  EXPECT_EQ(again.reason.find("error "), std::string::npos)
      << "no words from the system: " << again.reason;
}

TEST_F(FileServicesUnder936, FailuresCarryTheSystemsReason) {
  const std::string inMissingFolder = Path("no such folder\\day.log");
  platform::FileStatus status;
  EXPECT_EQ(files_.OpenAppend(inMissingFolder, status), nullptr);
  EXPECT_FALSE(status.ok);
  const platform::FileStatus created = files_.CreateTextFile(inMissingFolder, true, false);
  EXPECT_FALSE(created.ok);
  for (const std::string& reason : {status.reason, created.reason}) {
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find("error "), std::string::npos) << "no words from the system: " << reason;
    EXPECT_NE(reason.back(), '\n');
  }
}

TEST_F(FileServicesUnder936, PathsLongerThanMaxPathWork) {
  std::string folder = folder_;
  while (folder.size() < 300) {
    folder += "\\a-rather-long-folder-name";
    ASSERT_TRUE(CreateDirectoryW(windows_backend::FilePath(folder).c_str(), nullptr)) << folder;
  }
  const std::string path = folder + "\\20261213.log";
  EXPECT_FALSE(files_.FileExists(path));
  EXPECT_TRUE(files_.CreateTextFile(path, true, false).ok);
  EXPECT_TRUE(files_.FileExists(path));
  platform::FileStatus status;
  auto output = files_.OpenAppend(path, status);
  ASSERT_TRUE(status.ok) << status.reason;
  EXPECT_TRUE(output->WriteLine("deep").ok);
  EXPECT_TRUE(output->Close().ok);
  EXPECT_EQ(Bytes(path), "deep\r\n");
}

}  // namespace
}  // namespace wine_test
