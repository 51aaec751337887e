// The form's window as the program starts it: caption, menu, icon, size and
// place, the log view, the hook and the registration; its layout on resize; the
// log view past the EDIT control's default limit; the end of the session and
// the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "event_log/event_titles.h"
#include "harness.h"
#include "main_window/form1.h"
#include "main_window/sub_class.h"
#include "shell_watch/shell_notify.h"

namespace wine_test {
namespace {

// The program is aware of the system DPI, so its window is laid out at that DPI.
int Pixels(int twips) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return MulDiv(twips, dpi, form_design::kTwipsPerInch);
}

std::wstring MenuText(HMENU menu, UINT position) {
  wchar_t text[64] = {};
  GetMenuStringW(menu, position, text, 64, MF_BYPOSITION);
  return text;
}

RECT ChildRectInParent(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void ExpectLogViewFillsClientArea(HWND form, HWND logView) {
  RECT client{};
  GetClientRect(form, &client);
  const RECT view = ChildRectInParent(logView);
  EXPECT_EQ(view.left, 0);
  EXPECT_EQ(view.top, 0);
  EXPECT_EQ(view.right, client.right);
  EXPECT_EQ(view.bottom, client.bottom);
}

TEST(FormWindow, StartsAsDesignedHookedAndWatching) {
  MessageBoxWatcher boxes;
  RunningForm form;
  const HWND hwnd = form.Handle();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(IsWindowVisible(hwnd));

  EXPECT_EQ(WindowText(hwnd), Wide(form_texts::kCaption));
  EXPECT_EQ(form.LogText(), Wide(form_texts::kBanner));

  HMENU bar = GetMenu(hwnd);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_EQ(MenuText(bar, 0), Wide(form_texts::kMenuSaveOutput));
  HMENU tosave = GetSubMenu(bar, 0);
  ASSERT_NE(tosave, nullptr);
  ASSERT_EQ(GetMenuItemCount(tosave), 1);
  EXPECT_EQ(MenuText(tosave, 0), Wide(form_texts::kMenuSave));
  EXPECT_EQ(GetMenuItemID(tosave, 0), form_design::kSaveCommand);

  // Client area as designed, at the window's DPI, with the outer corner on the
  // screen's; or, where the work area is too small for that (a small screen, a
  // large DPI), cut to the work area on that side, on the work area's corner.
  RECT client{};
  GetClientRect(hwnd, &client);
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  const bool cutWide = client.right != Pixels(form_design::kClientWidth);
  const bool cutHigh = client.bottom != Pixels(form_design::kClientHeight);
  if (!cutWide && !cutHigh) {
    EXPECT_EQ(outer.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(outer.bottom, GetSystemMetrics(SM_CYSCREEN));
  } else {
    EXPECT_EQ(outer.right, work.right);
    EXPECT_EQ(outer.bottom, work.bottom);
    EXPECT_EQ(outer.left == work.left, cutWide);
    EXPECT_EQ(outer.top == work.top, cutHigh);
    EXPECT_LT(client.right, Pixels(form_design::kClientWidth) + (cutWide ? 0 : 1));
    EXPECT_LT(client.bottom, Pixels(form_design::kClientHeight) + (cutHigh ? 0 : 1));
  }

  const HWND logView = form.LogView();
  const LONG style = GetWindowLongW(logView, GWL_STYLE);
  for (LONG bit : {ES_MULTILINE, ES_READONLY, WS_HSCROLL, WS_VSCROLL}) {
    EXPECT_EQ(style & bit, bit) << "style bit " << std::hex << bit;
  }
  EXPECT_GT(SendMessageW(logView, EM_GETLIMITTEXT, 0, 0), 30000);
  ExpectLogViewFillsClientArea(hwnd, logView);

  // The hook sits in front of the form's own procedure, which the property keeps.
  const auto ownProcedure = reinterpret_cast<LONG_PTR>(GetPropW(hwnd, L"OldWndProc"));
  EXPECT_NE(ownProcedure, 0);
  EXPECT_NE(GetWindowLongPtrW(hwnd, GWLP_WNDPROC), ownProcedure);
  EXPECT_NE(mShellNotify::ShellWatchHandle(), 0u);
  EXPECT_NE(mShellNotify::DesktopPidl(), 0u);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// The work area as the system gives it, set for a test and put back after it.
class WorkAreaSetTo {
 public:
  explicit WorkAreaSetTo(RECT area) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &saved_, 0);
    set_ = SystemParametersInfoW(SPI_SETWORKAREA, 0, &area, 0) != FALSE;
  }
  ~WorkAreaSetTo() {
    if (set_) SystemParametersInfoW(SPI_SETWORKAREA, 0, &saved_, 0);
  }
  bool Set() const { return set_; }

 private:
  RECT saved_{};
  bool set_ = false;
};

// Panels on every side leave a work area lower than the window: the window is
// cut to its height, keeps its designed width, and sits on its bottom-right
// corner with the caption and menu inside it; the log view fills what is left.
TEST(FormWindow, ThatDoesNotFitTheWorkAreaIsCutToItAndSitsOnItsCorner) {
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  const RECT area{40, 30, screenWidth - 20, std::min(screenHeight - 10, 30 + 480)};
  WorkAreaSetTo workArea(area);
  ASSERT_TRUE(workArea.Set());
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  ASSERT_EQ(work.top, area.top) << "the system keeps the work area it was given";
  ASSERT_EQ(work.bottom, area.bottom);

  RunningForm form;
  const HWND hwnd = form.Handle();
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  EXPECT_EQ(outer.top, work.top);
  EXPECT_EQ(outer.bottom, work.bottom);
  EXPECT_EQ(outer.right, work.right);
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, Pixels(form_design::kClientWidth));
  EXPECT_LT(client.bottom, Pixels(form_design::kClientHeight));
  EXPECT_GT(client.bottom, 0);
  ExpectLogViewFillsClientArea(hwnd, form.LogView());
}

// The log view is handed over in blocks of UTF-8 that join to its whole text:
// a block that ended between the halves of a surrogate pair would carry each
// half alone, as U+FFFD. Three units to a pattern, so block ends fall at every
// place in it.
TEST(FormWindow, TheViewIsHandedOverInBlocksThatNeverCutASurrogatePair) {
  RunningForm form;
  constexpr int kPatterns = 400000;  // 1.2 million UTF-16 units, more than one block
  std::wstring view;
  view.reserve(3 * kPatterns);
  for (int i = 0; i < kPatterns; ++i) view += L"x\U0001F600";
  SetWindowTextW(form.LogView(), view.c_str());

  std::string joined;
  int blocks = 0;
  form.Window().TextInBlocks([&](std::string_view block) {
    ++blocks;
    EXPECT_EQ(block.find("\xEF\xBF\xBD"), std::string_view::npos) << "block " << blocks;
    joined += block;
    return true;
  });
  EXPECT_GT(blocks, 1);
  EXPECT_TRUE(joined == Utf8(view)) << joined.size() << " bytes joined";
}

TEST(FormWindow, IconHoldsFourImagesOf32Bits) {
  // The group directory as stored in the module: a header of three 16-bit words,
  // then one 14-byte entry per image.
  HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
  ASSERT_NE(group, nullptr);
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, group)));
  ASSERT_NE(bytes, nullptr);
  const auto word = [&](std::size_t at) {
    return static_cast<int>(bytes[at] | bytes[at + 1] << 8);
  };
  EXPECT_EQ(word(2), 1);  // icons, not cursors
  ASSERT_EQ(word(4), 4);
  std::vector<int> sizes;
  for (std::size_t i = 0; i < 4; ++i) {
    const BYTE* entry = bytes + 6 + 14 * i;
    EXPECT_EQ(entry[0], entry[1]);
    sizes.push_back(entry[0]);
    EXPECT_EQ(entry[6] | entry[7] << 8, 32) << "bits of image " << i;
    const int id = entry[12] | entry[13] << 8;
    HRSRC image = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
    ASSERT_NE(image, nullptr) << "image " << id;
    const auto* header =
        static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(nullptr, image)));
    EXPECT_EQ(header->biWidth, entry[0]);
    EXPECT_EQ(header->biBitCount, 32);
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                               IMAGE_ICON, entry[0], entry[0], 0));
    EXPECT_NE(icon, nullptr) << "size " << int{entry[0]};
    if (icon != nullptr) DestroyIcon(icon);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48}));

  RunningForm form;
  EXPECT_NE(GetClassLongPtrW(form.Handle(), GCLP_HICON), 0);
  EXPECT_NE(GetClassLongPtrW(form.Handle(), GCLP_HICONSM), 0);
}

TEST(FormWindow, LogViewFillsTheClientAreaAfterEveryChangeOfSize) {
  RunningForm form;
  struct Change {
    const char* what;
    int width;
    int height;
  };
  const Change changes[] = {
      {"narrower", 200, 500}, {"wider than the screen", 1400, 300}, {"tiny", 120, 90}};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    SetWindowPos(form.Handle(), nullptr, 0, 0, change.width, change.height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ExpectLogViewFillsClientArea(form.Handle(), form.LogView());
  }
  ShowWindow(form.Handle(), SW_MAXIMIZE);
  ExpectLogViewFillsClientArea(form.Handle(), form.LogView());
  ShowWindow(form.Handle(), SW_MINIMIZE);
  ShowWindow(form.Handle(), SW_RESTORE);
  ExpectLogViewFillsClientArea(form.Handle(), form.LogView());
}

// Free-space records as the shell sends them: the drive mask follows the 16-bit size.
TEST(FormWindow, LogViewGrowsPastTheEditControlsDefaultLimitWithTheCaretAtTheEnd) {
  RunningForm form;
  SHChangeDWORDAsIDList record{};
  record.cb = offsetof(SHChangeDWORDAsIDList, cbZero);
  record.dwItem1 = 0x4;
  const std::uintptr_t items[2] = {reinterpret_cast<std::uintptr_t>(&record), 0};
  const std::size_t banner = form.LogText().size();
  // Well past the default 30,000 characters; a view stuck at a limit ends the loop.
  int entries = 0;
  for (; entries < 600; ++entries) {
    SendMessageW(form.Handle(), platform::kShellNotifyMessage, reinterpret_cast<WPARAM>(items),
                 SHCNE_FREESPACE);
  }
  const std::wstring text = form.LogText();
  EXPECT_GT(text.size(), 40000u);
  const std::wstring title = Wide(mShellNotify::EventTitle(SHCNE_FREESPACE));
  std::size_t found = 0;
  for (std::size_t at = text.find(title, banner); at != std::wstring::npos;
       at = text.find(title, at + 1)) {
    ++found;
  }
  EXPECT_EQ(found, static_cast<std::size_t>(entries));
  EXPECT_EQ(text.substr(text.size() - 2), L"\r\n");
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(form.LogView(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(end, text.size());
}

TEST(FormWindow, TheEndOfTheSessionReleasesTheWatchAndTheCloseAfterItStillDestroys) {
  MessageBoxWatcher boxes;
  RunningForm form;
  const HWND hwnd = form.Handle();
  ASSERT_NE(mShellNotify::ShellWatchHandle(), 0u);
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_NE(mShellNotify::ShellWatchHandle(), 0u) << "the question alone ends nothing";

  EXPECT_EQ(SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0u);
  EXPECT_EQ(GetPropW(hwnd, L"OldWndProc"), nullptr) << "the hook is off";
  EXPECT_TRUE(IsWindow(hwnd));

  form.Close();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(FormWindow, ClosingReleasesRegistrationAndHookWithoutABox) {
  MessageBoxWatcher boxes;
  RunningForm form;
  const HWND hwnd = form.Handle();
  ASSERT_NE(mShellNotify::ShellWatchHandle(), 0u);
  form.Close();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(form.Window().Handle(), nullptr);
  EXPECT_EQ(mShellNotify::ShellWatchHandle(), 0u);
  EXPECT_EQ(mShellNotify::DesktopPidl(), 0u);
  EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace wine_test
