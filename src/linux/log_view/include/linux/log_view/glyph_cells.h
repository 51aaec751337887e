// Lines of a monospaced text drawn from cells, the way terminal emulators draw:
// each character is drawn once by Qt and its pixels are copied wherever a line holds
// it again, a few thousand instructions per line against Qt's few hundred thousand.
// A line is drawn from cells only where that gives exactly Qt's pixels; any other
// line is left to Qt. Which lines, and wide glyphs: docs/design-notes.md, "glyph_cells.h".
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRawFont>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linux_backend {

class GlyphCells {
 public:
  // How lines look. Cells are drawn again when any of it changes.
  struct Style {
    QFont font;
    QColor text;
    QColor base;
    int cellWidth = 1;   // one column, in logical pixels
    int lineHeight = 1;  // in logical pixels
    int ascent = 0;      // the baseline's distance from a line's top
    qreal pixelRatio = 1;
    int dpi = 96;  // the view's logical resolution, which point sizes are sized for
    bool operator==(const Style& other) const;
  };

  GlyphCells();
  void SetStyle(const Style& style);

  // Draws `text` (UTF-8) as one line `width` logical pixels wide, the text
  // starting at logical x `x` (negative when scrolled to the right), the rest
  // background: an image of the style's pixel ratio, valid until the next call.
  // Null when the text holds a character that cells do not draw exactly as Qt
  // does.
  const QImage* DrawLine(std::string_view text, int x, int width);

 private:
  // A character's cell, or a cell drawn with a neighbour reaching into it: where
  // its pixels start in pixels_, its width in columns (0: left to Qt), and
  // whether its glyph reaches into the cell before or after it.
  struct Cell {
    std::uint32_t offset = 0;
    std::uint8_t columns = 0;
    bool reachesBack = false;
    bool reachesOn = false;
  };
  // A character in or beside the view in the line being drawn.
  struct Placed {
    char32_t c;
    const Cell* cell;   // its own
    const Cell* drawn;  // with what its neighbours reach into it
    int at;             // device x of its first column
  };

  bool Usable() const;
  void ForgetCells();
  // Finds the cells of the characters in sight (placed_) and of what reaches
  // past the text's ends; false when some character has none.
  bool Place(std::string_view text, int start, int width);
  const Cell* CellOf(char32_t c);
  // The cell of `c` drawn after `before` and before `after` (0: nothing reaches in).
  const Cell* CellBetween(char32_t before, char32_t c, char32_t after);
  const Cell* Find(std::uint64_t key);
  const Cell* Keep(std::uint64_t key, const Cell& cell);
  Cell Draw(char32_t before, char32_t c, char32_t after);
  void Copy(uchar* line, qsizetype stride, int lineWidth, const Cell& cell, int at) const;
  void Fill(QImage& image, int from, int to) const;  // background, every row

  Style style_;
  bool styled_ = false;
  QRawFont raw_;
  int cellPixels_ = 0;  // a column's width in device pixels
  int rowPixels_ = 0;   // a line's height in device pixels
  std::vector<std::uint32_t> pixels_;
  std::array<Cell, 128> ascii_{};
  std::array<bool, 128> asciiKnown_{};
  // Every other cell by its key (before, character, after), open addressing.
  std::vector<std::pair<std::uint64_t, Cell>> table_;
  std::size_t kept_ = 0;
  std::vector<Placed> placed_;
  bool whole_ = true;               // the text ends in sight
  int end_ = 0;                     // device x where the text ends
  const Cell* leading_ = nullptr;   // the margin a first glyph reaches into
  const Cell* trailing_ = nullptr;  // the background a last glyph reaches into
  bool full_ = false;               // a cell was refused for want of room
  std::vector<QRgb> background_;    // a row of background, copied where no text is
  // The last lines drawn, kept: a log repeats its titles and time lines, and a
  // line met again is only copied to the screen.
  struct Line {
    std::string text;
    int x = 0;
    QImage image;
    int end = 0;  // past it, the image holds only background
    std::uint64_t used = 0;
  };
  std::array<Line, 8> lines_;
  std::uint64_t uses_ = 0;
};

}  // namespace linux_backend
