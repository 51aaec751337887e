#include "gathered_edit.h"

#include <commctrl.h>

namespace bench {
namespace {

constexpr UINT_PTR kSubclassId = 1;
// During a long burst the control does not paint (the notifications come
// first); text that has waited this long goes in at the next append, so the
// view keeps showing the burst as it goes.
constexpr ULONGLONG kLongestWait = 250;  // ms

}  // namespace

GatheredEdit::~GatheredEdit() {
  if (edit_ != nullptr) RemoveWindowSubclass(edit_, &GatheredEdit::Procedure, kSubclassId);
}

bool GatheredEdit::Create(HWND parent, HINSTANCE instance, int id, const RECT& place) {
  // Read-only rather than disabled: the user can still select, copy and scroll.
  // Horizontal scrolling keeps long lines unwrapped.
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                      ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL;
  edit_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", style, place.left, place.top,
                          place.right - place.left, place.bottom - place.top, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  if (edit_ == nullptr) return false;
  if (SetWindowSubclass(edit_, &GatheredEdit::Procedure, kSubclassId,
                        reinterpret_cast<DWORD_PTR>(this)) == FALSE) {
    const DWORD error = GetLastError();
    ::DestroyWindow(edit_);
    edit_ = nullptr;
    SetLastError(error);
    return false;
  }
  // The default limit of 30,000 characters would silently stop the log.
  SendMessageW(edit_, EM_SETLIMITTEXT, 0, 0);
  return true;
}

void GatheredEdit::Detach() {
  edit_ = nullptr;
  waiting_.clear();
  caretToEnd_ = false;
}

LRESULT CALLBACK GatheredEdit::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                    DWORD_PTR self) {
  auto* view = reinterpret_cast<GatheredEdit*>(self);
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, &GatheredEdit::Procedure, kSubclassId);
    view->Detach();
  } else if (!view->flushing_) {
    view->Flush();
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

LRESULT GatheredEdit::SendToControl(UINT message, WPARAM wParam, LPARAM lParam) {
  const bool wasFlushing = flushing_;
  flushing_ = true;
  const LRESULT result = SendMessageW(edit_, message, wParam, lParam);
  flushing_ = wasFlushing;
  return result;
}

void GatheredEdit::SetText(std::wstring_view text) {
  if (edit_ == nullptr) return;
  waiting_.clear();
  caretToEnd_ = false;
  SendToControl(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(std::wstring(text).c_str()));
}

void GatheredEdit::Append(std::wstring_view tail) {
  if (edit_ == nullptr || tail.empty()) return;
  if (waiting_.empty()) {
    waitingSince_ = GetTickCount64();
    // The paint that shows the text puts it in.
    InvalidateRect(edit_, nullptr, FALSE);
  }
  waiting_.append(tail);
  if (FlushIsDue()) Flush();
}

bool GatheredEdit::FlushIsDue() const { return GetTickCount64() - waitingSince_ >= kLongestWait; }

std::size_t GatheredEdit::Length() {
  if (edit_ == nullptr) return 0;
  return static_cast<std::size_t>(SendToControl(WM_GETTEXTLENGTH)) + waiting_.size();
}

void GatheredEdit::SetCaret(std::size_t position) {
  if (edit_ == nullptr) return;
  if (!waiting_.empty() && position >= Length()) {
    caretToEnd_ = true;
    return;
  }
  Flush();
  const auto at = static_cast<WPARAM>(position);
  SendToControl(EM_SETSEL, at, static_cast<LPARAM>(at));
  SendToControl(EM_SCROLLCARET);
}

void GatheredEdit::Flush() {
  if (edit_ == nullptr || waiting_.empty() || flushing_) return;
  const std::wstring tail = std::move(waiting_);
  waiting_.clear();
  // Replacing an empty selection at the end appends in time proportional to the
  // tail, as far as the control allows.
  DWORD selectionStart = 0;
  DWORD selectionEnd = 0;
  SendToControl(EM_GETSEL, reinterpret_cast<WPARAM>(&selectionStart),
                reinterpret_cast<LPARAM>(&selectionEnd));
  const auto end = static_cast<DWORD>(SendToControl(WM_GETTEXTLENGTH));
  const bool followEnd = caretToEnd_ || (selectionStart == end && selectionEnd == end);
  caretToEnd_ = false;
  const LRESULT firstVisibleLine = SendToControl(EM_GETFIRSTVISIBLELINE);
  SendToControl(EM_SETSEL, end, end);
  SendToControl(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(tail.c_str()));
  if (followEnd) {
    SendToControl(EM_SCROLLCARET);
  } else {
    SendToControl(EM_SETSEL, selectionStart, selectionEnd);
    const LRESULT nowVisible = SendToControl(EM_GETFIRSTVISIBLELINE);
    SendToControl(EM_LINESCROLL, 0, firstVisibleLine - nowVisible);
  }
}

}  // namespace bench
