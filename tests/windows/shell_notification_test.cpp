// Shell change notifications reaching the running form: real SHChangeNotify calls
// made in this process, and the free-space and image records that the shell sends
// as message 1025 (built here, since Wine does not deliver SHCNF_DWORD items).
// Each case checks the exact text appended to the log view.
#include <gtest/gtest.h>

#include <algorithm>

#include "event_log/event_titles.h"
#include "event_log/shown_name.h"
#include "harness.h"
#include "main_window/form1.h"
#include "shell_watch/shell_notify.h"
#include "windows/shell_services.h"
#include "windows/wide_text.h"

namespace wine_test {
namespace {

std::wstring Title(std::int32_t code) { return Wide(mShellNotify::EventTitle(code)) + L"\r\n"; }

std::wstring ItemLines(const wchar_t* number, const std::wstring& name, const std::wstring& path) {
  return std::wstring(L"执行操作: ") + number + L"\r\n文件名称: " + name + L"\r\n文件路径: " +
         path + L"\r\n";
}

// user32's window services, keeping every shell notification that the hook
// passes on to the window procedure it replaced.
class PassedOnNotifications final : public ForwardingWindowServices {
 public:
  platform::LResult CallWindowProc(platform::ProcAddress p, platform::Hwnd h, platform::Message m,
                                   platform::WParam w, platform::LParam l) override {
    if (m == platform::kShellNotifyMessage) procedures.push_back(p);
    return ForwardingWindowServices::CallWindowProc(p, h, m, w, l);
  }

  std::vector<platform::ProcAddress> procedures;  // one for each notification passed on
};

class ShellNotifications : public ::testing::Test {
 protected:
  ShellNotifications() : form_(Options()) {}

  windows_backend::Application::Options Options() {
    windows_backend::Application::Options options;
    options.windowServices = &passedOn_;
    return options;
  }

  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    wchar_t longTemp[MAX_PATH] = {};
    GetLongPathNameW(temp, longTemp, MAX_PATH);
    folder_ = std::wstring(longTemp) + L"shellwatch-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
  }

  void TearDown() override { RemoveTree(folder_); }

  // Runs action and gives what it appended to the log view, once `entries` time
  // lines have come, with each time line checked and cut off.
  std::wstring EntriesAppendedBy(const std::function<void()>& action, int entries = 1) {
    const std::wstring before = form_.LogText();
    const std::size_t passedOnBefore = passedOn_.procedures.size();
    const SYSTEMTIME first = LocalNow();
    action();
    const auto timeLines = [&] {
      const std::wstring text = form_.LogText();
      int count = 0;
      for (std::size_t at = text.find(L"操作时间: ", before.size()); at != std::wstring::npos;
           at = text.find(L"操作时间: ", at + 1)) {
        ++count;
      }
      return count;
    };
    EXPECT_TRUE(PumpUntil([&] { return timeLines() >= entries; })) << "no entry came";
    const SYSTEMTIME last = LocalNow();
    const std::wstring text = form_.LogText();
    EXPECT_EQ(text.compare(0, before.size(), before), 0) << "the view was not only appended to";
    // The hook passed every notification on to the form's own window procedure.
    const auto own = reinterpret_cast<platform::ProcAddress>(GetPropW(form_.Handle(), L"OldWndProc"));
    EXPECT_NE(own, 0u);
    const std::vector<platform::ProcAddress> passedOn(
        passedOn_.procedures.begin() + static_cast<std::ptrdiff_t>(passedOnBefore),
        passedOn_.procedures.end());
    EXPECT_EQ(passedOn, std::vector<platform::ProcAddress>(static_cast<std::size_t>(entries), own));
    return WithoutTimeLines(text.substr(before.size()), TimeTextsBetween(first, last));
  }

  static std::wstring WithoutTimeLines(std::wstring appended,
                                       const std::vector<std::wstring>& times) {
    const std::wstring label = L"操作时间: ";
    for (std::size_t at = appended.find(label); at != std::wstring::npos;
         at = appended.find(label, at)) {
      const std::size_t end = appended.find(L"\r\n", at);
      const std::wstring time = appended.substr(at + label.size(), end - at - label.size());
      EXPECT_NE(std::find(times.begin(), times.end(), time), times.end())
          << "unexpected time text " << Utf8(time);
      appended.erase(at, end + 2 - at);
    }
    return appended;
  }

  std::wstring MakeFolder(const std::wstring& name) {
    const std::wstring path = folder_ + L"\\" + name;
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << Utf8(path);
    return path;
  }

  PassedOnNotifications passedOn_;
  RunningForm form_;
  std::wstring folder_;
};

TEST_F(ShellNotifications, ANewFolderIsLoggedWithItsWholeUnicodeNameAndPath) {
  // Outside code page 1252 and 936 alike, and beyond the BMP.
  const std::wstring name = L"日志-Ωλก😀";
  const std::wstring path = MakeFolder(name);
  const std::wstring appended = EntriesAppendedBy(
      [&] { SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), nullptr); });
  EXPECT_EQ(appended, Title(SHCNE_MKDIR) + ItemLines(L"01", name, path));
}

// Characters that would make a name pass for another are shown as their code in
// angle brackets, which no Windows name can hold; a plain name stays as it is.
TEST_F(ShellNotifications, NamesThatCouldDeceiveShowTheirHiddenCharactersAsCodes) {
  const struct {
    const wchar_t* name;
    const wchar_t* shown;
  } cases[] = {
      // Would read "invoiceexe.pdf".
      {L"invoice\u202Efdp.exe", L"invoice<U+202E>fdp.exe"},
      // Would read "paypal.html".
      {L"pay\u200Bpal.html", L"pay<U+200B>pal.html"},
      {L"季度报告 (final).txt", L"季度报告 (final).txt"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf8(test.shown));
    const std::wstring path = MakeFolder(test.name);
    const std::wstring appended = EntriesAppendedBy(
        [&] { SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), nullptr); });
    EXPECT_EQ(appended,
              Title(SHCNE_MKDIR) + ItemLines(L"01", test.shown, folder_ + L"\\" + test.shown));
  }
}

// NTFS names may hold an unpaired surrogate: it crosses the seam as WTF-8 and is
// shown as its code, never as a replacement character another name could share.
TEST(NamesFromTheShell, KeepAnUnpairedSurrogateApartFromEveryOtherName) {
  const windows_backend::ShellServices shell;
  const auto shown = [&](const std::wstring& name) {
    return event_log::ShownName(windows_backend::NarrowName(name), shell.Notation());
  };
  const std::pair<std::wstring, std::string> cases[] = {
      {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a<U+D800>b"},
      {std::wstring(L"a") + wchar_t(0xDFFF), "a<U+DFFF>"},
      {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "<U+DC00><U+D800>"},
      // A pair is one character, shown as it is.
      {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
      {L"\uFFFD", "\xEF\xBF\xBD"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(shown(name), expected);
}

TEST_F(ShellNotifications, ARenameCarriesBothItems) {
  const std::wstring oldPath = MakeFolder(L"before");
  const std::wstring newPath = folder_ + L"\\after";
  ASSERT_TRUE(MoveFileW(oldPath.c_str(), newPath.c_str()));
  const std::wstring appended = EntriesAppendedBy([&] {
    SHChangeNotify(SHCNE_RENAMEFOLDER, SHCNF_PATHW | SHCNF_FLUSH, oldPath.c_str(), newPath.c_str());
  });
  EXPECT_EQ(appended, Title(SHCNE_RENAMEFOLDER) + ItemLines(L"01", L"before", oldPath) +
                          ItemLines(L"02", L"after", newPath));
}

TEST_F(ShellNotifications, AVirtualFolderHasANameButNoPath) {
  PIDLIST_ABSOLUTE computer = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
  SHFILEINFOW info{};
  ASSERT_NE(SHGetFileInfoW(reinterpret_cast<LPCWSTR>(computer), 0, &info, sizeof info,
                           SHGFI_PIDL | SHGFI_DISPLAYNAME),
            0u);
  const std::wstring appended = EntriesAppendedBy(
      [&] { SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST | SHCNF_FLUSH, computer, nullptr); });
  CoTaskMemFree(computer);
  ASSERT_NE(info.szDisplayName[0], L'\0');
  EXPECT_EQ(appended, Title(SHCNE_UPDATEDIR) + ItemLines(L"01", info.szDisplayName, L""));
}

// The record and message that the shell sends for SHCNF_DWORD items.
struct DwordNotification {
  SHChangeDWORDAsIDList record{};
  std::uintptr_t items[2] = {};

  DwordNotification(DWORD value, std::uintptr_t item2) {
    record.cb = offsetof(SHChangeDWORDAsIDList, cbZero);
    record.dwItem1 = value;
    items[0] = reinterpret_cast<std::uintptr_t>(&record);
    items[1] = item2;
  }
  void SendTo(HWND hwnd, std::int32_t code) {
    SendMessageW(hwnd, platform::kShellNotifyMessage, reinterpret_cast<WPARAM>(items),
                 static_cast<LPARAM>(code));
  }
};

TEST_F(ShellNotifications, FreeSpaceNamesEachDriveOfItsMaskInOrder) {
  std::wstring allDrives;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter)
    allDrives += std::wstring{letter} + L":\\\r\n";
  const struct {
    DWORD mask;
    std::wstring lines;
  } cases[] = {
      {0x1, L"A:\\\r\n"}, {0x4, L"C:\\\r\n"}, {0xC, L"C:\\\r\nD:\\\r\n"}, {0x3FFFFFF, allDrives}};
  PIDLIST_ABSOLUTE desktop = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop), S_OK);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.mask);
    // A second item never adds lines to a free-space entry.
    DwordNotification notification(test.mask, reinterpret_cast<std::uintptr_t>(desktop));
    EXPECT_EQ(EntriesAppendedBy([&] { notification.SendTo(form_.Handle(), SHCNE_FREESPACE); }),
              Title(SHCNE_FREESPACE) + test.lines);
  }
  CoTaskMemFree(desktop);
}

TEST_F(ShellNotifications, AnImageEntryShowsItsSignedIndex) {
  const struct {
    DWORD index;
    const wchar_t* shown;
  } cases[] = {{0, L"0"}, {7, L"7"}, {0xFFFFFFFF, L"-1"}, {0x80000000, L"-2147483648"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.index);
    DwordNotification notification(test.index, 0);
    EXPECT_EQ(
        EntriesAppendedBy([&] { notification.SendTo(form_.Handle(), SHCNE_UPDATEIMAGE); }),
        Title(SHCNE_UPDATEIMAGE) + L"Index of image in system imagelist: " + test.shown + L"\r\n");
  }
}

TEST_F(ShellNotifications, EntriesFollowEachOtherInTheOrderTheyCame) {
  const std::wstring first = MakeFolder(L"first");
  const std::wstring second = MakeFolder(L"second");
  const std::wstring appended = EntriesAppendedBy(
      [&] {
        SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW | SHCNF_FLUSH, first.c_str(), nullptr);
        SHChangeNotify(SHCNE_RMDIR, SHCNF_PATHW | SHCNF_FLUSH, second.c_str(), nullptr);
      },
      2);
  EXPECT_EQ(appended, Title(SHCNE_MKDIR) + ItemLines(L"01", L"first", first) + Title(SHCNE_RMDIR) +
                          ItemLines(L"01", L"second", second));
}

}  // namespace
}  // namespace wine_test
