/*
 * Acts as a read-only, multi-line EDIT control over a LogTextStore. It answers the EDIT's text,
 * selection, line and position messages from the store, and paints only the lines in sight, each
 * laid out through the LineLayouts cache. Create registers the class, makes the window with this
 * object as its creation parameter and keeps the window's own DC. The window procedure then ties
 * the window to the object through GWLP_USERDATA. Append adds to the store, invalidates the
 * changed lines, lets the selection follow the end and paints at once when none has happened for
 * 250 ms.
 */
#include "windows/log_view/log_view.h"

#include <algorithm>
#include <climits>

#include "windows/log_view/log_view_accessible.h"

namespace windows_backend {
namespace {

bool RegisterViewClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW viewClass{};
  viewClass.cbSize = sizeof viewClass;
  // A DC of its own keeps the font selected, and the line layouts made with it valid.
  viewClass.style = CS_OWNDC | CS_DBLCLKS;
  viewClass.lpfnWndProc = procedure;
  viewClass.hInstance = instance;
  viewClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32513));  // IDC_IBEAM
  viewClass.lpszClassName = LogView::kClassName;
  // A second view in the same process finds the class already registered, and that counts as
  // success.
  return RegisterClassExW(&viewClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

LogView::~LogView() {
  if (hwnd_ != nullptr) {
    // Clearing the link first means the messages DestroyWindow sends find no object and go to
    // DefWindowProcW.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

bool LogView::Create(HWND parent, HINSTANCE instance, int id, const RECT& place) {
  if (!RegisterViewClass(instance, &LogView::Procedure)) return false;
  // The EDIT styles it stands for: a read-only multi-line text.
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP |
                      ES_MULTILINE | ES_READONLY | ES_NOHIDESEL;
  hwnd_ = CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"", style, place.left, place.top,
                          place.right - place.left, place.bottom - place.top, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
  if (hwnd_ == nullptr) return false;
  // With CS_OWNDC the DC belongs to the window, so it is kept for the window's life and the font
  // selected into it stays.
  dc_ = GetDC(hwnd_);
  viewport_.Attach(hwnd_);
  // The font is set only now, because SetFont does nothing to the DC while dc_ is null.
  SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), false);
  return true;
}

void LogView::Detach() {
  // The window is already being destroyed, so the object only forgets it.
  hwnd_ = nullptr;
  dc_ = nullptr;
  viewport_.Attach(nullptr);
}

LRESULT CALLBACK LogView::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<LogView*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Stored on the first message, so every later message can be routed to the object.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<LogView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd_ == nullptr) {
    // Before Create has the handle back, or after the view let go of it.
    if (self != nullptr && message == WM_NCCREATE) self->hwnd_ = hwnd;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (message == WM_NCDESTROY) {
    // WM_NCDESTROY is the window's last message; cutting the link and forgetting the handle keeps
    // the destructor from destroying it a second time.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->Detach();
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->OnMessage(message, wParam, lParam);
}

LRESULT LogView::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Text and line messages are tried first, then input; each returns as soon as it has handled the
  // message.
  if (OnTextMessage(message, wParam, lParam, result)) return result;
  if (OnInputMessage(message, wParam, lParam)) return 0;
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint fills every line's background itself
    case WM_SIZE:
      viewport_.Refit();
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
      viewport_.OnScrollBar(message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
      PlaceSystemCaret();
      return 0;
    case WM_GETOBJECT:
      // Compared as 32 bits, so OBJID_CLIENT matches whether the 64-bit lParam came sign-extended
      // or zero-extended.
      if (static_cast<LONG>(lParam) == static_cast<LONG>(OBJID_CLIENT)) {
        return LogViewAccessible::Answer(hwnd_, wParam);
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

// The messages a program asks an edit box's text and selection with.
bool LogView::OnTextMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_GETTEXTLENGTH:
      // The EDIT reports its length as an int, so a longer text is reported as INT_MAX.
      result = static_cast<LRESULT>(std::min<std::size_t>(store_.Size(), INT_MAX));
      return true;
    case WM_GETTEXT:
      result = GetText(wParam, reinterpret_cast<wchar_t*>(lParam));
      return true;
    case WM_SETTEXT:
      // A null text empties the view.
      SetText(lParam != 0 ? reinterpret_cast<const wchar_t*>(lParam) : L"");
      result = TRUE;
      return true;
    case WM_SETFONT:
      SetFont(reinterpret_cast<HFONT>(wParam), LOWORD(lParam) != 0);
      return true;
    case WM_GETFONT:
      result = reinterpret_cast<LRESULT>(font_);
      return true;
    case WM_COPY:
      CopySelection();
      return true;
    case EM_GETSEL: {
      const auto from = static_cast<DWORD>(selection_.From());
      const auto to = static_cast<DWORD>(selection_.To());
      if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = from;
      if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = to;
      // As with the EDIT, the packed result has two 16-bit words, so it is -1 when either end is
      // larger; the DWORD out-parameters still carry the full values.
      result = (from > 0xFFFF || to > 0xFFFF) ? -1 : MAKELRESULT(from, to);
      return true;
    }
    case EM_SETSEL:
      // As the EDIT control: a start of -1 drops the selection, an end of -1 is the end.
      if (static_cast<int>(wParam) == -1) {
        Select(selection_.Caret(), selection_.Caret());
      } else {
        // EM_SETSEL with 0 and -1 selects the whole text.
        Select(Clamped(static_cast<DWORD>(wParam)),
               static_cast<int>(lParam) < 0 ? store_.Size() : Clamped(static_cast<DWORD>(lParam)));
      }
      return true;
    case EM_SCROLLCARET:
      ScrollCaretIntoView();
      return true;
    default:
      return OnLineMessage(message, wParam, lParam, result);
  }
}

// The edit messages about lines and places, as the find and the tests ask them.
bool LogView::OnLineMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case EM_LINEFROMCHAR:
      // A negative wParam asks for the caret's line.
      result = static_cast<LRESULT>(store_.LineOf(static_cast<int>(wParam) < 0
                                                      ? selection_.Caret()
                                                      : static_cast<std::size_t>(wParam)));
      return true;
    case EM_LINEINDEX:
      // A negative wParam gives the start of the caret's line, and a line number past the last
      // gives -1.
      result = static_cast<int>(wParam) < 0 ? static_cast<LRESULT>(store_.LineStart(
                                                  store_.LineOf(selection_.Caret())))
               : static_cast<std::size_t>(wParam) < store_.LineCount()
                   ? static_cast<LRESULT>(store_.LineStart(wParam))
                   : -1;
      return true;
    case EM_GETLINECOUNT:
      result = static_cast<LRESULT>(store_.LineCount());
      return true;
    case EM_GETFIRSTVISIBLELINE:
      result = static_cast<LRESULT>(viewport_.TopLine());
      return true;
    case EM_LINESCROLL:
      // Sideways by characters, as the EDIT counts them: the font's average width.
      viewport_.ScrollTo(viewport_.TopLine(),
                         viewport_.Left() + static_cast<int>(wParam) * viewport_.CharWidth());
      // Sideways first, by wParam characters, then down or up by lParam lines.
      viewport_.ScrollLines(static_cast<long long>(static_cast<LONG>(lParam)));
      PlaceSystemCaret();
      result = TRUE;
      return true;
    case EM_POSFROMCHAR: {
      // A place past the end gives -1; the end itself still answers, just after the last
      // character.
      if (wParam > store_.Size()) { result = -1; return true; }
      const std::size_t line = store_.LineOf(wParam);
      const POINT point = viewport_.PointOf(line, XOf(wParam));
      result = MAKELRESULT(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
      return true;
    }
    case EM_GETRECT:
      if (lParam != 0) *reinterpret_cast<RECT*>(lParam) = viewport_.TextArea();
      return true;
    case EM_GETLIMITTEXT:
      result = INT_MAX;  // the view holds whatever memory allows
      return true;
    default:
      return false;
  }
}

LRESULT LogView::GetText(std::size_t capacity, wchar_t* buffer) const {
  if (buffer == nullptr || capacity == 0) return 0;
  std::size_t written = 0;
  // At most capacity − 1 units are copied, leaving room for the terminating null: a capacity of 10
  // over 50 units copies 9 and returns 9.
  store_.ForEachPiece(0, std::min(store_.Size(), capacity - 1), [&](std::wstring_view piece) {
    std::copy(piece.begin(), piece.end(), buffer + written);
    written += piece.size();
    return true;
  });
  buffer[written] = L'\0';
  return static_cast<LRESULT>(written);
}

void LogView::SetFont(HFONT font, bool redraw) {
  font_ = font;
  if (dc_ == nullptr) return;
  // A null font falls back to the system font.
  SelectObject(dc_, font != nullptr ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
  // Layouts made with the old font no longer measure right, so all go before the viewport measures
  // the new font.
  layouts_.Clear();
  viewport_.SetFont(dc_);
  if (redraw) InvalidateRect(hwnd_, nullptr, FALSE);
  PlaceSystemCaret();
}

void LogView::SetText(std::wstring_view text) {
  store_.Clear();
  // Layouts are kept by line number, so old ones would otherwise be reused for new lines of the
  // same length.
  layouts_.Clear();
  store_.Append(text);
  selection_.Set(0, 0);
  wantedX_ = -1;
  viewport_.SetLineCount(store_.LineCount());
  viewport_.ScrollTo(0, 0);
  if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
  PlaceSystemCaret();
}

void LogView::Append(std::wstring_view tail) {
  if (tail.empty()) return;
  const std::size_t oldEnd = store_.Size();
  // The old last line may grow with the appended text, so invalidation starts at it.
  const std::size_t lastLine = store_.LineCount() - 1;
  store_.Append(tail);
  viewport_.SetLineCount(store_.LineCount());
  InvalidateLines(lastLine, store_.LineCount());
  // The view scrolls to the caret only when the selection moved along with the new end.
  if (selection_.FollowAppend(oldEnd, store_.Size())) {
    wantedX_ = -1;
    ScrollCaretIntoView();
  }
  PaintIfLongDue();
}

void LogView::PaintIfLongDue() {
  // A burst's notifications come before any paint; the view still shows it as
  // it goes, painting the lines in sight when it has not for a while.
  constexpr ULONGLONG kLongestWithoutPaint = 250;  // ms
  const ULONGLONG now = GetTickCount64();
  if (hwnd_ == nullptr || now - paintedAt_ < kLongestWithoutPaint) return;
  // UpdateWindow paints the invalidated lines now rather than after the burst's messages are
  // drained.
  UpdateWindow(hwnd_);
}

void LogView::SetCaret(std::size_t position) {
  Select(Clamped(position), Clamped(position));
  ScrollCaretIntoView();
}

void LogView::OnPaint() {
  viewport_.SetBars();
  PAINTSTRUCT paint{};
  BeginPaint(hwnd_, &paint);
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int height = viewport_.LineHeight();
  // The first line painted is the one at the top of the update area, with a negative top held at
  // 0.
  const std::size_t first = viewport_.LineAt(std::max(0L, paint.rcPaint.top));
  for (std::size_t line = first; line < store_.LineCount(); ++line) {
    const POINT at = viewport_.PointOf(line, 0);
    // The loop stops at the first line below the update area, so only lines in sight are laid out.
    if (at.y >= paint.rcPaint.bottom) break;
    PaintLine(line, RECT{client.left, at.y, client.right, at.y + height});
  }
  // Below the last line, the page colour.
  const POINT below = viewport_.PointOf(store_.LineCount(), 0);
  if (below.y < paint.rcPaint.bottom) {
    RECT rest{client.left, std::max(below.y, paint.rcPaint.top), client.right,
              paint.rcPaint.bottom};
    FillRect(paint.hdc, &rest, GetSysColorBrush(COLOR_WINDOW));
  }
  EndPaint(hwnd_, &paint);
  // The time of this paint is what PaintIfLongDue measures from.
  paintedAt_ = GetTickCount64();
}

void LogView::PaintLine(std::size_t line, const RECT& row) {
  // With CS_OWNDC, BeginPaint hands back this same DC, so painting on dc_ uses the font selected
  // into it.
  FillRect(dc_, &row, GetSysColorBrush(COLOR_WINDOW));
  const std::wstring text = store_.Line(line);
  if (text.empty()) return;
  const LineLayout& layout = layouts_.Get(dc_, line, text);
  viewport_.NoteWidth(layout.Width());
  const std::size_t start = store_.LineStart(line);
  // The selection is cut to this line: a selection from 5 to 20 on a line that starts at 10 and
  // holds 6 units gives from 0 and to 6.
  const std::size_t from = std::clamp(selection_.From(), start, start + text.size()) - start;
  const std::size_t to = std::clamp(selection_.To(), start, start + text.size()) - start;
  const RECT area = viewport_.TextArea();
  // The clip keeps the text inside the text area sideways and inside this row up and down.
  const RECT clip{area.left, row.top, area.right, row.bottom};
  SetBkColor(dc_, GetSysColor(COLOR_WINDOW));
  SetTextColor(dc_, GetSysColor(COLOR_WINDOWTEXT));
  layout.Draw(viewport_.PointOf(line, 0).x, row.top, clip, from, to);
}

}  // namespace windows_backend
