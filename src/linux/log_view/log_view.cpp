#include "linux/log_view/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "linux/log_view/log_view_accessible.h"
#include "linux/text/utf8.h"

namespace linux_backend {
namespace {

constexpr int kMargin = 3;


QFont LogFont() {
  // A monospaced face whose CJK glyphs are two columns wide keeps the titles'
  // runs of "=" lined up, as they were drawn for. (Qt does not count it as fixed
  // pitch, its columns being of two widths.) Its Latin glyphs are half an em
  // wide: an even pixel size keeps every column a whole number of pixels, which
  // lets lines be drawn from cells.
  const QString family = QStringLiteral("Noto Sans Mono CJK SC");
  QFont font(family);
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(9);
  const QFontInfo info(font);
  if (info.family() != family) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
  } else if (info.pixelSize() % 2 != 0) {
    font.setPixelSize(info.pixelSize() + 1);
  }
  return font;
}

// UTF-16 units of a line's first bytes, read as QString::fromUtf8 reads them.
qsizetype UnitsOf(std::string_view line, std::size_t bytes) {
  qsizetype units = 0;
  for (std::size_t i = 0; i < bytes && i < line.size();) {
    char32_t c = 0;
    const std::size_t n = DecodeUtf8(line, i, c);
    i += n == 0 ? 1 : n;
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

// The bytes of a line's first UTF-16 units.
std::size_t BytesOf(std::string_view line, qsizetype units) {
  std::size_t i = 0;
  for (qsizetype u = 0; u < units && i < line.size();) {
    char32_t c = 0;
    const std::size_t n = DecodeUtf8(line, i, c);
    i += n == 0 ? 1 : n;
    u += c > 0xFFFF ? 2 : 1;
  }
  return i;
}

// The primary selection. Its text is read from the store only when a program
// pastes it, so selecting a whole long log costs nothing until then; the store
// only grows, so the range keeps its text.
class StoredSelection final : public QMimeData {
 public:
  StoredSelection(const LogView& view, std::uint64_t from, std::uint64_t to)
      : view_(&view), from_(from), to_(to) {}

  QStringList formats() const override { return {QStringLiteral("text/plain")}; }
  bool hasFormat(const QString& mimeType) const override {
    return mimeType == QLatin1String("text/plain") ||
           mimeType == QLatin1String("text/plain;charset=utf-8");
  }

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
    if (view_ == nullptr || !hasFormat(mimeType)) return {};
    const std::string bytes = view_->Store().Slice(from_, to_);
    if (type.id() == QMetaType::QByteArray) {
      return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }

 private:
  QPointer<const LogView> view_;
  std::uint64_t from_;
  std::uint64_t to_;
};

}  // namespace

// A scroll bar that repaints only when what it shows changes: where its thumb is
// and how long, and whether it is at an end. While a long log grows, many frames
// pass before its thumb moves a pixel.
class LogView::ScrollBar final : public QScrollBar {
 public:
  explicit ScrollBar(Qt::Orientation orientation) : QScrollBar(orientation) {}

  // All at once and quietly: the view knows where it is, and with the bars always
  // on, the scroll area's relayout on a range change would only repaint them. No
  // repaint for the state between two of the settings either.
  void Show(int maximum, int page, int single, int value) {
    // Most frames change one bar only: the other is left alone, unasked.
    if (minimum() == 0 && maximum == this->maximum() && page == pageStep() &&
        single == singleStep() && value == this->value()) {
      return;
    }
    const QSignalBlocker quiet(this);
    setting_ = true;
    setPageStep(page);
    setSingleStep(single);
    setRange(0, maximum);
    setValue(value);
    setting_ = false;
    const Look now = Current();
    if (now != shown_) {
      shown_ = now;
      update();
    }
  }

 protected:
  void sliderChange(SliderChange change) override {
    if (setting_) return;
    const Look now = Current();
    if (change == SliderOrientationChange || isSliderDown() || now != shown_) {
      shown_ = now;
      QScrollBar::sliderChange(change);
    }
  }

 private:
  struct Look {
    QRect thumb;
    bool atMinimum = false;
    bool atMaximum = false;
    bool operator==(const Look&) const = default;
  };

  Look Current() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        value() == minimum(), value() == maximum()};
  }

  Look shown_;
  bool setting_ = false;
};

LogView::LogView(QWidget* parent)
    : QAbstractScrollArea(parent),
      vertical_(new ScrollBar(Qt::Vertical)),
      horizontal_(new ScrollBar(Qt::Horizontal)) {
  setVerticalScrollBar(vertical_);
  setHorizontalScrollBar(horizontal_);
  setFont(LogFont());
  const QFontMetrics metrics(font());
  lineHeight_ = std::max(1, metrics.lineSpacing());
  charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
  ascent_ = metrics.ascent();
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  // paintEvent fills all it paints.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  frame_.setSingleShot(true);
  connect(&frame_, &QTimer::timeout, this, [this] { Frame(); });
  SyncScrollBars();
  // After the factory: naming the view makes Qt build (and keep) its interface.
  InstallLogViewAccessibility();
  setAccessibleName(QStringLiteral("日志"));
}

void LogView::SetText(std::string_view text) {
  AccessibleTextReplacing(*this);
  store_.Clear();
  store_.Append(text);
  AccessibleTextAppended(*this, 0);
  anchor_ = cursor_ = 0;
  preferredX_ = -1;
  topLine_ = left_ = 0;
  repaintAll_ = true;
  ScheduleFrame();
}

void LogView::AppendText(std::string_view tail) {
  if (tail.empty()) return;
  // The open last line grows; the lines after it are new.
  changedFrom_ = std::min(changedFrom_, store_.LineCount() - 1);
  const std::uint64_t from = store_.Size();
  const bool followEnd = anchor_ == from && cursor_ == from;
  store_.Append(tail);
  AccessibleTextAppended(*this, from);
  if (followEnd) SetCaret(store_.Size());
  ScheduleFrame();
}

int LogView::PageLines() const { return std::max(1, viewport()->height() / lineHeight_); }

int LogView::MaxTopLine() const {
  const int lines = static_cast<int>(std::min<std::size_t>(store_.LineCount(), INT32_MAX));
  return std::max(0, lines - PageLines());
}

int LogView::MaxLeft() const {
  const int width = store_.MaxColumns() * charWidth_ + 2 * kMargin + charWidth_;
  return std::max(0, width - viewport()->width());
}

int LogView::VisibleLineCount() const {
  const int remaining = static_cast<int>(store_.LineCount()) - topLine_;
  return std::max(0, std::min(PageLines(), remaining));
}

void LogView::ScheduleFrame() {
  if (frame_.isActive()) return;
  // At once after a quiet spell; during a stream, once per screen refresh.
  const QScreen* s = screen();
  const double hz = s != nullptr && s->refreshRate() >= 1 ? s->refreshRate() : 60.0;
  const auto interval = static_cast<qint64>(1000.0 / hz);
  const qint64 since = sinceFrame_.isValid() ? sinceFrame_.elapsed() : interval;
  frame_.start(static_cast<int>(std::clamp<qint64>(interval - since, 0, interval)));
}

void LogView::Frame() {
  frame_.stop();
  sinceFrame_.start();
  SyncScrollBars();
  ShowChanges();
  AccessibleStateShown(*this);
}

void LogView::SyncScrollBars() {
  vertical_->Show(MaxTopLine(), PageLines(), 1, topLine_);
  horizontal_->Show(MaxLeft(), viewport()->width(), charWidth_, left_);
}

void LogView::ShowChanges() {
  const int dy = topLine_ - shownTop_;
  const bool sideways = left_ != shownLeft_;
  shownTop_ = topLine_;
  shownLeft_ = left_;
  if (repaintAll_ || sideways || std::abs(dy) >= PageLines()) {
    viewport()->update();
  } else {
    // The pixels move with their lines; what scrolls into sight is painted.
    if (dy != 0) viewport()->scroll(0, -dy * lineHeight_);
    if (changedFrom_ != SIZE_MAX) UpdateLines(changedFrom_, store_.LineCount());
    if (cursor_ != shownCursor_) {
      const std::size_t was = store_.LineOf(shownCursor_);
      const std::size_t is = store_.LineOf(cursor_);
      UpdateLines(was, was + 1);
      UpdateLines(is, is + 1);
    }
  }
  repaintAll_ = false;
  changedFrom_ = SIZE_MAX;
  shownCursor_ = cursor_;
}

void LogView::UpdateLines(std::size_t from, std::size_t to) {
  const auto top = static_cast<std::size_t>(shownTop_);
  const std::size_t first = std::max(from, top);
  const std::size_t last = std::min(to, top + static_cast<std::size_t>(PageLines()) + 1);
  if (first >= last) return;
  const int row = static_cast<int>(first - top);
  const int rows = static_cast<int>(last - first);
  viewport()->update(QRect(0, row * lineHeight_, viewport()->width(), rows * lineHeight_));
}

void LogView::scrollContentsBy(int, int) {
  // Moved by a scroll bar (a drag, the wheel): shown at once, as any scroll area does.
  topLine_ = verticalScrollBar()->value();
  left_ = horizontalScrollBar()->value();
  ShowChanges();
}

QString LogView::LineText(std::size_t line) const {
  const std::string_view bytes = store_.Line(line);
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::uint64_t LogView::LineContentEnd(std::size_t line) const {
  return store_.LineStart(line) + store_.Line(line).size();
}

int LogView::XOfOffset(std::size_t line, std::uint64_t offset) const {
  const std::string_view bytes = store_.Line(line);
  const std::size_t within = static_cast<std::size_t>(
      std::min<std::uint64_t>(offset - store_.LineStart(line), bytes.size()));
  const QString prefix = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(within));
  return QFontMetrics(font()).horizontalAdvance(prefix);
}

std::uint64_t LogView::OffsetInLineAtX(std::size_t line, int x) const {
  const std::string_view bytes = store_.Line(line);
  const QFontMetrics metrics(font());
  int advance = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t n = 1;
    while (i + n < bytes.size() && IsUtf8Continuation(bytes[i + n])) ++n;
    const int w =
        metrics.horizontalAdvance(QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(n)));
    if (x < advance + w / 2) break;
    advance += w;
    i += n;
  }
  return store_.LineStart(line) + i;
}

std::uint64_t LogView::OffsetAt(const QPoint& point) const {
  // A point on the screen means the line painted there.
  const long long row = point.y() < 0 ? -1 : point.y() / lineHeight_;
  const long long wanted = static_cast<long long>(shownTop_) + row;
  const std::size_t line = static_cast<std::size_t>(
      std::clamp<long long>(wanted, 0, static_cast<long long>(store_.LineCount()) - 1));
  return OffsetInLineAtX(line, point.x() + shownLeft_ - kMargin);
}

QRect LogView::OffsetRect(std::uint64_t offset) const {
  offset = Clamp(offset);
  const std::size_t line = store_.LineOf(offset);
  const int start = XOfOffset(line, offset);
  const std::uint64_t next = NextCharacter(offset);
  const int width =
      next > offset && next <= LineContentEnd(line) ? XOfOffset(line, next) - start : charWidth_;
  const long long row = static_cast<long long>(line) - shownTop_;
  return QRect(kMargin - shownLeft_ + start, static_cast<int>(row * lineHeight_),
               std::max(1, width), lineHeight_);
}

std::uint64_t LogView::Clamp(std::uint64_t offset) const {
  offset = std::min(offset, store_.Size());
  const std::size_t line = store_.LineOf(offset);
  const std::uint64_t end = LineContentEnd(line);
  if (offset > end) return end;  // never inside a line break
  const std::string_view bytes = store_.Line(line);
  std::size_t within = static_cast<std::size_t>(offset - store_.LineStart(line));
  while (within > 0 && within < bytes.size() && IsUtf8Continuation(bytes[within])) --within;
  return store_.LineStart(line) + within;
}

std::uint64_t LogView::NextCharacter(std::uint64_t offset) const {
  const std::size_t line = store_.LineOf(offset);
  if (offset >= LineContentEnd(line)) {
    return line + 1 < store_.LineCount() ? store_.LineStart(line + 1) : offset;
  }
  const std::string_view bytes = store_.Line(line);
  std::size_t within = static_cast<std::size_t>(offset - store_.LineStart(line)) + 1;
  while (within < bytes.size() && IsUtf8Continuation(bytes[within])) ++within;
  return store_.LineStart(line) + within;
}

std::uint64_t LogView::PreviousCharacter(std::uint64_t offset) const {
  const std::size_t line = store_.LineOf(offset);
  const std::uint64_t start = store_.LineStart(line);
  if (offset <= start) return line > 0 ? LineContentEnd(line - 1) : 0;
  return Clamp(offset - 1);
}

std::uint64_t LogView::NextWord(std::uint64_t offset) const {
  const std::size_t line = store_.LineOf(offset);
  if (offset >= LineContentEnd(line)) return NextCharacter(offset);  // to the next line
  const std::string_view bytes = store_.Line(line);
  const std::uint64_t start = store_.LineStart(line);
  const QTextLayout layout(LineText(line));
  const int at = static_cast<int>(UnitsOf(bytes, static_cast<std::size_t>(offset - start)));
  return start + BytesOf(bytes, layout.nextCursorPosition(at, QTextLayout::SkipWords));
}

std::uint64_t LogView::PreviousWord(std::uint64_t offset) const {
  const std::size_t line = store_.LineOf(offset);
  const std::uint64_t start = store_.LineStart(line);
  if (offset <= start) return PreviousCharacter(offset);  // to the line before
  const std::string_view bytes = store_.Line(line);
  const QTextLayout layout(LineText(line));
  const int at = static_cast<int>(UnitsOf(bytes, static_cast<std::size_t>(offset - start)));
  return start + BytesOf(bytes, layout.previousCursorPosition(at, QTextLayout::SkipWords));
}

void LogView::SelectWordAt(std::uint64_t offset) {
  // The word a double click in QPlainTextEdit selects: QTextCursor's, over the line.
  const std::size_t line = store_.LineOf(offset);
  const std::string_view bytes = store_.Line(line);
  const std::uint64_t start = store_.LineStart(line);
  QTextDocument document(LineText(line));
  QTextCursor word(&document);
  word.setPosition(static_cast<int>(UnitsOf(bytes, static_cast<std::size_t>(offset - start))));
  word.select(QTextCursor::WordUnderCursor);
  preferredX_ = -1;
  anchor_ = start + BytesOf(bytes, word.selectionStart());
  MoveCursor(start + BytesOf(bytes, word.selectionEnd()), true);
}

void LogView::SelectLineAt(std::uint64_t offset) {
  // The line with its break, as a triple click in QPlainTextEdit selects it.
  const std::size_t line = store_.LineOf(offset);
  preferredX_ = -1;
  anchor_ = store_.LineStart(line);
  MoveCursor(line + 1 < store_.LineCount() ? store_.LineStart(line + 1) : LineContentEnd(line),
             true);
}

void LogView::OfferSelection() {
  QClipboard* clipboard = QApplication::clipboard();
  if (anchor_ == cursor_ || !clipboard->supportsSelection()) return;
  const auto [from, to] = Selection();
  clipboard->setMimeData(new StoredSelection(*this, from, to), QClipboard::Selection);
}

void LogView::MoveCursor(std::uint64_t offset, bool keepAnchor) {
  const bool hadSelection = anchor_ != cursor_;
  cursor_ = Clamp(offset);
  if (!keepAnchor) anchor_ = cursor_;
  EnsureCursorVisible();
  // The frame repaints the caret's old and new lines; a selection may span more.
  if (hadSelection || anchor_ != cursor_) repaintAll_ = true;
  ScheduleFrame();
}

void LogView::SetCaret(std::uint64_t position) {
  preferredX_ = -1;
  MoveCursor(position, false);
}

void LogView::Select(std::uint64_t anchor, std::uint64_t cursor) {
  preferredX_ = -1;
  anchor_ = Clamp(anchor);
  repaintAll_ = true;
  MoveCursor(cursor, true);
}

void LogView::EnsureCursorVisible() {
  const std::size_t line = store_.LineOf(cursor_);
  const int page = PageLines();
  const long long l = static_cast<long long>(line);
  if (l < topLine_) {
    topLine_ = static_cast<int>(l);
  } else if (l >= static_cast<long long>(topLine_) + page) {
    topLine_ = static_cast<int>(l - page + 1);
  }
  topLine_ = std::clamp(topLine_, 0, MaxTopLine());
  const int x = XOfOffset(line, cursor_) + kMargin;
  const int width = viewport()->width();
  if (x < left_) {
    left_ = std::max(0, x - width / 3);
  } else if (x >= left_ + width - charWidth_) {
    left_ = x - width + width / 3;
  }
  left_ = std::clamp(left_, 0, MaxLeft());
}

std::string LogView::SelectedText() const {
  const auto [from, to] = std::minmax(anchor_, cursor_);
  return store_.Slice(from, to);
}

void LogView::SelectAll() {
  anchor_ = 0;
  cursor_ = store_.Size();
  repaintAll_ = true;
  ScheduleFrame();
  OfferSelection();
}

void LogView::HighlightMatches(const QString& needle, Qt::CaseSensitivity sensitivity) {
  if (needle == highlight_ && sensitivity == highlightCase_) return;
  highlight_ = needle;
  highlightCase_ = sensitivity;
  repaintAll_ = true;
  ScheduleFrame();
}

void LogView::Copy() const {
  const std::string text = SelectedText();
  if (text.empty()) return;
  QApplication::clipboard()->setText(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void LogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  topLine_ = std::min(topLine_, MaxTopLine());
  left_ = std::min(left_, MaxLeft());
  repaintAll_ = true;
  Frame();
}

void LogView::paintEvent(QPaintEvent* event) {
  // Only the rows asked for, at the position the pixels around them show. Each
  // row is painted whole, its background included.
  QPainter painter(viewport());
  const QRegion& dirty = event->region();
  const QBrush& base = palette().base();
  if (base.style() == Qt::SolidPattern) {
    cells_.SetStyle({font(), palette().color(QPalette::Text), base.color(), charWidth_, lineHeight_,
                     ascent_, viewport()->devicePixelRatioF(), viewport()->logicalDpiY()});
  }
  painter.setFont(font());
  const QRect bounds = dirty.boundingRect();
  const int firstRow = std::max(0, bounds.top() / lineHeight_);
  const int lastRow = std::max(0, bounds.bottom() / lineHeight_);
  for (int row = firstRow; row <= lastRow; ++row) {
    const std::size_t line = static_cast<std::size_t>(shownTop_) + static_cast<std::size_t>(row);
    const int top = row * lineHeight_;
    const QRect rowRect(bounds.left(), top, bounds.width(), lineHeight_);
    if (!dirty.intersects(rowRect)) continue;
    if (line < store_.LineCount() && base.style() == Qt::SolidPattern &&
        PaintLineFromCells(painter, line, top)) {
      continue;
    }
    painter.fillRect(rowRect, base);
    if (line < store_.LineCount()) {
      // Nothing reaches into the rows above and below, as with cells.
      painter.setClipRect(QRect(0, top, viewport()->width(), lineHeight_));
      PaintLine(painter, line, top);
      painter.setClipping(false);
    }
  }
}

bool LogView::PaintLineFromCells(QPainter& painter, std::size_t line, int top) {
  // A selection is drawn over the text by Qt.
  const auto [selFrom, selTo] = std::minmax(anchor_, cursor_);
  if (selFrom < selTo && selFrom <= LineContentEnd(line) && selTo > store_.LineStart(line)) {
    return false;
  }
  // So are the matches of a search, behind it.
  if (!highlight_.isEmpty() && !MatchesIn(LineText(line)).isEmpty()) return false;
  const QImage* image =
      cells_.DrawLine(store_.Line(line), kMargin - shownLeft_, viewport()->width());
  if (image == nullptr) return false;
  painter.drawImage(QPoint(0, top), *image);
  PaintCaret(painter, line, top);
  return true;
}

void LogView::PaintLine(QPainter& painter, std::size_t line, int top) const {
  const QPalette& pal = palette();
  const int xOrigin = kMargin - shownLeft_;
  const std::uint64_t start = store_.LineStart(line);
  const std::uint64_t end = LineContentEnd(line);
  const QString text = LineText(line);
  const auto [selFrom, selTo] = std::minmax(anchor_, cursor_);
  PaintMatches(painter, text, top);
  painter.setPen(pal.color(QPalette::Text));
  if (selFrom < selTo && selFrom <= end && selTo > start) {
    const int xa = XOfOffset(line, std::max(selFrom, start));
    int xb = XOfOffset(line, std::min(selTo, end));
    if (selTo > end && line + 1 < store_.LineCount()) xb += charWidth_;  // the break
    const QRect selection(xOrigin + xa, top, xb - xa, lineHeight_);
    painter.fillRect(selection, pal.highlight());
    painter.drawText(xOrigin, top + ascent_, text);
    painter.save();
    painter.setClipRect(selection, Qt::IntersectClip);
    painter.setPen(pal.color(QPalette::HighlightedText));
    painter.drawText(xOrigin, top + ascent_, text);
    painter.restore();
  } else if (!text.isEmpty()) {
    painter.drawText(xOrigin, top + ascent_, text);
  }
  PaintCaret(painter, line, top);
}

void LogView::PaintCaret(QPainter& painter, std::size_t line, int top) const {
  const std::uint64_t start = store_.LineStart(line);
  if (hasFocus() && cursor_ >= start && cursor_ <= LineContentEnd(line) &&
      store_.LineOf(cursor_) == line) {
    const int x = kMargin - shownLeft_ + XOfOffset(line, cursor_);
    painter.fillRect(QRect(x, top, 1, lineHeight_), palette().color(QPalette::Text));
  }
}

QList<std::pair<qsizetype, qsizetype>> LogView::MatchesIn(const QString& text) const {
  QList<std::pair<qsizetype, qsizetype>> matches;
  if (highlight_.isEmpty()) return matches;
  for (qsizetype at = text.indexOf(highlight_, 0, highlightCase_); at >= 0;
       at = text.indexOf(highlight_, at + highlight_.size(), highlightCase_)) {
    matches.append({at, at + highlight_.size()});
  }
  return matches;
}

void LogView::PaintMatches(QPainter& painter, const QString& text, int top) const {
  // A soft yellow, as editors mark what a search found; the selected match is
  // drawn over it in the selection's colours.
  static const QColor kMatch(255, 226, 110);
  const QFontMetrics metrics(font());
  const int xOrigin = kMargin - shownLeft_;
  for (const auto& [from, to] : MatchesIn(text)) {
    const int xa = metrics.horizontalAdvance(text.left(from));
    const int xb = metrics.horizontalAdvance(text.left(to));
    painter.fillRect(QRect(xOrigin + xa, top, xb - xa, lineHeight_), kMatch);
  }
}

void LogView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) ||
      (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ControlModifier)) {
    Copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (!MoveByKey(event->key(), event->modifiers() & Qt::ShiftModifier,
                        event->modifiers() & Qt::ControlModifier)) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

bool LogView::MoveByKey(int key, bool shift, bool control) {
  const std::size_t line = store_.LineOf(cursor_);
  switch (key) {
    case Qt::Key_Up:
      MoveVertically(line, -1, shift);
      return true;
    case Qt::Key_Down:
      MoveVertically(line, 1, shift);
      return true;
    case Qt::Key_PageUp:
      MoveVertically(line, -PageLines(), shift);
      return true;
    case Qt::Key_PageDown:
      MoveVertically(line, PageLines(), shift);
      return true;
    default:
      break;
  }
  std::uint64_t to = 0;
  switch (key) {
    case Qt::Key_Left:
      to = control ? PreviousWord(cursor_) : PreviousCharacter(cursor_);
      break;
    case Qt::Key_Right:
      to = control ? NextWord(cursor_) : NextCharacter(cursor_);
      break;
    case Qt::Key_Home:
      to = control ? 0 : store_.LineStart(line);
      break;
    case Qt::Key_End:
      to = control ? store_.Size() : LineContentEnd(line);
      break;
    default:
      return false;
  }
  // Any other move forgets the column that up and down keep to.
  preferredX_ = -1;
  MoveCursor(to, shift);
  if (shift) OfferSelection();
  return true;
}

void LogView::MoveVertically(std::size_t line, long long delta, bool shift) {
  if (preferredX_ < 0) preferredX_ = XOfOffset(line, cursor_);
  const long long target = std::clamp<long long>(static_cast<long long>(line) + delta, 0,
                                                 static_cast<long long>(store_.LineCount()) - 1);
  const int keepX = preferredX_;
  MoveCursor(OffsetInLineAtX(static_cast<std::size_t>(target), keepX), shift);
  preferredX_ = keepX;
  if (shift) OfferSelection();
}

void LogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  mouseSelecting_ = true;
  const QPoint at = event->position().toPoint();
  if (sinceDoubleClick_.isValid() &&
      sinceDoubleClick_.elapsed() < QApplication::doubleClickInterval() &&
      (at - doubleClickAt_).manhattanLength() < QApplication::startDragDistance()) {
    sinceDoubleClick_.invalidate();
    SelectLineAt(OffsetAt(at));
    return;
  }
  preferredX_ = -1;
  MoveCursor(OffsetAt(at), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  MoveCursor(OffsetAt(event->position().toPoint()), true);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !mouseSelecting_) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  // What the press, the drag or the clicks selected.
  mouseSelecting_ = false;
  OfferSelection();
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  mouseSelecting_ = true;
  doubleClickAt_ = event->position().toPoint();
  sinceDoubleClick_.start();
  SelectWordAt(OffsetAt(doubleClickAt_));
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("复制(&C)"), this, [this] { Copy(); });
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(anchor_ != cursor_);
  menu.addSeparator();
  QAction* all = menu.addAction(QStringLiteral("全选(&A)"), this, [this] { SelectAll(); });
  all->setShortcut(QKeySequence::SelectAll);
  menu.exec(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void LogView::TextInBlocks(const std::function<bool(std::string_view block)>& take) const {
  // 64 KiB at a time, each block cut before a character's continuation bytes: a
  // slice three bytes longer shows where that character starts. Blocks this
  // small come from malloc's heap and go back to it; blocks of a MiB would each
  // be mapped and unmapped, or, once malloc raises its mapping threshold, one
  // would stay with the process after the export.
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 16;
  const std::uint64_t size = store_.Size();
  std::string slice;
  for (std::uint64_t from = 0; from < size;) {
    store_.SliceInto(from, std::min(size, from + kBlock + 3), slice);
    std::size_t cut = slice.size();
    if (slice.size() > kBlock) {  // not the last block
      cut = static_cast<std::size_t>(kBlock);
      while (cut > 0 && IsUtf8Continuation(slice[cut])) --cut;
      if (cut == 0) cut = slice.size();  // no character starts in it: not UTF-8, take it whole
    }
    if (!take(std::string_view(slice).substr(0, cut))) return;
    from += cut;
  }
}

}  // namespace linux_backend
