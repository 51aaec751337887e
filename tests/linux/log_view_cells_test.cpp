// Lines drawn from cells are Qt's own pixels, at the view's font and colours;
// a line that cells cannot draw exactly is left to Qt.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>
#include <string>

#include "linux/log_view/glyph_cells.h"
#include "linux/log_view/log_view.h"

namespace {

using linux_backend::GlyphCells;

// Width in logical pixels of every line image. LineImage and DrawLine both take this width, so
// text running past it is cut off the same way in both images.
constexpr int kLineWidth = 330;  // about the program's view

// Builds the cell style from a freshly made LogView's own font and palette, so the cells are
// tested with what the view draws. The cell width is the advance of '0', the line height is the
// font's line spacing, and the ascent is the baseline. ratio is the device pixel ratio under test.
GlyphCells::Style ViewStyle(qreal ratio) {
  const linux_backend::LogView view;
  const QFontMetrics metrics(view.font());
  return {view.font(),
          view.palette().color(QPalette::Text),
          view.palette().base().color(),
          metrics.horizontalAdvance(QLatin1Char('0')),
          metrics.lineSpacing(),
          metrics.ascent(),
          ratio,
          view.logicalDpiY()};
}

// Allocates the device-pixel buffer for one line. At ratio 2, a 330-wide line becomes 660 pixels
// wide and twice the line height tall.
QImage LineImage(const GlyphCells::Style& style) {
  QImage image(static_cast<int>(kLineWidth * style.pixelRatio),
               static_cast<int>(style.lineHeight * style.pixelRatio), QImage::Format_RGB32);
  // Converts the style's dots per inch to dots per metre, since an inch is 0.0254 m. For example,
  // 96 dpi rounds to 3780. This makes point-sized fonts come out at the same pixel size as on the
  // view.
  const int dotsPerMeter = static_cast<int>(std::lround(style.dpi / 0.0254));
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  // Lets QPainter work in logical coordinates, so the x and ascent given to drawText mean the same
  // at both ratios.
  image.setDevicePixelRatio(style.pixelRatio);
  return image;
}

// The reference image: the base colour is filled, then Qt's own drawText runs from x at baseline
// style.ascent. x may be negative, so the left part falls outside the image.
QImage DrawnByQt(const GlyphCells::Style& style, const std::string& text, int x) {
  QImage image = LineImage(style);
  image.fill(style.base);
  QPainter painter(&image);
  painter.setFont(style.font);
  painter.setPen(style.text);
  painter.drawText(x, style.ascent, QString::fromStdString(text));
  return image;
}

// kFromCells requires an image from DrawLine and kByQt requires nullptr. kEither accepts both, but
// any image it gets is still compared with Qt's.
enum class Drawn { kFromCells, kByQt, kEither };

struct Line {
  const char* what;
  std::string text;
  int x;  // where the text starts; negative when scrolled to the right
  Drawn drawn;
};

// Each test runs once per device pixel ratio listed in INSTANTIATE_TEST_SUITE_P, which are 1.0 and
// 2.0.
class Cells : public testing::TestWithParam<qreal> {};

TEST_P(Cells, DrawExactlyWhatQtDraws) {
  const GlyphCells::Style style = ViewStyle(GetParam());
  // One cell's width in logical pixels. An offset like -7 * column scrolls by whole cells, while
  // -2 * column - 1 lands one pixel inside a cell.
  const int column = style.cellWidth;
  const Line lines[] = {
      {"a title", "========================创建===================================", 3,
       Drawn::kFromCells},
      {"a name", "文件名称: 季度报告-2026-12 final.docx", 3, Drawn::kFromCells},
      {"a path past the right edge",
       "文件路径: /home/user/Documents/Projects/季度报告-2026-12 final.docx", 3, Drawn::kFromCells},
      {"a time, scrolled to the right", "操作时间: 2026-12-13 17:38:42", -7 * column,
       Drawn::kFromCells},
      {"half of a wide character at the left edge", "文件路径: 一二三", -11 * column,
       Drawn::kFromCells},
      {"all of it left of the view", "执行操作: 01", -40 * column, Drawn::kFromCells},
      {"an empty line", "", 3, Drawn::kFromCells},
      {"escaped names", "a\\nb invoice\\u202Etxt.exe \\xFF", 3, Drawn::kFromCells},
      {"every printable ASCII character",
       " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
       "abcdefghijklmnopqrstuvwxyz{|}~",
       -20 * column, Drawn::kFromCells},
      {"glyphs reaching into their neighbours, side by side", "wwwjjj|||WWW wj.jpg", 3,
       Drawn::kFromCells},
      {"glyphs reaching past the text's end", "jw", 3, Drawn::kFromCells},
      {"glyphs reaching in from out of sight", "wwwwwwjjjjjj", -2 * column - 1, Drawn::kFromCells},
      {"accents, Greek, Cyrillic, kana, hangul", "éñ ÅØ αβγ жэю かなカナ 한글 ，。：", 3,
       Drawn::kEither},
      {"a tab", "a\tb", 3, Drawn::kByQt},
      {"a combining accent", "e\xCC\x81", 3, Drawn::kByQt},
      {"right-to-left text", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc", 3, Drawn::kByQt},
      {"a bidi override",
       "abc\xE2\x80\xAE"
       "def",
       3, Drawn::kByQt},
      {"a zero-width joiner",
       "a\xE2\x80\x8D"
       "b",
       3, Drawn::kByQt},
      {"malformed UTF-8", "ab\xFF\xFE", 3, Drawn::kByQt},
      {"an emoji", "\xF0\x9F\x98\x80", 3, Drawn::kByQt},
  };
  // One GlyphCells serves all lines, so later lines may be drawn with cells made for earlier ones.
  GlyphCells cells;
  cells.SetStyle(style);
  for (const Line& line : lines) {
    SCOPED_TRACE(line.what);
    const QImage* image = cells.DrawLine(line.text, line.x, kLineWidth);
    // A null image means the cells declined the line and Qt must draw it. A returned image is
    // compared pixel for pixel with Qt's.
    const bool fromCells = image != nullptr;
    if (line.drawn == Drawn::kFromCells) {
      EXPECT_TRUE(fromCells);
    } else if (line.drawn == Drawn::kByQt) {
      EXPECT_FALSE(fromCells);
    }
    if (fromCells) {
      EXPECT_EQ(*image, DrawnByQt(style, line.text, line.x));
    }
  }
}

TEST_P(Cells, WhatWasDrawnOnceServesLaterLines) {
  // The second time round, the line is the one kept, or made again from the
  // cells made the first time when other lines have taken its place.
  const GlyphCells::Style style = ViewStyle(GetParam());
  GlyphCells cells;
  cells.SetStyle(style);
  const std::string text = "文件名称: 季度报告-2026-12 final.docx";
  const QImage* image = cells.DrawLine(text, 3, kLineWidth);
  ASSERT_NE(image, nullptr);
  // Copied so the later comparisons do not depend on what DrawLine does with an image it already
  // returned.
  const QImage first = image->copy();
  image = cells.DrawLine(text, 3, kLineWidth);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(*image, first);
  // Longer lines between them leave nothing behind.
  for (int i = 0; i < 20; ++i) {
    // Twenty longer, distinct lines drawn at another x; each must still come from cells.
    ASSERT_NE(cells.DrawLine(text + text + std::to_string(i), -5, kLineWidth), nullptr);
  }
  image = cells.DrawLine(text, 3, kLineWidth);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(*image, first);
  // New colours are new cells.
  GlyphCells::Style inverted = style;
  // With text and base swapped, no cell made in the old colours may be used, so the result is
  // compared with Qt drawing in the new colours.
  std::swap(inverted.text, inverted.base);
  cells.SetStyle(inverted);
  image = cells.DrawLine(text, 3, kLineWidth);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(*image, DrawnByQt(inverted, text, 3));
}

TEST_P(Cells, TextOfMoreCharactersThanTheyKeepIsStillDrawnFromCells) {
  // 3,000 different Han characters, twenty to a line: the cells start afresh
  // when they are all taken, and every line is still Qt's pixels.
  const GlyphCells::Style style = ViewStyle(GetParam());
  GlyphCells cells;
  cells.SetStyle(style);
  int fromCells = 0;
  int checked = 0;
  // Walks 3000 consecutive code points from U+4E00 in blocks of 20, giving 150 lines that share
  // only their prefix.
  for (char32_t first = 0x4E00; first < 0x4E00 + 3000; first += 20) {
    std::u32string han;
    for (char32_t c = first; c < first + 20; ++c) han += c;
    const std::string text =
        "文件名称: " +
        QString::fromUcs4(han.data(), static_cast<qsizetype>(han.size())).toStdString();
    const QImage* image = cells.DrawLine(text, 3, kLineWidth);
    if (image == nullptr) continue;
    ++fromCells;
    // Checks a sample to stay quick. A block starts a multiple of 20 from U+4E00, so this is true
    // only at offsets 0, 500, ..., 2500, plus the final block at offset 2980, for 7 lines in all.
    if (first % 500 == 0x4E00 % 500 || first + 20 >= 0x4E00 + 3000) {
      ++checked;
      EXPECT_EQ(*image, DrawnByQt(style, text, 3)) << std::hex << static_cast<unsigned>(first);
    }
  }
  // All 150 lines must come from cells even after the kept characters run out.
  EXPECT_EQ(fromCells, 150);
  EXPECT_GT(checked, 1);
}

INSTANTIATE_TEST_SUITE_P(PixelRatios, Cells, testing::Values(1.0, 2.0),
                         [](const testing::TestParamInfo<qreal>& info) {
                           // Names the instances ratio1 and ratio2 by truncating the ratio to an
                           // int.
                           return "ratio" + std::to_string(static_cast<int>(info.param));
                         });

}  // namespace
