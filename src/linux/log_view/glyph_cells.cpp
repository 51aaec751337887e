#include "linux/log_view/glyph_cells.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "linux/text/stands_alone.h"
#include "linux/text/utf8.h"

namespace linux_backend {
namespace {

// Cells kept beyond the ASCII ones. When they are all taken, the next line
// starts the cells afresh: text of many thousand different characters (a long
// session of Chinese names) keeps being drawn from cells, and hostile names
// cannot make them grow without end.
constexpr std::size_t kMostCells = 1024;
constexpr std::size_t kTableSlots = 4096;  // a power of two, at most a quarter full

bool Whole(qreal value) { return std::abs(value - std::round(value)) < 1e-9; }

std::uint64_t KeyOf(char32_t before, char32_t c, char32_t after) {
  return (std::uint64_t{before} << 42) | (std::uint64_t{c} << 21) | after;
}

// Copies a cell's rows, `width` pixels each, inline: a call per row would cost
// more than the copy.
void CopyRows(uchar* target, qsizetype stride, const std::uint32_t* source, int sourceWidth,
              int width, int rows) {
  for (int y = 0; y < rows; ++y, source += sourceWidth, target += stride) {
    auto* to = reinterpret_cast<QRgb*>(target);
    const std::uint32_t* from = source;
    int n = width;
    for (; n >= 4; n -= 4, to += 4, from += 4) std::memcpy(to, from, 16);
    if (n >= 2) std::memcpy(to, from, 8), to += 2, from += 2, n -= 2;
    if (n == 1) *to = *from;
  }
}

// The same for whole cells of the usual widths, the width known to the compiler.
template <int kWidth>
void CopyWholeRows(uchar* target, qsizetype stride, const std::uint32_t* source, int rows) {
  for (int y = 0; y < rows; ++y, source += kWidth, target += stride) {
    std::memcpy(target, source, kWidth * 4);
  }
}

}  // namespace

bool GlyphCells::Style::operator==(const Style& other) const {
  return font == other.font && text == other.text && base == other.base &&
         cellWidth == other.cellWidth && lineHeight == other.lineHeight && ascent == other.ascent &&
         pixelRatio == other.pixelRatio && dpi == other.dpi;
}

GlyphCells::GlyphCells() : table_(kTableSlots) {}

void GlyphCells::SetStyle(const Style& style) {
  if (styled_ && style == style_) return;
  styled_ = true;
  style_ = style;
  raw_ = QRawFont::fromFont(style.font);
  cellPixels_ = static_cast<int>(std::lround(style.cellWidth * style.pixelRatio));
  rowPixels_ = static_cast<int>(std::lround(style.lineHeight * style.pixelRatio));
  ForgetCells();
  background_.clear();
  for (Line& kept : lines_) kept = Line{};
}

void GlyphCells::ForgetCells() {
  pixels_.clear();
  ascii_ = {};
  asciiKnown_ = {};
  std::fill(table_.begin(), table_.end(), std::pair<std::uint64_t, Cell>{});
  kept_ = 0;
}

bool GlyphCells::Usable() const {
  // Cells of whole device pixels only: a fractional column would put glyphs
  // between pixels, where Qt draws them differently.
  return raw_.isValid() && style_.cellWidth > 0 && style_.lineHeight > 0 &&
         Whole(style_.cellWidth * style_.pixelRatio) &&
         Whole(style_.lineHeight * style_.pixelRatio) && style_.base.alpha() == 255;
}

const GlyphCells::Cell* GlyphCells::Find(std::uint64_t key) {
  for (std::size_t slot = (key * 0x9E3779B97F4A7C15ULL) >> 52;; slot = (slot + 1) % kTableSlots) {
    const auto& [k, cell] = table_[slot];
    if (k == key) return &cell;
    if (k == 0) return nullptr;
  }
}

const GlyphCells::Cell* GlyphCells::Keep(std::uint64_t key, const Cell& cell) {
  if (kept_ >= kMostCells) {
    full_ = true;
    return nullptr;
  }
  std::size_t slot = (key * 0x9E3779B97F4A7C15ULL) >> 52;
  while (table_[slot].first != 0) slot = (slot + 1) % kTableSlots;
  table_[slot] = {key, cell};
  ++kept_;
  return &table_[slot].second;
}

const GlyphCells::Cell* GlyphCells::CellOf(char32_t c) {
  if (c < 128) {
    if (!asciiKnown_[c]) {
      ascii_[c] = Draw(0, c, 0);
      asciiKnown_[c] = true;
    }
    return ascii_[c].columns != 0 ? &ascii_[c] : nullptr;
  }
  const Cell* cell = Find(KeyOf(0, c, 0));
  if (cell == nullptr) cell = Keep(KeyOf(0, c, 0), Draw(0, c, 0));
  return cell != nullptr && cell->columns != 0 ? cell : nullptr;
}

const GlyphCells::Cell* GlyphCells::CellBetween(char32_t before, char32_t c, char32_t after) {
  if (before == 0 && after == 0) return CellOf(c);
  const std::uint64_t key = KeyOf(before, c, after);
  const Cell* cell = Find(key);
  if (cell == nullptr) cell = Keep(key, Draw(before, c, after));
  return cell != nullptr && cell->columns != 0 ? cell : nullptr;
}

GlyphCells::Cell GlyphCells::Draw(char32_t before, char32_t c, char32_t after) {
  if (!StandsAlone(c) || !raw_.supportsCharacter(c)) return {};
  // Drawn with the neighbours that reach into it, with room around, on an image
  // of the view's resolution.
  QString text;
  int beforeColumns = 0;
  if (before != 0) {
    text += QString::fromUcs4(&before, 1);
    beforeColumns = CellOf(before)->columns;
  }
  text += QString::fromUcs4(&c, 1);
  if (after != 0) text += QString::fromUcs4(&after, 1);
  const int padX = 3 * style_.cellWidth;
  const int padY = style_.lineHeight;
  const qreal ratio = style_.pixelRatio;
  QImage image(static_cast<int>(std::lround((6 * style_.cellWidth + 2 * padX) * ratio)),
               static_cast<int>(std::lround((style_.lineHeight + 2 * padY) * ratio)),
               QImage::Format_RGB32);
  const int dotsPerMeter = static_cast<int>(std::lround(style_.dpi / 0.0254));
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  image.setDevicePixelRatio(ratio);
  int columns = 0;
  if (before == 0 && after == 0) {
    const qreal advance =
        QFontMetricsF(style_.font, &image).horizontalAdvance(QString::fromUcs4(&c, 1));
    columns = static_cast<int>(std::lround(advance / style_.cellWidth));
    if (columns < 1 || columns > 2 || advance != columns * style_.cellWidth) return {};
  } else {
    columns = CellOf(c)->columns;
  }
  image.fill(style_.base);
  {
    QPainter painter(&image);
    painter.setFont(style_.font);
    painter.setPen(style_.text);
    painter.drawText(QPointF(padX - beforeColumns * style_.cellWidth, padY + style_.ascent), text);
  }
  const int left = static_cast<int>(std::lround(padX * ratio));
  const int top = static_cast<int>(std::lround(padY * ratio));
  const int width = columns * cellPixels_;
  Cell cell;
  if (before == 0 && after == 0) {
    // Rows above and below the line are clipped away, by the view too. A glyph
    // that reaches more than a column to either side is left to Qt.
    const QRgb background = style_.base.rgb();
    for (int y = top; y < top + rowPixels_; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        if (row[x] == background || (x >= left && x < left + width)) continue;
        if (x < left - cellPixels_ || x >= left + width + cellPixels_) return {};
        (x < left ? cell.reachesBack : cell.reachesOn) = true;
      }
    }
  }
  cell.offset = static_cast<std::uint32_t>(pixels_.size());
  cell.columns = static_cast<std::uint8_t>(columns);
  for (int y = top; y < top + rowPixels_; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    pixels_.insert(pixels_.end(), row + left, row + left + width);
  }
  return cell;
}

void GlyphCells::Copy(uchar* line, qsizetype stride, int lineWidth, const Cell& cell,
                      int at) const {
  const int width = cell.columns * cellPixels_;
  const int from = std::max(0, -at);
  const int to = std::min(width, lineWidth - at);
  if (from >= to) return;
  const std::uint32_t* source = pixels_.data() + cell.offset + from;
  uchar* target = line + static_cast<qsizetype>(at + from) * 4;
  if (from == 0 && to == width) {
    switch (width) {
      case 6:
        return CopyWholeRows<6>(target, stride, source, rowPixels_);
      case 8:
        return CopyWholeRows<8>(target, stride, source, rowPixels_);
      case 12:
        return CopyWholeRows<12>(target, stride, source, rowPixels_);
      case 16:
        return CopyWholeRows<16>(target, stride, source, rowPixels_);
      case 24:
        return CopyWholeRows<24>(target, stride, source, rowPixels_);
      default:
        break;
    }
  }
  CopyRows(target, stride, source, width, to - from, rowPixels_);
}

bool GlyphCells::Place(std::string_view text, int start, int width) {
  // The characters in sight and the one beside them on each side, whose glyphs
  // may reach in, found before a pixel is written.
  placed_.clear();
  full_ = false;
  Placed previous{0, nullptr, nullptr, 0};
  int at = start;
  std::size_t i = 0;
  whole_ = true;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text, i, c);
    if (length == 0) return false;
    i += length;
    const Cell* cell = CellOf(c);
    if (cell == nullptr) return false;
    const Placed here{c, cell, cell, at};
    at += cell->columns * cellPixels_;
    if (at + cellPixels_ <= 0) {  // out of sight, and so is what it reaches
      previous = here;
      continue;
    }
    if (placed_.empty() && previous.cell != nullptr) placed_.push_back(previous);
    placed_.push_back(here);
    if (here.at >= width) {
      whole_ = false;
      break;
    }
  }
  // What each cell in sight looks like with its neighbours reaching in, and the
  // background either side of the text where its ends reach.
  const auto reachesOn = [&](std::size_t k) { return k > 0 && placed_[k - 1].cell->reachesOn; };
  const auto reachesBack = [&](std::size_t k) {
    return k + 1 < placed_.size() && placed_[k + 1].cell->reachesBack;
  };
  for (std::size_t k = 0; k < placed_.size(); ++k) {
    Placed& p = placed_[k];
    p.drawn = p.cell;
    if (!reachesOn(k) && !reachesBack(k)) continue;
    p.drawn = CellBetween(reachesOn(k) ? placed_[k - 1].c : 0, p.c,
                          reachesBack(k) ? placed_[k + 1].c : 0);
    if (p.drawn == nullptr) return false;
  }
  leading_ = nullptr;
  trailing_ = nullptr;
  if (!placed_.empty() && placed_.front().at == start && placed_.front().cell->reachesBack) {
    leading_ = CellBetween(0, U' ', placed_.front().c);
    if (leading_ == nullptr) return false;
  }
  if (whole_ && !placed_.empty() && placed_.back().cell->reachesOn) {
    trailing_ = CellBetween(placed_.back().c, U' ', 0);
    if (trailing_ == nullptr) return false;
  }
  end_ = at;
  return true;
}

const QImage* GlyphCells::DrawLine(std::string_view text, int x, int lineWidth) {
  if (!Usable() || lineWidth <= 0) return nullptr;
  const int width = static_cast<int>(std::lround(lineWidth * style_.pixelRatio));
  for (Line& kept : lines_) {
    if (kept.image.width() == width && kept.x == x && kept.text == text) {
      kept.used = ++uses_;
      return &kept.image;
    }
  }
  // A line that finds the cells all taken starts them afresh, between lines:
  // a line holds pointers to its cells.
  const int start = static_cast<int>(std::lround(x * style_.pixelRatio));
  bool placed = Place(text, start, width);
  if (!placed && full_) {
    ForgetCells();
    placed = Place(text, start, width);
  }
  if (!placed) return nullptr;

  Line& line = *std::min_element(lines_.begin(), lines_.end(),
                                 [](const Line& a, const Line& b) { return a.used < b.used; });
  QImage& image = line.image;
  if (image.width() != width || image.height() != rowPixels_) {
    image = QImage(width, rowPixels_, QImage::Format_RGB32);
    image.setDevicePixelRatio(style_.pixelRatio);
    line.end = width;
  }
  if (background_.size() != static_cast<std::size_t>(width)) {
    background_.assign(static_cast<std::size_t>(width), style_.base.rgb());
  }
  const int textStart = placed_.empty() ? width : std::clamp(placed_.front().at, 0, width);
  const int textEnd = placed_.empty() ? width : std::clamp(whole_ ? end_ : width, textStart, width);
  // Past the text this image held last, it is background already.
  Fill(image, 0, textStart);
  Fill(image, textEnd, std::max(textEnd, line.end));
  line.end = textEnd;
  uchar* bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  for (const Placed& p : placed_) Copy(bits, stride, width, *p.drawn, p.at);
  if (leading_ != nullptr) Copy(bits, stride, width, *leading_, placed_.front().at - cellPixels_);
  if (trailing_ != nullptr) {
    Copy(bits, stride, width, *trailing_, end_);
    line.end = std::clamp(end_ + cellPixels_, line.end, width);
  }
  line.text.assign(text);
  line.x = x;
  line.used = ++uses_;
  return &image;
}

void GlyphCells::Fill(QImage& image, int from, int to) const {
  if (from >= to) return;
  uchar* bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  for (int y = 0; y < rowPixels_; ++y) {
    std::memcpy(bits + y * stride + static_cast<qsizetype>(from) * 4, background_.data(),
                static_cast<std::size_t>(to - from) * 4);
  }
}

}  // namespace linux_backend
