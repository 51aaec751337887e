// The layouts of the lines drawn last, so that a scroll or a new entry lays out
// only the lines that came into sight; Uniscribe's layout with font fallback
// is by far the largest cost of a paint. A line's layout is kept with its
// length: a last line that grew is laid out again.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "windows/log_view/line_layout.h"

namespace windows_backend {

class LineLayouts {
 public:
  // The line's layout in dc's font, made now unless kept for this text.
  const LineLayout& Get(HDC dc, std::size_t line, std::wstring_view text);
  // After the font or the whole text changed.
  void Clear() { kept_.clear(); }

 private:
  struct Kept {
    std::size_t length = 0;
    std::unique_ptr<LineLayout> layout;
  };
  std::unordered_map<std::size_t, Kept> kept_;
};

}  // namespace windows_backend
