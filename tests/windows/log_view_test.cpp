// The log view's gathered appends: the entries of a burst wait for the view's
// next paint, and whatever reads the view before it (the form, the export, the
// find, a key, a screen reader) finds them all in, with the caret at the end.
#include "windows/win32.h"  // first: it keeps Win32 macros off the seam

#include <gtest/gtest.h>
#include <oleacc.h>

#include <functional>
#include <string>

#include "event_log/event_titles.h"
#include "harness.h"
#include "shell_watch/shell_notify.h"

namespace wine_test {
namespace {

constexpr int kBurst = 40;

// What the control itself holds, asked past the view's own procedure, which
// would first put in what waits.
struct Held {
  std::wstring text;
  DWORD selectionStart = 0;
  DWORD selectionEnd = 0;
  LRESULT firstVisibleLine = 0;
};

Held HeldByControl(HWND view) {
  const auto control = reinterpret_cast<WNDPROC>(GetClassLongPtrW(view, GCLP_WNDPROC));
  Held held;
  const auto length = CallWindowProcW(control, view, WM_GETTEXTLENGTH, 0, 0);
  held.text.resize(static_cast<std::size_t>(length) + 1);
  held.text.resize(static_cast<std::size_t>(CallWindowProcW(
      control, view, WM_GETTEXT, held.text.size(), reinterpret_cast<LPARAM>(held.text.data()))));
  CallWindowProcW(control, view, EM_GETSEL, reinterpret_cast<WPARAM>(&held.selectionStart),
                  reinterpret_cast<LPARAM>(&held.selectionEnd));
  held.firstVisibleLine = CallWindowProcW(control, view, EM_GETFIRSTVISIBLELINE, 0, 0);
  return held;
}

std::size_t Count(const std::wstring& text, const std::wstring& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// A burst of free-space records, each an entry, sent as the shell sends them
// and handled at once, with no paint between them.
void SendBurst(HWND form, int entries) {
  SHChangeDWORDAsIDList record{};
  record.cb = offsetof(SHChangeDWORDAsIDList, cbZero);
  record.dwItem1 = 0x4;
  const std::uintptr_t items[2] = {reinterpret_cast<std::uintptr_t>(&record), 0};
  for (int i = 0; i < entries; ++i) {
    SendMessageW(form, platform::kShellNotifyMessage, reinterpret_cast<WPARAM>(items),
                 SHCNE_FREESPACE);
  }
}

struct Reader {
  const char* what;
  std::function<void(RunningForm&)> read;
};

TEST(LogView, ABurstIsWholeWithTheCaretAtTheEndWheneverTheViewIsRead) {
  const Reader readers[] = {
      {"its text (WM_GETTEXT)", [](RunningForm& form) { WindowText(form.LogView()); }},
      {"the form's text, as the export takes it",
       [](RunningForm& form) {
         form.Window().TextInBlocks([](std::string_view) { return true; });
       }},
      {"the selection (EM_GETSEL), as the find starts from it",
       [](RunningForm& form) { SendMessageW(form.LogView(), EM_GETSEL, 0, 0); }},
      {"a key (End)",
       [](RunningForm& form) { SendMessageW(form.LogView(), WM_KEYDOWN, VK_END, 0); }},
      {"a paint", [](RunningForm& form) { UpdateWindow(form.LogView()); }},
      {"a screen reader (WM_GETOBJECT)",
       [](RunningForm& form) {
         SendMessageW(form.LogView(), WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
       }},
  };
  const std::wstring title = Wide(mShellNotify::EventTitle(SHCNE_FREESPACE));
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.what);
    RunningForm form;
    SendBurst(form.Handle(), kBurst);
    reader.read(form);
    const Held held = HeldByControl(form.LogView());
    EXPECT_EQ(Count(held.text, title), std::size_t{kBurst});
    EXPECT_EQ(held.text.substr(held.text.size() - 2), L"\r\n");
    EXPECT_EQ(held.selectionStart, held.text.size());
    EXPECT_EQ(held.selectionEnd, held.text.size());
  }
}

// A selection made while entries wait is made in the whole text; text added
// without an entry (the export's notice) then leaves it and the scroll
// position alone, however much comes before the view paints.
TEST(LogView, AUsersSelectionMadeDuringABurstStaysThroughTheNoticesAfterIt) {
  RunningForm form;
  SendBurst(form.Handle(), kBurst);
  SendMessageW(form.LogView(), EM_SETSEL, 3, 9);
  SendMessageW(form.LogView(), EM_LINESCROLL, 0, -1000);
  const Held before = HeldByControl(form.LogView());
  ASSERT_EQ(Count(before.text, Wide(mShellNotify::EventTitle(SHCNE_FREESPACE))),
            std::size_t{kBurst});

  for (int i = 0; i < kBurst; ++i) form.Window().AppendText("日志导出: C:\\20240102.log\r\n");
  UpdateWindow(form.LogView());
  const Held after = HeldByControl(form.LogView());
  EXPECT_EQ(Count(after.text, L"日志导出: C:\\20240102.log\r\n"), std::size_t{kBurst});
  EXPECT_EQ(after.selectionStart, 3u);
  EXPECT_EQ(after.selectionEnd, 9u);
  EXPECT_EQ(after.firstVisibleLine, 0);
}

// What a screen reader reads of the view through MSAA, right after a burst:
// the control's own object, as for any EDIT (a read-only text, its value the
// whole log), as Wine's oleacc gives it.
TEST(LogView, AScreenReaderReadsTheWholeLogRightAfterABurst) {
  RunningForm form;
  SendBurst(form.Handle(), kBurst);
  IAccessible* accessible = nullptr;
  // IID_IAccessible as MinGW's import libraries define it is not IAccessible's.
  ASSERT_EQ(
      AccessibleObjectFromWindow(form.LogView(), static_cast<DWORD>(OBJID_CLIENT),
                                 __uuidof(IAccessible), reinterpret_cast<void**>(&accessible)),
      S_OK);
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role{};
  EXPECT_EQ(accessible->get_accRole(self, &role), S_OK);
  EXPECT_EQ(role.vt, VT_I4);
  EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
  VARIANT state{};
  EXPECT_EQ(accessible->get_accState(self, &state), S_OK);
  EXPECT_NE(state.lVal & STATE_SYSTEM_READONLY, 0);
  BSTR value = nullptr;
  EXPECT_EQ(accessible->get_accValue(self, &value), S_OK);
  const std::wstring read = value != nullptr ? std::wstring(value, SysStringLen(value)) : L"";
  SysFreeString(value);
  accessible->Release();
  EXPECT_EQ(Count(read, Wide(mShellNotify::EventTitle(SHCNE_FREESPACE))), std::size_t{kBurst});
  EXPECT_TRUE(read == WindowText(form.LogView())) << read.size() << " units read";
}

}  // namespace
}  // namespace wine_test
