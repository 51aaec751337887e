// One line of the log view laid out in the view's font through Uniscribe, with
// font fallback as the EDIT control had it (the entries' Chinese names in a
// Latin message font): its width, where a position is, which position is at a
// point, and the line drawn with part of it selected.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "windows/win32.h"

#include <usp10.h>

namespace windows_backend {

class LineLayout {
 public:
  // dc has the view's font selected and lives as long as the layout (the
  // view's own DC); an empty line has no analysis.
  LineLayout(HDC dc, std::wstring_view text);
  ~LineLayout();
  LineLayout(const LineLayout&) = delete;
  LineLayout& operator=(const LineLayout&) = delete;

  int Width() const;
  // The x of the position's leading edge, 0 at the line's start.
  int XOf(std::size_t position) const;
  // The position nearest x (rounded to the nearer edge).
  std::size_t PositionAt(int x) const;
  // Draws the line at (x, y), clipped to clip; [selectedFrom, selectedTo) in
  // the selection's colours.
  void Draw(int x, int y, const RECT& clip, std::size_t selectedFrom,
            std::size_t selectedTo) const;

 private:
  std::wstring text_;  // the analysis may point into its text
  SCRIPT_STRING_ANALYSIS analysis_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace windows_backend
