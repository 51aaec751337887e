// The export's file steps on the Win32 file API where Win32 alone decides: text in
// the ANSI code page (936 here), the system's words for a failure, paths longer
// than MAX_PATH. What every implementation promises is in the contract suite
// (tests/contract/file_services_contract.cpp).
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

TEST_F(FileServicesUnder936, TextIsWrittenInTheAnsiCodePage) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"日志 Ωλ é", "\xC8\xD5\xD6\xBE \xA6\xB8\xA6\xCB \xA8\xA6"},
      // Thai has no place in code page 936.
      {"a ก b", "a ? b"},
  };
  const std::string path = Path("line.log");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    DeleteFileW(Wide(path).c_str());
    platform::FileStatus status;
    auto output = files_.OpenAppend(path, status);
    ASSERT_TRUE(status.ok) << status.reason;
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->WriteLine(test.text).ok);
    EXPECT_TRUE(output->Write(test.text).ok);  // a piece converts as a line does
    EXPECT_TRUE(output->Close().ok);
    EXPECT_EQ(Bytes(path), test.bytes + "\r\n" + test.bytes);
  }
}

// The system has words for every failure of the export's steps, in the locale's
// language, and they reach the seam as UTF-8 rather than in the code page.
TEST_F(FileServicesUnder936, FailuresCarryTheSystemsOwnWords) {
  const std::string inMissingFolder = Path("no such folder\\day.log");
  const std::string existing = Path("existing.log");
  Write(existing, "old content");
  platform::FileStatus opened;
  EXPECT_EQ(files_.OpenAppend(inMissingFolder, opened), nullptr);
  const struct {
    const char* step;
    platform::FileStatus status;
  } cases[] = {
      {"OpenAppend in a missing folder", opened},
      {"CreateTextFile in a missing folder", files_.CreateTextFile(inMissingFolder, true, false)},
      {"CreateTextFile over a file, not overwriting",
       files_.CreateTextFile(existing, false, false)},
      {"DeleteFile of a missing file", files_.DeleteFile(Path("missing.log"))},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.step);
    EXPECT_FALSE(test.status.ok);
    const std::string& reason = test.status.reason;
    EXPECT_EQ(reason.find("error "), std::string::npos) << "no words from the system: " << reason;
    EXPECT_NE(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reason.data(),
                                  static_cast<int>(reason.size()), nullptr, 0),
              0)
        << "not UTF-8: " << reason;
  }
}

// Win32's paths stop at MAX_PATH characters unless the back end asks for long
// ones; the other implementations have no such limit to pass.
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
