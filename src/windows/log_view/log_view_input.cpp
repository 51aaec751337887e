// The log view's caret, selection, keys, mouse and clipboard.
#include <algorithm>
#include <string>

#include "windows/log_view/log_view.h"

namespace windows_backend {
namespace {

// Menu command ids; with TPM_RETURNCMD a dismissed menu returns 0, so both must be nonzero to be
// told apart from it.
constexpr UINT kCopyCommand = 1;
constexpr UINT kSelectAllCommand = 2;

// The high bit of GetKeyState: the key was down when the current message was posted.
bool Held(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// The selection as CRLF text, which it is already: the log's lines end in CRLF.
void PutOnClipboard(HWND owner, const std::wstring& text) {
  // While another window holds the clipboard the copy is dropped.
  if (OpenClipboard(owner) == FALSE) return;
  EmptyClipboard();
  // Room for the terminating null as well, which the copy includes: 5 characters take (5 + 1) * 2
  // = 12 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory != nullptr) {
    void* target = GlobalLock(memory);
    if (target != nullptr) {
      std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(target));
      GlobalUnlock(memory);
      // Once SetClipboardData succeeds the clipboard owns the memory, so it is kept; on any
      // failure it is freed below.
      if (SetClipboardData(CF_UNICODETEXT, memory) != nullptr) memory = nullptr;
    }
    if (memory != nullptr) GlobalFree(memory);
  }
  CloseClipboard();
}

}  // namespace

// The text's size is itself a valid position, the one after the last character, so positions
// beyond it are pulled back to it.
std::size_t LogView::Clamped(std::size_t position) const {
  return std::min(position, store_.Size());
}

// Pixel offset of a position within its line, from the line's cached layout; a line start, or no
// device context yet, is x 0 without laying out.
int LogView::XOf(std::size_t position) const {
  const std::size_t line = store_.LineOf(position);
  const std::size_t start = store_.LineStart(line);
  if (position == start || dc_ == nullptr) return 0;
  return layouts_.Get(dc_, line, store_.Line(line)).XOf(position - start);
}

// Nearest position in the line to x, from the line's layout; an empty line or no device context
// gives the line start.
std::size_t LogView::PositionInLine(std::size_t line, int x) const {
  const std::wstring text = store_.Line(line);
  const std::size_t start = store_.LineStart(line);
  if (text.empty() || dc_ == nullptr) return start;
  return start + layouts_.Get(dc_, line, text).PositionAt(x);
}

// The viewport picks the line, clamped into the text, and turns the client x into line
// coordinates.
std::size_t LogView::PositionAt(POINT point) const {
  return PositionInLine(viewport_.LineAt(point.y), viewport_.XInLine(point.x));
}

// Repaints only the rows from..to, clipped to the client area; to + 1 gives the bottom edge of the
// last row, and rows wholly outside the window leave an empty rectangle and invalidate nothing.
void LogView::InvalidateLines(std::size_t from, std::size_t to) {
  if (hwnd_ == nullptr) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  const POINT top = viewport_.PointOf(from, 0);
  const POINT bottom = viewport_.PointOf(to + 1, 0);
  RECT lines{client.left, std::max(client.top, top.y), client.right,
             std::min(client.bottom, bottom.y)};
  if (lines.top < lines.bottom) InvalidateRect(hwnd_, &lines, FALSE);
}

// Old lines are read before Set replaces them, and both ranges are repainted, so the highlight is
// erased where it was and drawn where it now is.
void LogView::Select(std::size_t anchor, std::size_t caret) {
  const std::size_t oldFrom = store_.LineOf(selection_.From());
  const std::size_t oldTo = store_.LineOf(selection_.To());
  selection_.Set(anchor, caret);
  InvalidateLines(oldFrom, oldTo);
  InvalidateLines(store_.LineOf(selection_.From()), store_.LineOf(selection_.To()));
  PlaceSystemCaret();
}

void LogView::MoveCaret(std::size_t position, bool extend) {
  // Without extend the anchor collapses onto the new position; with it the anchor stays, so the
  // selection grows or shrinks.
  Select(extend ? selection_.Anchor() : position, position);
  ScrollCaretIntoView();
}

void LogView::ScrollCaretIntoView() {
  const std::size_t caret = selection_.Caret();
  viewport_.Show(store_.LineOf(caret), XOf(caret));
  PlaceSystemCaret();
}

POINT LogView::CaretPoint() const {
  const std::size_t caret = selection_.Caret();
  return viewport_.PointOf(store_.LineOf(caret), XOf(caret));
}

void LogView::PlaceSystemCaret() {
  if (!hasFocus_ || hwnd_ == nullptr) return;
  const POINT at = CaretPoint();
  SetCaretPos(at.x, at.y);
}

std::size_t LogView::VerticalTarget(long long lines) const {
  const std::size_t caret = selection_.Caret();
  const long long last = static_cast<long long>(store_.LineCount()) - 1;
  const long long from = static_cast<long long>(store_.LineOf(caret));
  const auto line = static_cast<std::size_t>(std::clamp(from + lines, 0LL, last));
  return PositionInLine(line, wantedX_ >= 0 ? wantedX_ : XOf(caret));
}

std::size_t LogView::KeyTarget(WPARAM key, bool control) const {
  const std::size_t caret = selection_.Caret();
  const std::size_t line = store_.LineOf(caret);
  // One line less than a screenful, so one line stays in view across a page move, and never below
  // 1: 20 visible lines give a page of 19, and 1 visible line gives 1.
  const auto page = static_cast<long long>(std::max<std::size_t>(1, viewport_.VisibleLines() - 1));
  switch (key) {
    case VK_LEFT:
      // At a line start Left goes to the end of the previous line, skipping its line break; at
      // position 0 it stays.
      if (caret == store_.LineStart(line)) return line == 0 ? 0 : store_.LineEnd(line - 1);
      return caret - 1;
    case VK_RIGHT:
      // At or past the line end Right goes to the next line's start, or stays put on the last
      // line.
      if (caret >= store_.LineEnd(line)) {
        return line + 1 < store_.LineCount() ? store_.LineStart(line + 1) : caret;
      }
      return caret + 1;
    case VK_UP: return VerticalTarget(-1);
    case VK_DOWN: return VerticalTarget(1);
    case VK_PRIOR: return VerticalTarget(-page);
    case VK_NEXT: return VerticalTarget(page);
    // With Control, Home and End go to the start and end of the whole text.
    case VK_HOME: return control ? 0 : store_.LineStart(line);
    case VK_END: return control ? store_.Size() : store_.LineEnd(line);
    default: return caret;
  }
}

bool LogView::OnKey(WPARAM key) {
  const bool control = Held(VK_CONTROL);
  // Control+A selects all, Control+C and Control+Insert copy; they are handled before the movement
  // keys, so the caret does not move.
  if (control && (key == 'A' || key == 'C' || key == VK_INSERT)) {
    if (key == 'A') Select(0, store_.Size());
    if (key != 'A') CopySelection();
    return true;
  }
  const bool vertical = key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT;
  switch (key) {
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN:
    case VK_PRIOR: case VK_NEXT: case VK_HOME: case VK_END:
      break;
    default:
      return false;
  }
  // The column is remembered at the first of a run of vertical moves, so passing through short
  // lines does not lose it; any other key forgets it only after its target is computed.
  if (vertical && wantedX_ < 0) wantedX_ = XOf(selection_.Caret());
  const std::size_t target = KeyTarget(key, control);
  if (!vertical) wantedX_ = -1;
  MoveCaret(target, Held(VK_SHIFT));
  return true;
}

void LogView::OnMouse(UINT message, LPARAM lParam, WPARAM keys) {
  // The coordinates are signed 16-bit values; the short casts keep points left of or above the
  // client area negative.
  const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  if (message == WM_LBUTTONDOWN) {
    SetFocus(hwnd_);
    // Capture keeps mouse moves arriving while dragging outside the window, so the selection can
    // follow.
    SetCapture(hwnd_);
    wantedX_ = -1;
    MoveCaret(PositionAt(point), (keys & MK_SHIFT) != 0);
  } else if (message == WM_MOUSEMOVE && (keys & MK_LBUTTON) != 0 && GetCapture() == hwnd_) {
    MoveCaret(PositionAt(point), true);
  } else if (message == WM_LBUTTONUP && GetCapture() == hwnd_) {
    ReleaseCapture();
  } else if (message == WM_LBUTTONDBLCLK) {
    SelectWordAt(point);
  }
}

// A double click selects the word under it: the run of the line between spaces.
void LogView::SelectWordAt(POINT point) {
  const std::size_t at = PositionAt(point);
  const std::size_t line = store_.LineOf(at);
  const std::size_t start = store_.LineStart(line);
  const std::wstring text = store_.Line(line);
  const std::size_t offset = at - start;
  // The backward search starts at the character before the click. Example: in "ab cd" a click at
  // offset 3 finds the space at 2 and no space after, selecting 3 to 5, "cd"; a click at offset 2
  // selects 0 to 2, "ab".
  const std::size_t before =
      offset == 0 ? std::wstring::npos : text.find_last_of(L" \t", offset - 1);
  const std::size_t after = text.find_first_of(L" \t", offset);
  const std::size_t from = before == std::wstring::npos ? 0 : before + 1;
  const std::size_t to = after == std::wstring::npos ? text.size() : after;
  Select(start + from, start + to);
}

void LogView::OnWheel(short delta) {
  // 3 stays only when the system setting cannot be read.
  UINT lines = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  // A forward notch scrolls up: delta 120 with 3 lines gives -120 * 3 / 120 = -3; the integer
  // division truncates toward zero.
  viewport_.ScrollLines(-static_cast<long long>(delta) * static_cast<long long>(lines) / WHEEL_DELTA);
  PlaceSystemCaret();
}

void LogView::CopySelection() const {
  // An empty selection copies nothing; otherwise the store's text between From and To is copied.
  if (selection_.Empty() || hwnd_ == nullptr) return;
  PutOnClipboard(hwnd_, store_.Text(selection_.From(), selection_.To()));
}

void LogView::ShowContextMenu(LPARAM lParam) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  // Copy is greyed with no selection, select-all with an empty log.
  AppendMenuW(menu, MF_STRING | (selection_.Empty() ? MF_GRAYED : 0), kCopyCommand, L"复制(&C)");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | (store_.Size() == 0 ? MF_GRAYED : 0), kSelectAllCommand,
              L"全选(&A)");
  POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  if (lParam == -1) {  // from the keyboard: at the caret
    at = CaretPoint();
    ClientToScreen(hwnd_, &at);
  }
  // TPM_RETURNCMD makes the choice the return value instead of a posted command; 0 means dismissed
  // and matches neither command.
  const UINT command = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, hwnd_, nullptr));
  DestroyMenu(menu);
  if (command == kCopyCommand) CopySelection();
  if (command == kSelectAllCommand) Select(0, store_.Size());
}

// True for messages handled here, false to let the caller's default handling run; keys OnKey does
// not use also give false.
bool LogView::OnInputMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN: return OnKey(wParam);
    case WM_LBUTTONDOWN: case WM_MOUSEMOVE: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
      OnMouse(message, lParam, wParam);
      return true;
    case WM_MOUSEWHEEL: OnWheel(static_cast<short>(HIWORD(wParam))); return true;
    case WM_CONTEXTMENU: ShowContextMenu(lParam); return true;
    // The system caret exists only while focused: it is created at the line height and placed
    // before being shown, then destroyed on loss of focus; hasFocus_ keeps PlaceSystemCaret from
    // moving a caret that does not exist.
    case WM_SETFOCUS:
      hasFocus_ = true;
      CreateCaret(hwnd_, nullptr, 1, viewport_.LineHeight());
      PlaceSystemCaret();
      ShowCaret(hwnd_);
      return true;
    case WM_KILLFOCUS:
      hasFocus_ = false;
      DestroyCaret();
      return true;
    default: return false;
  }
}

}  // namespace windows_backend
