// Which part of the log the view shows: the first line in sight and how far the
// lines are scrolled left, in the view's font, and the scroll bars that show it.
// Lines are all one height; the widest line drawn so far sets how far the view
// scrolls sideways, so no line is measured before it comes into sight.
#pragma once

#include <cstddef>

#include "windows/win32.h"

namespace windows_backend {

class LogViewport {
 public:
  void Attach(HWND view) { view_ = view; }
  // The view's font as selected in dc: the line height and the margins.
  void SetFont(HDC dc);
  void SetLineCount(std::size_t lines);

  int LineHeight() const { return lineHeight_; }
  int Margin() const { return margin_; }
  int CharWidth() const { return averageCharWidth_; }
  std::size_t TopLine() const { return top_; }
  int Left() const { return left_; }
  // Whole lines the client area holds (at least one).
  std::size_t VisibleLines() const;
  // The formatting rectangle: the client area less the margins.
  RECT TextArea() const;
  // The client point of the line's top at x within the line.
  POINT PointOf(std::size_t line, int x) const;
  // The line at the client y, the x within its text at client x.
  std::size_t LineAt(int y) const;
  int XInLine(int clientX) const { return clientX - margin_ + left_; }

  // A line drawn this wide: the view may now scroll further sideways.
  void NoteWidth(int width);
  void ScrollTo(std::size_t top, int left);
  void ScrollLines(long long lines);
  // Scrolls so the point (x within line) is in sight, the least that does.
  void Show(std::size_t line, int x);
  void OnScrollBar(int bar, WORD request);
  // After the client area changed size.
  void Refit();
  // Sets the scroll bars to what changed since they were last set; the view's
  // paint calls it first.
  void SetBars();

 private:
  std::size_t LastTop() const;
  int LastLeft() const;
  int TextWidth() const;
  void UpdateBars();

  HWND view_ = nullptr;
  int lineHeight_ = 16;
  int margin_ = 2;
  int averageCharWidth_ = 7;
  std::size_t lines_ = 1;
  std::size_t top_ = 0;
  int left_ = 0;
  int widest_ = 0;
  bool barsDue_ = false;
};

}  // namespace windows_backend
