// The owner-drawn log view as the program has it: whatever reads it during or
// after a burst of entries finds every entry in and the caret at the end; text
// added without an entry leaves a user's selection and scroll alone; a copy
// gives the selection as CRLF text; a screen reader reads the whole log.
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

// What the view holds, asked as any program asks an edit box.
struct Held {
  std::wstring text;
  DWORD selectionStart = 0;
  DWORD selectionEnd = 0;
  LRESULT firstVisibleLine = 0;
};

Held HeldBy(HWND view) {
  Held held;
  held.text = WindowText(view);
  SendMessageW(view, EM_GETSEL, reinterpret_cast<WPARAM>(&held.selectionStart),
               reinterpret_cast<LPARAM>(&held.selectionEnd));
  held.firstVisibleLine = SendMessageW(view, EM_GETFIRSTVISIBLELINE, 0, 0);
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
    // Read halfway through the burst and after it.
    for (int sent = kBurst / 2; sent <= kBurst; sent += kBurst / 2) {
      SendBurst(form.Handle(), kBurst / 2);
      reader.read(form);
      const Held held = HeldBy(form.LogView());
      EXPECT_EQ(Count(held.text, title), static_cast<std::size_t>(sent));
      EXPECT_EQ(held.text.substr(held.text.size() - 2), L"\r\n");
      EXPECT_EQ(held.selectionStart, held.text.size());
      EXPECT_EQ(held.selectionEnd, held.text.size());
    }
  }
}

// A user's selection made after a burst stays, with the scroll position, however
// much text comes without an entry (the export's notice) before the view paints.
TEST(LogView, AUsersSelectionMadeAfterABurstStaysThroughTheNoticesAfterIt) {
  RunningForm form;
  SendBurst(form.Handle(), kBurst);
  SendMessageW(form.LogView(), EM_SETSEL, 3, 9);
  SendMessageW(form.LogView(), EM_LINESCROLL, 0, -1000);
  const Held before = HeldBy(form.LogView());
  ASSERT_EQ(Count(before.text, Wide(mShellNotify::EventTitle(SHCNE_FREESPACE))),
            std::size_t{kBurst});

  for (int i = 0; i < kBurst; ++i) form.Window().AppendText("日志导出: C:\\20240102.log\r\n");
  UpdateWindow(form.LogView());
  const Held after = HeldBy(form.LogView());
  EXPECT_EQ(Count(after.text, L"日志导出: C:\\20240102.log\r\n"), std::size_t{kBurst});
  EXPECT_EQ(after.selectionStart, 3u);
  EXPECT_EQ(after.selectionEnd, 9u);
  EXPECT_EQ(after.firstVisibleLine, 0);
}

std::wstring ClipboardText(HWND owner) {
  std::wstring text;
  if (OpenClipboard(owner) == FALSE) return L"<the clipboard would not open>";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data)); units != nullptr) {
      text = units;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// A copy, by WM_COPY as by Ctrl+C, gives the selection as it reads, its line
// breaks CRLF, whichever way it was made.
TEST(LogView, ACopyGivesTheSelectionWithItsLineBreaks) {
  RunningForm form;
  form.Window().SetText("第一行 first\r\n第二行 second\r\n第三行 third");
  const struct {
    const char* name;
    std::function<void(HWND)> select;
    std::function<void(HWND)> copy;
    std::wstring copied;
  } cases[] = {
      {"part of a line, WM_COPY",
       [](HWND view) { SendMessageW(view, EM_SETSEL, 4, 9); },
       [](HWND view) { SendMessageW(view, WM_COPY, 0, 0); }, L"first"},
      {"across lines backwards, WM_COPY",
       [](HWND view) { SendMessageW(view, EM_SETSEL, 17, 4); },
       [](HWND view) { SendMessageW(view, WM_COPY, 0, 0); }, L"first\r\n第二行 se"},
      {"Shift+End from a line's start, Ctrl+C",
       [](HWND view) {
         SendMessageW(view, EM_SETSEL, 11, 11);
         BYTE keys[256] = {};
         GetKeyboardState(keys);
         keys[VK_SHIFT] = 0x80;
         SetKeyboardState(keys);
         SendMessageW(view, WM_KEYDOWN, VK_END, 0);
         keys[VK_SHIFT] = 0;
         SetKeyboardState(keys);
       },
       [](HWND view) {
         BYTE keys[256] = {};
         GetKeyboardState(keys);
         keys[VK_CONTROL] = 0x80;
         SetKeyboardState(keys);
         SendMessageW(view, WM_KEYDOWN, 'C', 0);
         keys[VK_CONTROL] = 0;
         SetKeyboardState(keys);
       },
       L"第二行 second"},
      {"everything (EM_SETSEL 0, -1), WM_COPY",
       [](HWND view) { SendMessageW(view, EM_SETSEL, 0, -1); },
       [](HWND view) { SendMessageW(view, WM_COPY, 0, 0); },
       L"第一行 first\r\n第二行 second\r\n第三行 third"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.select(form.LogView());
    c.copy(form.LogView());
    EXPECT_EQ(ClipboardText(form.Handle()), c.copied);
  }
}

// What a screen reader reads of the view through MSAA, right after a burst:
// a read-only text named 日志, its value the whole log, as Wine's oleacc
// carries it from the view's own object.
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
  BSTR name = nullptr;
  EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
  EXPECT_EQ(name != nullptr ? std::wstring(name, SysStringLen(name)) : L"", L"日志");
  SysFreeString(name);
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
