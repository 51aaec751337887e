/*
 * Tracks which lines and pixel columns of the log view are scrolled into sight and keeps the
 * window's scroll bars in step with them. Line height, character width and margin come from the
 * font, while the line count and the widest width seen bound how far it may scroll. Changes of
 * position go through ScrollTo, which clamps and repaints. UpdateBars only marks the bars due, so
 * SetBars must run, at paint or before a scroll-bar request is read, to push range, page and
 * position to the window.
 */
#include "windows/log_view/log_viewport.h"

#include <algorithm>

namespace windows_backend {

void LogViewport::SetFont(HDC dc) {
  TEXTMETRICW metrics{};
  if (GetTextMetricsW(dc, &metrics) == FALSE) return;
  // Clamped to 1 so that the divisions by line height never divide by zero.
  lineHeight_ = std::max<int>(1, metrics.tmHeight);
  averageCharWidth_ = std::max<int>(1, metrics.tmAveCharWidth);
  // As the EDIT control's margins from the font: a little room either side.
  margin_ = std::max(1, averageCharWidth_ / 3);
  // The widest width was measured in the old font, so it is forgotten and learnt again through
  // NoteWidth.
  widest_ = 0;
  UpdateBars();
}

void LogViewport::SetLineCount(std::size_t lines) {
  lines_ = std::max<std::size_t>(1, lines);
  top_ = std::min(top_, LastTop());
  UpdateBars();
}

std::size_t LogViewport::VisibleLines() const {
  RECT client{};
  GetClientRect(view_, &client);
  // Whole lines only and at least 1: a client 50 pixels high with 16-pixel lines holds 3.
  return static_cast<std::size_t>(std::max(1L, (client.bottom - client.top) / lineHeight_));
}

RECT LogViewport::TextArea() const {
  RECT client{};
  GetClientRect(view_, &client);
  return {client.left + margin_, client.top, std::max(client.left + margin_, client.right - margin_),
          client.bottom};
}

POINT LogViewport::PointOf(std::size_t line, int x) const {
  // Relative to the top line, so lines above it get a negative y.
  const long long row = static_cast<long long>(line) - static_cast<long long>(top_);
  return {margin_ + x - left_, static_cast<LONG>(row * lineHeight_)};
}

std::size_t LogViewport::LineAt(int y) const {
  // Rounds down for negative y too, so y -1 is the row above the top rather than row 0; the line
  // is then clamped into 0 to lines - 1.
  const long long row = y < 0 ? (y - lineHeight_ + 1) / lineHeight_ : y / lineHeight_;
  const long long line = static_cast<long long>(top_) + row;
  return static_cast<std::size_t>(std::clamp<long long>(line, 0, static_cast<long long>(lines_) - 1));
}

int LogViewport::TextWidth() const {
  const RECT area = TextArea();
  return area.right - area.left;
}

void LogViewport::NoteWidth(int width) {
  if (width <= widest_) return;
  widest_ = width;
  UpdateBars();
}

std::size_t LogViewport::LastTop() const {
  const std::size_t visible = VisibleLines();
  // Example: 100 lines with 30 visible let the top reach 70.
  return lines_ > visible ? lines_ - visible : 0;
}

int LogViewport::LastLeft() const {
  // A caret at the end of the widest line still has room to show.
  return std::max(0, widest_ + averageCharWidth_ - TextWidth());
}

void LogViewport::ScrollTo(std::size_t top, int left) {
  top = std::min(top, LastTop());
  // The upper bound is LastLeft or the current left, whichever is larger, so a shrinking text area
  // does not snap the view back.
  left = std::clamp(left, 0, std::max(left_, LastLeft()));
  if (top == top_ && left == left_) return;
  top_ = top;
  left_ = left;
  UpdateBars();
  InvalidateRect(view_, nullptr, FALSE);
}

void LogViewport::ScrollLines(long long lines) {
  const long long top = static_cast<long long>(top_) + lines;
  ScrollTo(static_cast<std::size_t>(std::max(0LL, top)), left_);
}

void LogViewport::Show(std::size_t line, int x) {
  std::size_t top = top_;
  const std::size_t visible = VisibleLines();
  // The smallest move that brings the line into sight; a line below the bottom becomes the last
  // visible row.
  if (line < top) top = line;
  if (line >= top + visible) top = line + 1 - visible;
  int left = left_;
  const int width = TextWidth();
  // Sideways as the EDIT control goes: a quarter of the width beyond the caret.
  if (x < left) left = std::max(0, x - width / 4);
  // Example: width 400, left 0 and x 500 give left 200, leaving the caret 300 pixels into the
  // area.
  if (x >= left + width) left = x - width + width / 4;
  // The caret's x counts toward the widest width, so the horizontal range reaches it.
  NoteWidth(x);
  ScrollTo(top, left);
}

void LogViewport::Refit() {
  // A taller window may fit more lines, so the top may need to come down.
  top_ = std::min(top_, LastTop());
  UpdateBars();
  InvalidateRect(view_, nullptr, FALSE);
}

void LogViewport::UpdateBars() {
  // Set at the next paint: a burst changes them with every entry, and each
  // setting redraws the bars at once.
  if (view_ != nullptr && !barsDue_) InvalidateRect(view_, nullptr, FALSE);
  barsDue_ = true;
}

void LogViewport::SetBars() {
  if (view_ == nullptr || !barsDue_) return;
  barsDue_ = false;
  SCROLLINFO vertical{};
  vertical.cbSize = sizeof vertical;
  vertical.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  // The range is the last line index and the page the visible count, so the thumb covers the
  // visible part; values beyond INT_MAX are capped.
  vertical.nMax = static_cast<int>(std::min<std::size_t>(lines_ - 1, INT_MAX));
  vertical.nPage = static_cast<UINT>(VisibleLines());
  vertical.nPos = static_cast<int>(std::min<std::size_t>(top_, INT_MAX));
  SetScrollInfo(view_, SB_VERT, &vertical, TRUE);
  SCROLLINFO horizontal = vertical;
  // The horizontal range adds one character width, as LastLeft does.
  horizontal.nMax = std::max(0, widest_ + averageCharWidth_ - 1);
  horizontal.nPage = static_cast<UINT>(std::max(1, TextWidth()));
  horizontal.nPos = left_;
  SetScrollInfo(view_, SB_HORZ, &horizontal, TRUE);
}

void LogViewport::OnScrollBar(int bar, WORD request) {
  // The bars are pushed first so that GetScrollInfo reads current values.
  SetBars();
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  GetScrollInfo(view_, bar, &info);
  const int page = static_cast<int>(info.nPage);
  const int step = bar == SB_VERT ? 1 : averageCharWidth_;
  int position = info.nPos;
  switch (request) {
    case SB_LINEUP: position -= step; break;
    case SB_LINEDOWN: position += step; break;
    // A vertical page keeps one line of overlap, as the keyboard's page moves do.
    case SB_PAGEUP: position -= std::max(1, page - (bar == SB_VERT ? 1 : 0)); break;
    case SB_PAGEDOWN: position += std::max(1, page - (bar == SB_VERT ? 1 : 0)); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: position = info.nTrackPos; break;
    case SB_TOP: position = 0; break;
    case SB_BOTTOM: position = info.nMax; break;
    default: return;
  }
  // Only the low end is clamped here; ScrollTo clamps the high end.
  position = std::max(0, position);
  if (bar == SB_VERT) {
    ScrollTo(static_cast<std::size_t>(position), left_);
  } else {
    ScrollTo(top_, position);
  }
}

}  // namespace windows_backend
