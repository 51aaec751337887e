// The daily log export from the running form, under a Chinese locale: the exact
// bytes of the day's file in code page 936, the notice in the view, and the box
// that reports a failed export.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <variant>

#include "harness.h"
#include "main_window/form1.h"

namespace wine_test {
namespace {

// The texts of the view as code page 936 writes them.
const std::string kBanner936 =
    "\r\n"
    "                 Varnolt\r\n"
    "                    Kestrune\xD7\xA8\xB0\xE6\r\n"
    "                       Pellonar\r\n"
    "\r\n"
    "\r\n";
const std::string kNotice936 = "\xC8\xD5\xD6\xBE\xB5\xBC\xB3\xF6: ";  // 日志导出:
const std::string kLog936 = "\xC8\xD5\xD6\xBE";                       // 日志
const std::string kMkdirTitle936 =
    std::string(24, '=') + "\xBD\xA8\xC1\xA2\xC4\xBF\xC2\xBC" + std::string(31, '=');  // 建立目录
const std::string kOperation936 = "\xD6\xB4\xD0\xD0\xB2\xD9\xD7\xF7: ";  // 执行操作:
const std::string kName936 = "\xCE\xC4\xBC\xFE\xC3\xFB\xB3\xC6: ";       // 文件名称:
const std::string kPath936 = "\xCE\xC4\xBC\xFE\xC2\xB7\xBE\xB6: ";       // 文件路径:
const std::string kTime936 = "\xB2\xD9\xD7\xF7\xCA\xB1\xBC\xE4: ";       // 操作时间:

std::string Ascii(const std::wstring& text) {
  std::string bytes;
  for (wchar_t c : text) {
    EXPECT_LT(c, 0x80) << "the test expects an ASCII text here: " << Utf8(text);
    bytes += static_cast<char>(c);
  }
  return bytes;
}

std::vector<std::string> Ascii(const std::vector<std::wstring>& texts) {
  std::vector<std::string> result;
  for (const auto& text : texts) result.push_back(Ascii(text));
  return result;
}

std::string FileBytes(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Expected file content: literal bytes, and time stamps that may be any of a few.
using Piece = std::variant<std::string, std::vector<std::string>>;

bool Matches(std::string_view bytes, const std::vector<Piece>& pieces, std::size_t index = 0) {
  if (index == pieces.size()) return bytes.empty();
  if (const auto* literal = std::get_if<std::string>(&pieces[index])) {
    return bytes.substr(0, literal->size()) == *literal &&
           Matches(bytes.substr(std::min(literal->size(), bytes.size())), pieces, index + 1);
  }
  for (const std::string& stamp : std::get<std::vector<std::string>>(pieces[index])) {
    if (bytes.substr(0, stamp.size()) == stamp &&
        Matches(bytes.substr(stamp.size()), pieces, index + 1)) {
      return true;
    }
  }
  return false;
}

std::string Printable(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

class ExportUnderCodePage936 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 936u) << "run under a Chinese locale (LC_ALL=zh_CN.UTF-8 with the "
                                 "locale compiled), as tests/windows/run-under-wine.sh does";
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    folder_ = module;
    folder_.resize(folder_.rfind(L'\\'));
    const SYSTEMTIME now = LocalNow();
    wchar_t day[16] = {};
    std::swprintf(day, 16, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    logPath_ = folder_ + L"\\" + day + L".log";
    DeleteFileW(logPath_.c_str());
  }
  void TearDown() override { DeleteFileW(logPath_.c_str()); }

  // Chooses the menu item save, as a click does; gives the stamps it can have used.
  std::vector<std::string> Export() {
    const SYSTEMTIME first = LocalNow();
    SendMessageW(form_.Handle(), WM_COMMAND, MAKEWPARAM(form_design::kSaveCommand, 0), 0);
    return Ascii(TimeTextsBetween(first, LocalNow()));
  }

  RunningForm form_;
  std::wstring folder_;
  std::wstring logPath_;
};

TEST_F(ExportUnderCodePage936, EachExportAppendsATimeStampedCopyOfTheViewInTheAnsiCodePage) {
  const std::wstring notice = L"日志导出: " + logPath_ + L"\r\n";
  const std::vector<std::string> firstStamps = Export();
  EXPECT_EQ(form_.LogText(), Wide(form_texts::kBanner) + notice);
  const std::vector<Piece> firstCopy = {firstStamps, " " + kBanner936 + "\r\n"};
  EXPECT_TRUE(Matches(FileBytes(logPath_), firstCopy)) << Printable(FileBytes(logPath_));

  // An entry whose name the code page cannot hold whole: "ก" becomes "?".
  const std::wstring entryFolder = folder_ + L"\\日志ก";
  ASSERT_TRUE(CreateDirectoryW(entryFolder.c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  const SYSTEMTIME beforeEntry = LocalNow();
  SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW | SHCNF_FLUSH, entryFolder.c_str(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return form_.LogText().find(L"操作时间: ") != std::wstring::npos; }));
  const std::vector<std::string> entryStamps = Ascii(TimeTextsBetween(beforeEntry, LocalNow()));
  RemoveDirectoryW(entryFolder.c_str());

  const std::vector<std::string> secondStamps = Export();
  const std::vector<Piece> bothCopies = {firstStamps,
                                         " " + kBanner936 + "\r\n",
                                         secondStamps,
                                         " " + kBanner936 + kNotice936 + Ascii(logPath_) + "\r\n" +
                                             kMkdirTitle936 + "\r\n" + kOperation936 + "01\r\n" +
                                             kName936 + kLog936 + "?\r\n" + kPath936 +
                                             Ascii(folder_) + "\\" + kLog936 + "?\r\n" + kTime936,
                                         entryStamps,
                                         "\r\n\r\n"};
  EXPECT_TRUE(Matches(FileBytes(logPath_), bothCopies)) << Printable(FileBytes(logPath_));
  EXPECT_EQ(form_.LogText().substr(form_.LogText().size() - notice.size()), notice);
}

TEST_F(ExportUnderCodePage936, AFailedExportShowsTheSystemsReasonAndAppendsNoNotice) {
  MessageBoxWatcher boxes;
  // A folder where the day's file should be: it can be neither created nor opened.
  ASSERT_TRUE(CreateDirectoryW(logPath_.c_str(), nullptr));
  Export();
  RemoveDirectoryW(logPath_.c_str());

  EXPECT_EQ(form_.LogText(), Wide(form_texts::kBanner));
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  const std::wstring head = L"日志导出失败: " + logPath_ + L"\r\n";
  EXPECT_EQ(shown[0].text.substr(0, head.size()), head);
  EXPECT_GT(shown[0].text.size(), head.size()) << "no reason given";
  EXPECT_EQ(shown[0].caption, Wide(form_texts::kProgramTitle));
}

}  // namespace
}  // namespace wine_test

namespace wine_test {
namespace {

// A view of more than one block goes out byte for byte, each character in the
// code page as a whole.
TEST_F(ExportUnderCodePage936, AViewOfManyBlocksIsWrittenByteForByte) {
  constexpr int kPatterns = 400000;  // 1.2 million UTF-16 units, more than one block
  std::wstring view;
  view.reserve(3 * kPatterns);
  for (int i = 0; i < kPatterns; ++i) view += L"x中\n";
  SetWindowTextW(form_.LogView(), view.c_str());
  ASSERT_EQ(GetWindowTextLengthW(form_.LogView()), 3 * kPatterns);

  const std::vector<std::string> stamps = Export();
  std::string copy = " ";
  for (int i = 0; i < kPatterns; ++i) copy += "x\xD6\xD0\n";
  copy += "\r\n";
  const std::string bytes = FileBytes(logPath_);
  EXPECT_TRUE(Matches(bytes, {stamps, copy}))
      << bytes.size() << " bytes: " << Printable(bytes.substr(0, 60)) << "...";
}

// An escape is ASCII, so the day's file in code page 936 keeps it as the view
// shows it, beside a Chinese name that the code page holds.
TEST_F(ExportUnderCodePage936, EscapedNamesReachTheFileAsTheViewShowsThem) {
  const std::wstring entryFolder = folder_ + L"\\报告\u202Etxt.exe";
  ASSERT_TRUE(CreateDirectoryW(entryFolder.c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW | SHCNF_FLUSH, entryFolder.c_str(), nullptr);
  const bool came =
      PumpUntil([&] { return form_.LogText().find(L"操作时间: ") != std::wstring::npos; });
  RemoveDirectoryW(entryFolder.c_str());
  ASSERT_TRUE(came);
  EXPECT_NE(form_.LogText().find(L"文件名称: 报告<U+202E>txt.exe\r\n"), std::wstring::npos)
      << Utf8(form_.LogText());

  Export();
  const std::string shown936 = "\xB1\xA8\xB8\xE6<U+202E>txt.exe";  // 报告<U+202E>txt.exe
  const std::string bytes = FileBytes(logPath_);
  EXPECT_NE(bytes.find(kName936 + shown936 + "\r\n" + kPath936 + Ascii(folder_) + "\\" + shown936 +
                       "\r\n"),
            std::string::npos)
      << Printable(bytes);
}

// The export appends its notice at the end without moving what the user selected.
TEST_F(ExportUnderCodePage936, TheNoticeLeavesTheUsersSelectionWhereItWas) {
  SendMessageW(form_.LogView(), EM_SETSEL, 3, 9);
  Export();
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(form_.LogView(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(end, 9u);
  const std::wstring notice = L"日志导出: " + logPath_ + L"\r\n";
  EXPECT_EQ(form_.LogText(), Wide(form_texts::kBanner) + notice);
}

}  // namespace
}  // namespace wine_test
