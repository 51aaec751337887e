/*
 * Lays out one line of the log view with Uniscribe's ScriptString functions, and answers the
 * view's questions from that one analysis: the line's width, the x of a unit position, the
 * position under an x, and drawing with a selection. The analysis is made in the constructor
 * against the given DC and freed in the destructor. When the text is empty or the analysis fails
 * it stays null, so every query answers 0 or the start and drawing does nothing.
 */
#include "windows/log_view/line_layout.h"

#include <algorithm>

namespace windows_backend {

LineLayout::LineLayout(HDC dc, std::wstring_view text) : text_(text), length_(text.size()) {
  if (text_.empty()) return;
  // As the EDIT control analyses its lines: glyphs, with fallback and linked fonts.
  const DWORD flags = SSA_GLYPHS | SSA_FALLBACK | SSA_LINK;
  const int length = static_cast<int>(text_.size());
  // The glyph buffer holds one and a half glyphs a unit plus 16, so a 100-unit line asks for room
  // for 166 glyphs; -1 as the character set marks the text as Unicode.
  if (FAILED(ScriptStringAnalyse(dc, text_.data(), length, (3 * length) / 2 + 16, -1, flags, 0,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, &analysis_))) {
    analysis_ = nullptr;
  }
}

LineLayout::~LineLayout() {
  if (analysis_ != nullptr) ScriptStringFree(&analysis_);
}

int LineLayout::Width() const {
  if (analysis_ == nullptr) return 0;
  const SIZE* size = ScriptString_pSize(analysis_);
  return size != nullptr ? size->cx : 0;
}

int LineLayout::XOf(std::size_t position) const {
  if (analysis_ == nullptr || position == 0) return 0;
  // A position at or past the end answers the whole width without asking Uniscribe about a unit
  // that is not there.
  if (position >= length_) return Width();
  int x = 0;
  ScriptStringCPtoX(analysis_, static_cast<int>(position), FALSE, &x);
  return x;
}

std::size_t LineLayout::PositionAt(int x) const {
  if (analysis_ == nullptr || x <= 0) return 0;
  if (x >= Width()) return length_;
  int position = 0;
  int trailing = 0;
  if (FAILED(ScriptStringXtoCP(analysis_, x, &position, &trailing))) return 0;
  // Adding trailing moves to the nearer edge, so a click on a glyph's right half lands after it;
  // the sum is then held within 0 and the line's length.
  return std::min(length_, static_cast<std::size_t>(std::max(0, position + trailing)));
}

void LineLayout::Draw(int x, int y, const RECT& clip, std::size_t selectedFrom,
                      std::size_t selectedTo) const {
  if (analysis_ == nullptr) return;
  const bool selected = selectedFrom < selectedTo;
  // An empty selection passes 0 and 0, which highlights nothing.
  ScriptStringOut(analysis_, x, y, ETO_CLIPPED, &clip,
                  selected ? static_cast<int>(selectedFrom) : 0,
                  selected ? static_cast<int>(selectedTo) : 0, FALSE);
}

}  // namespace windows_backend
