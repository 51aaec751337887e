#include "windows/find_dialog.h"

#include <algorithm>

#include <dlgs.h>

#include "main_window/form1.h"
#include "windows/text_search.h"
#include "windows/wide_text.h"

namespace windows_backend {
namespace {

constexpr wchar_t kWrappedAtEnd[] = L"已到末尾，从开头继续";
constexpr wchar_t kWrappedAtStart[] = L"已到开头，从末尾继续";
constexpr wchar_t kNotFound[] = L"未找到";

struct Selection {
  std::size_t from = 0;
  std::size_t to = 0;
};

Selection SelectionOf(HWND view) {
  DWORD from = 0;
  DWORD to = 0;
  SendMessageW(view, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  return {from, to};
}

// The system puts the dialog over its owner, here over the log view's top lines,
// where a match would be hidden; it goes beside the window when the screen has
// room for it there, at the window's top.
void PlaceBeside(HWND dialog, HWND owner) {
  RECT box{};
  RECT window{};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetWindowRect(dialog, &box) == FALSE || GetWindowRect(owner, &window) == FALSE ||
      GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor) == FALSE) {
    return;
  }
  const RECT& work = monitor.rcWork;
  const LONG width = box.right - box.left;
  const LONG height = box.bottom - box.top;
  LONG left = window.left - width;
  if (left < work.left) left = window.right;
  if (left + width > work.right) return;
  const LONG top = std::max(work.top, std::min(window.top, work.bottom - height));
  SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

UINT FindDialog::Message() {
  static const UINT message = RegisterWindowMessageW(FINDMSGSTRINGW);
  return message;
}

void FindDialog::Attach(HWND owner, HWND view) {
  owner_ = owner;
  view_ = view;
  if (owner == nullptr) dialog_ = nullptr;
}

void FindDialog::Open() {
  if (owner_ == nullptr || view_ == nullptr) return;
  const std::wstring selected = SelectedFirstLine();
  if (dialog_ != nullptr && IsWindow(dialog_)) {
    if (!selected.empty()) SetDlgItemTextW(dialog_, edt1, selected.c_str());
    SetActiveWindow(dialog_);
    SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog_, edt1)), TRUE);
    return;
  }
  const std::wstring& first = selected.empty() ? needle_ : selected;
  const std::size_t length = std::min(first.size(), findWhat_.size() - 1);
  std::copy_n(first.begin(), length, findWhat_.begin());
  findWhat_[length] = L'\0';
  request_ = {};
  request_.lStructSize = sizeof request_;
  request_.hwndOwner = owner_;
  // As the last find was set; no whole words, which the Linux build does not
  // offer either.
  request_.Flags = FR_HIDEWHOLEWORD | (matchCase_ ? FR_MATCHCASE : 0) | (down_ ? FR_DOWN : 0);
  request_.lpstrFindWhat = findWhat_.data();
  request_.wFindWhatLen = static_cast<WORD>(findWhat_.size());
  dialog_ = FindTextW(&request_);
  if (dialog_ != nullptr) PlaceBeside(dialog_, owner_);
}

void FindDialog::FindAgain(bool backward) {
  if (needle_.empty()) {
    Open();
    return;
  }
  Find(backward);
}

LRESULT FindDialog::OnMessage(LPARAM lParam) {
  // Another sender's lParam may point anywhere, even into another process.
  if (lParam != reinterpret_cast<LPARAM>(&request_)) return 0;
  const FINDREPLACEW& request = request_;
  if ((request.Flags & FR_DIALOGTERM) != 0) {
    dialog_ = nullptr;
    return 0;
  }
  if ((request.Flags & FR_FINDNEXT) == 0 || request.lpstrFindWhat == nullptr) return 0;
  needle_ = request.lpstrFindWhat;
  matchCase_ = (request.Flags & FR_MATCHCASE) != 0;
  down_ = (request.Flags & FR_DOWN) != 0;
  Find(!down_);
  return 0;
}

bool FindDialog::TakeKeys(MSG& message) {
  return dialog_ != nullptr && IsWindow(dialog_) && ::IsDialogMessageW(dialog_, &message) != FALSE;
}

void FindDialog::Close() {
  if (dialog_ != nullptr && IsWindow(dialog_)) DestroyWindow(dialog_);
  dialog_ = nullptr;
}

void FindDialog::Find(bool backward) {
  if (view_ == nullptr || needle_.empty()) return;
  const std::wstring text = WindowTextOf(view_);
  const Selection selection = SelectionOf(view_);
  const TextSearch search(needle_, matchCase_);
  // Forwards past the selection, so the match found last is not found again;
  // backwards from where it starts.
  const auto match =
      backward ? search.Previous(text, selection.from) : search.Next(text, selection.to);
  if (!match) {
    Tell(kNotFound);
    return;
  }
  SendMessageW(view_, EM_SETSEL, match->from, static_cast<LPARAM>(match->to));
  SendMessageW(view_, EM_SCROLLCARET, 0, 0);
  // The caret is at the match's end, which the control may have scrolled to the
  // top; a match over several lines is shown from its first.
  const LRESULT firstLine = SendMessageW(view_, EM_LINEFROMCHAR, match->from, 0);
  const LRESULT topLine = SendMessageW(view_, EM_GETFIRSTVISIBLELINE, 0, 0);
  if (firstLine < topLine) SendMessageW(view_, EM_LINESCROLL, 0, firstLine - topLine);
  if (match->wrapped) Tell(backward ? kWrappedAtStart : kWrappedAtEnd);
}

void FindDialog::Tell(const std::wstring& text) {
  // Over the dialog while it is up, as Notepad does; over the window otherwise.
  const bool dialogUp = dialog_ != nullptr && IsWindow(dialog_) && IsWindowVisible(dialog_);
  MessageBoxW(dialogUp ? dialog_ : owner_, text.c_str(), Widen(form_texts::kProgramTitle).c_str(),
              MB_OK | MB_ICONINFORMATION);
}

std::wstring FindDialog::SelectedFirstLine() const {
  const Selection selection = SelectionOf(view_);
  if (selection.to <= selection.from) return {};
  const std::wstring text = WindowTextOf(view_);
  if (selection.to > text.size()) return {};
  std::wstring_view selected(text.data() + selection.from, selection.to - selection.from);
  selected = selected.substr(0, selected.find_first_of(L"\r\n"));
  if (selected.size() >= findWhat_.size()) return {};
  return std::wstring(selected);
}

}  // namespace windows_backend
