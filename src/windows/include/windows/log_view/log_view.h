// The log view: a window of our own that draws only the lines in sight, over an
// append-only store (log_text_store.h), so an entry costs the same however long
// the log. It reads as the read-only EDIT control it replaces did: the message
// font and page colours, both scroll bars, the caret and Shift selection by
// keys and mouse, Ctrl+A, Ctrl+C and a context menu (复制, 全选), and the edit
// messages the program and assistive tools ask a text with (WM_GETTEXT,
// EM_GETSEL, EM_SETSEL, EM_SCROLLCARET, EM_LINEFROMCHAR, EM_POSFROMCHAR, ...).
// A screen reader gets a read-only text whose value is the whole log
// (log_view_accessible.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "windows/log_view/line_layouts.h"
#include "windows/log_view/log_selection.h"
#include "windows/log_view/log_text_store.h"
#include "windows/log_view/log_viewport.h"
#include "windows/win32.h"

namespace windows_backend {

class LogView {
 public:
  static constexpr wchar_t kClassName[] = L"ShellwatchLogView";

  LogView() = default;
  ~LogView();
  LogView(const LogView&) = delete;
  LogView& operator=(const LogView&) = delete;

  // Makes the view as a child of parent; false with GetLastError() set.
  bool Create(HWND parent, HINSTANCE instance, int id, const RECT& place);
  // The window is being destroyed with its parent; nothing more reaches it.
  void Detach();
  HWND Handle() const { return hwnd_; }

  // Replaces the whole text, the caret at its start.
  void SetText(std::wstring_view text);
  // Adds text at the end: a caret (an empty selection) at the end follows it
  // into view; any other selection and the scroll position stay.
  void Append(std::wstring_view tail);
  std::size_t Length() const { return store_.Size(); }
  // Puts the caret, an empty selection, at position and scrolls it into view.
  void SetCaret(std::size_t position);
  // The text, a piece at a time, until take says false.
  const LogTextStore& Text() const { return store_; }

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool OnTextMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  bool OnLineMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  bool OnInputMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT GetText(std::size_t capacity, wchar_t* buffer) const;
  void SetFont(HFONT font, bool redraw);
  void OnPaint();
  void PaintIfLongDue();
  void PaintLine(std::size_t line, const RECT& clip);

  // Selection and caret (log_view_input.cpp).
  void Select(std::size_t anchor, std::size_t caret);
  void MoveCaret(std::size_t position, bool extend);
  void ScrollCaretIntoView();
  // Where the caret is drawn, in the view's client area.
  POINT CaretPoint() const;
  void PlaceSystemCaret();
  void InvalidateLines(std::size_t from, std::size_t to);
  std::size_t Clamped(std::size_t position) const;
  int XOf(std::size_t position) const;
  // The place in the line nearest x (in the line's own pixels).
  std::size_t PositionInLine(std::size_t line, int x) const;
  std::size_t PositionAt(POINT point) const;
  bool OnKey(WPARAM key);
  std::size_t KeyTarget(WPARAM key, bool control) const;
  std::size_t VerticalTarget(long long lines) const;
  void OnMouse(UINT message, LPARAM lParam, WPARAM keys);
  void SelectWordAt(POINT point);
  void OnWheel(short delta);
  void CopySelection() const;
  void ShowContextMenu(LPARAM lParam);

  HWND hwnd_ = nullptr;
  HDC dc_ = nullptr;  // the class keeps a DC of its own, the font selected in it
  HFONT font_ = nullptr;
  LogTextStore store_;
  LogViewport viewport_;
  mutable LineLayouts layouts_;  // kept as the lines are read, by a paint or a caret move
  LogSelection selection_;
  int wantedX_ = -1;  // the column Up and Down keep, -1 until they move
  bool hasFocus_ = false;
  ULONGLONG paintedAt_ = 0;
};

}  // namespace windows_backend
