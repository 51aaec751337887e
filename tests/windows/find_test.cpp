// Finding in the log view with the system's Find dialog: a table of finds sent
// as the dialog sends them (its registered message to the form's window, through
// the hook, with the request the program gave the dialog) and as other windows
// may send that message, and the dialog opened with Ctrl+F and used with the keys.
#include "harness.h"  // first: the Windows headers as the back end has them

#include <dlgs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "main_window/form1.h"
#include "windows/find_dialog.h"

namespace wine_test {
namespace {

constexpr wchar_t kWrappedAtEnd[] = L"已到末尾，从开头继续";
constexpr wchar_t kWrappedAtStart[] = L"已到开头，从末尾继续";
constexpr wchar_t kNotFound[] = L"未找到";

std::wstring Entry(const std::wstring& title, const std::wstring& name, const std::wstring& time) {
  return title + L"\r\n执行操作: 01\r\n文件名称: " + name + L"\r\n文件路径: C:\\Users\\ann\\" +
         name + L"\r\n操作时间: 2024/1/2 " + time + L"\r\n";
}

std::wstring Fillers(int count) {
  std::wstring text;
  for (int i = 0; i < count; ++i) {
    text += Entry(L"刷新文件的列表", L"notes-" + std::to_wstring(i) + L".txt", L"9:31:00");
  }
  return text;
}

// A log taller than the view, so that a match far away has to be scrolled to:
// a creation, fillers, an export's notice, a deletion, fillers, a rename.
const std::wstring kDeletion = Entry(L"删除", L"年度报告.docx", L"9:40:12");
const std::wstring kLog = Entry(L"创建", L"Résumé.txt", L"9:30:01") + Fillers(120) +
                          L"日志导出: C:\\shellwatch\\20240102.log\r\n" + kDeletion + Fillers(120) +
                          Entry(L"重命名", L"RÉSUMÉ.TXT", L"9:50:30");

std::size_t At(const std::wstring& anchor) {
  const std::size_t at = kLog.find(anchor);
  EXPECT_NE(at, std::wstring::npos) << Utf8(anchor);
  EXPECT_EQ(kLog.find(anchor, at + 1), std::wstring::npos) << "not unique: " << Utf8(anchor);
  return at;
}

struct Selection {
  std::size_t from = 0;
  std::size_t to = 0;
  bool operator==(const Selection&) const = default;
};

void PrintTo(const Selection& s, std::ostream* out) {
  *out << "[" << s.from << ", " << s.to << ")";
}

Selection SelectionOf(HWND view) {
  DWORD from = 0;
  DWORD to = 0;
  SendMessageW(view, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  return {from, to};
}

void Select(HWND view, Selection selection) {
  SendMessageW(view, EM_SETSEL, selection.from, static_cast<LPARAM>(selection.to));
}

// The character's top inside the view's client area.
bool InSight(HWND view, std::size_t at) {
  const LRESULT place = SendMessageW(view, EM_POSFROMCHAR, at, 0);
  const int y = static_cast<short>(HIWORD(place));
  RECT client{};
  GetClientRect(view, &client);
  return place != -1 && y >= 0 && y < client.bottom;
}

// user32's window services, counting the Find dialog's messages that the hook
// passes on to the window procedure it replaced, and keeping the last one's request.
class PassedOnFinds final : public ForwardingWindowServices {
 public:
  platform::LResult CallWindowProc(platform::ProcAddress p, platform::Hwnd h, platform::Message m,
                                   platform::WParam w, platform::LParam l) override {
    if (m == windows_backend::FindDialog::Message()) {
      ++finds;
      request = reinterpret_cast<FINDREPLACEW*>(static_cast<LPARAM>(l));
    }
    return ForwardingWindowServices::CallWindowProc(p, h, m, w, l);
  }

  int finds = 0;
  FINDREPLACEW* request = nullptr;
};

std::vector<std::wstring> NewBoxTexts(const MessageBoxWatcher& boxes, std::size_t before,
                                      HWND owner) {
  std::vector<std::wstring> texts;
  const auto shown = boxes.Boxes();
  for (std::size_t i = before; i < shown.size(); ++i) {
    texts.push_back(shown[i].text);
    EXPECT_EQ(shown[i].owner, owner) << Utf8(shown[i].text);
    EXPECT_EQ(shown[i].caption, Wide(form_texts::kProgramTitle));
  }
  return texts;
}

INPUT Key(WORD key, DWORD flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = flags;
  return input;
}

// Presses the keys together, in order, and lets them go in reverse.
void Press(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) inputs.push_back(Key(key, 0));
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
    inputs.push_back(Key(*key, KEYEVENTF_KEYUP));
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Opens the dialog with Ctrl+F, has it find once as its Find Next button does,
// and closes it: what it sent its owner is the request the program gave it.
FINDREPLACEW* TheDialogsRequest(RunningForm& form, const PassedOnFinds& passedOn,
                                Selection selected) {
  const HWND view = form.LogView();
  Select(view, selected);
  SetForegroundWindow(form.Handle());
  SetFocus(view);
  Press({VK_CONTROL, 'F'});
  if (!form.PumpUntil([&] { return form.Window().findDialog() != nullptr; })) return nullptr;
  const HWND dialog = form.Window().findDialog();
  SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  FINDREPLACEW* const request = passedOn.request;
  SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  if (!form.PumpUntil([&] { return form.Window().findDialog() == nullptr; })) return nullptr;
  return request;
}

enum class Sender { kDialog, kOtherWindow, kOtherProcess };

// Sends the form's window a find as `sender` would: the dialog fills in the
// request it was given; another window sends a request of its own; another
// process's pointer has nothing behind it here.
void SendFind(HWND form, Sender sender, FINDREPLACEW& given, std::wstring needle, DWORD flags) {
  FINDREPLACEW other{};
  void* nowhere = nullptr;
  LPARAM request = 0;
  switch (sender) {
    case Sender::kDialog:
      ASSERT_LT(needle.size(), given.wFindWhatLen);
      std::copy(needle.begin(), needle.end(), given.lpstrFindWhat);
      given.lpstrFindWhat[needle.size()] = L'\0';
      given.Flags = (given.Flags & ~(FR_DOWN | FR_MATCHCASE | FR_DIALOGTERM)) | FR_FINDNEXT | flags;
      request = reinterpret_cast<LPARAM>(&given);
      break;
    case Sender::kOtherWindow:
      other.lStructSize = sizeof other;
      other.hwndOwner = form;
      other.Flags = FR_FINDNEXT | flags;
      other.lpstrFindWhat = needle.data();
      other.wFindWhatLen = static_cast<WORD>(needle.size() + 1);
      request = reinterpret_cast<LPARAM>(&other);
      break;
    case Sender::kOtherProcess:
      // Reserved, never committed: reading it faults.
      nowhere = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
      ASSERT_NE(nowhere, nullptr);
      request = reinterpret_cast<LPARAM>(nowhere);
      break;
  }
  SendMessageW(form, windows_backend::FindDialog::Message(), 0, request);
  if (nowhere != nullptr) VirtualFree(nowhere, 0, MEM_RELEASE);
}

// The dialog's finds come with the request the program gave it; the registered
// message is anyone's to send, and one that comes with another lParam is not read.
TEST(Find, TheDialogsFindsSelectTheMatchInSightGoRoundTheEndsAndTellWhatHappened) {
  const std::size_t nameReport = At(L"年度报告.docx\r\n文件路径");
  const std::size_t pathReport = At(L"年度报告.docx\r\n操作时间");
  const std::size_t createdResume = At(L"Résumé.txt\r\n操作时间");
  const std::size_t renamedResume = At(L"RÉSUMÉ.TXT\r\n文件路径");
  const std::size_t lastResume = At(L"RÉSUMÉ.TXT\r\n操作时间");
  const std::size_t rename = At(L"重命名");
  const std::size_t notice = At(L"20240102.log\r\n删除");
  const std::size_t deletion = At(kDeletion);
  const Selection start{0, 0};
  const Selection end{kLog.size(), kLog.size()};

  struct Find {
    const char* what;
    Selection from;
    std::wstring needle;
    DWORD flags;
    std::optional<std::size_t> at;  // where the match starts; none when nothing is found
    std::vector<std::wstring> told;
    Sender sender = Sender::kDialog;
  };
  const std::wstring report = L"年度报告";
  const Find finds[] = {
      {"forward, Chinese, far below", start, report, FR_DOWN, nameReport, {}},
      {"forward past the selected match",
       {nameReport, nameReport + 4},
       report,
       FR_DOWN,
       pathReport,
       {}},
      {"backward from the match", {pathReport, pathReport + 4}, report, 0, nameReport, {}},
      {"case folded, é finds É", end, L"résumé.txt", 0, lastResume, {}},
      {"case folded, É finds é",
       {renamedResume, renamedResume},
       L"RÉSUMÉ.TXT",
       0,
       createdResume,
       {}},
      {"case matched", start, L"RÉSUMÉ.TXT", FR_DOWN | FR_MATCHCASE, renamedResume, {}},
      {"case matched, nothing",
       start,
       L"résumé.TXT",
       FR_DOWN | FR_MATCHCASE,
       std::nullopt,
       {kNotFound}},
      {"wrap at the end", {rename, rename + 3}, L"创建", FR_DOWN, 0, {kWrappedAtEnd}},
      {"wrap at the start", start, L"重命名", 0, rename, {kWrappedAtStart}},
      {"nothing anywhere",
       {deletion, deletion + 2},
       L"不存在的文件",
       FR_DOWN,
       std::nullopt,
       {kNotFound}},
      {"across the export's notice line", start, L"20240102.log\r\n删除\r\n", FR_DOWN, notice, {}},
      {"the whole entry", end, kDeletion, 0, deletion, {}},
      {"another window's request of its own",
       start,
       report,
       FR_DOWN,
       std::nullopt,
       {},
       Sender::kOtherWindow},
      {"another process's pointer, to nothing here",
       start,
       report,
       FR_DOWN,
       std::nullopt,
       {},
       Sender::kOtherProcess},
  };

  MessageBoxWatcher boxes;
  PassedOnFinds passedOn;
  windows_backend::Application::Options options;
  options.windowServices = &passedOn;
  RunningForm form(options);
  const HWND view = form.LogView();
  SetWindowTextW(view, kLog.c_str());
  FINDREPLACEW* const given = TheDialogsRequest(form, passedOn, {nameReport, nameReport + 4});
  ASSERT_NE(given, nullptr) << "the dialog sent no find";
  passedOn.finds = 0;
  for (const Find& find : finds) {
    SCOPED_TRACE(find.what);
    Select(view, find.from);
    const std::size_t boxesBefore = boxes.Boxes().size();
    SendFind(form.Handle(), find.sender, *given, find.needle, find.flags);

    const Selection selected = SelectionOf(view);
    if (find.at) {
      EXPECT_EQ(selected, (Selection{*find.at, *find.at + find.needle.size()}));
      EXPECT_TRUE(InSight(view, *find.at));
      EXPECT_TRUE(InSight(view, *find.at + find.needle.size() - 1));
    } else {
      EXPECT_EQ(selected, find.from) << "the selection stays";
    }
    EXPECT_EQ(NewBoxTexts(boxes, boxesBefore, form.Handle()), find.told);
  }
  EXPECT_EQ(passedOn.finds, static_cast<int>(std::size(finds)));
  EXPECT_EQ(WindowText(view), kLog) << "finding changes nothing of the text";
}

TEST(Find, CtrlFOpensTheDialogWithTheSelectionAndTheKeysFindWithAndWithoutIt) {
  MessageBoxWatcher boxes;
  RunningForm form;
  const HWND view = form.LogView();
  SetWindowTextW(view, kLog.c_str());
  const std::size_t nameReport = At(L"年度报告.docx\r\n文件路径");
  const std::size_t pathReport = At(L"年度报告.docx\r\n操作时间");
  const Selection atName{nameReport, nameReport + 4};
  const Selection atPath{pathReport, pathReport + 4};
  Select(view, atName);
  SetForegroundWindow(form.Handle());
  SetFocus(view);
  const auto selectionIs = [&](Selection s) {
    return form.PumpUntil([&] { return SelectionOf(view) == s; });
  };

  Press({VK_CONTROL, 'F'});
  ASSERT_TRUE(form.PumpUntil([&] { return form.Window().findDialog() != nullptr; }));
  const HWND dialog = form.Window().findDialog();
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), form.Handle());
  EXPECT_EQ(WindowText(GetDlgItem(dialog, edt1)), L"年度报告");
  ASSERT_TRUE(form.PumpUntil([&] { return GetForegroundWindow() == dialog; }));
  // Beside the window rather than over the log view's lines, the screen having room.
  RECT box{};
  RECT lines{};
  RECT overlap{};
  GetWindowRect(dialog, &box);
  GetWindowRect(view, &lines);
  EXPECT_FALSE(IntersectRect(&overlap, &box, &lines));

  // Enter is the dialog's Find Next; at the last match it goes round, saying so over the dialog.
  Press({VK_RETURN});
  EXPECT_TRUE(selectionIs(atPath));
  std::size_t before = boxes.Boxes().size();
  Press({VK_RETURN});
  EXPECT_TRUE(selectionIs(atName));
  EXPECT_TRUE(form.PumpUntil([&] { return boxes.Boxes().size() > before; }));
  EXPECT_EQ(NewBoxTexts(boxes, before, dialog), std::vector<std::wstring>{kWrappedAtEnd});

  // Entries go on arriving while the dialog is up, and take the caret to the end.
  SHChangeDWORDAsIDList record{};
  record.cb = offsetof(SHChangeDWORDAsIDList, cbZero);
  record.dwItem1 = 0x4;
  const std::uintptr_t items[2] = {reinterpret_cast<std::uintptr_t>(&record), 0};
  PostMessageW(form.Handle(), platform::kShellNotifyMessage, reinterpret_cast<WPARAM>(items),
               SHCNE_FREESPACE);
  ASSERT_TRUE(form.PumpUntil([&] { return WindowText(view).size() > kLog.size(); }));
  const std::size_t length = WindowText(view).size();
  EXPECT_EQ(SelectionOf(view), (Selection{length, length}));
  EXPECT_TRUE(IsWindowVisible(dialog));

  // Escape closes the dialog; F3 and Shift+F3 find the same text without it.
  Press({VK_ESCAPE});
  ASSERT_TRUE(form.PumpUntil([&] { return !IsWindow(dialog); }));
  EXPECT_EQ(form.Window().findDialog(), nullptr);
  SetForegroundWindow(form.Handle());
  SetFocus(view);
  before = boxes.Boxes().size();
  Press({VK_F3});
  EXPECT_TRUE(selectionIs(atName));
  EXPECT_TRUE(form.PumpUntil([&] { return boxes.Boxes().size() > before; }));
  EXPECT_EQ(NewBoxTexts(boxes, before, form.Handle()), std::vector<std::wstring>{kWrappedAtEnd});
  Press({VK_F3});
  EXPECT_TRUE(selectionIs(atPath));
  Press({VK_SHIFT, VK_F3});
  EXPECT_TRUE(selectionIs(atName));
  EXPECT_TRUE(InSight(view, nameReport));
  EXPECT_EQ(boxes.Boxes().size(), before + 1);

  // Closing the window with the dialog up takes the dialog with it, and nothing is told.
  Select(view, {0, 0});
  Press({VK_CONTROL, 'F'});
  ASSERT_TRUE(form.PumpUntil([&] { return form.Window().findDialog() != nullptr; }));
  const HWND reopened = form.Window().findDialog();
  EXPECT_EQ(WindowText(GetDlgItem(reopened, edt1)), L"年度报告") << "the last text found";
  const HWND hwnd = form.Handle();
  form.Close();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindow(reopened));
  EXPECT_EQ(boxes.Boxes().size(), before + 1);
}

}  // namespace
}  // namespace wine_test
