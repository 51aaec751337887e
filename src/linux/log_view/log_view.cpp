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
  caret_.Reset();
  topLine_ = left_ = 0;
  repaintAll_ = true;
  ScheduleFrame();
}

void LogView::AppendText(std::string_view tail) {
  if (tail.empty()) return;
  // The open last line grows; the lines after it are new.
  changedFrom_ = std::min(changedFrom_, store_.LineCount() - 1);
  const std::uint64_t from = store_.Size();
  const bool followEnd = !caret_.HasSelection() && caret_.Position() == from;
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
    if (caret_.Position() != shownCursor_) {
      const std::size_t was = store_.LineOf(shownCursor_);
      const std::size_t is = store_.LineOf(caret_.Position());
      UpdateLines(was, was + 1);
      UpdateLines(is, is + 1);
    }
  }
  repaintAll_ = false;
  changedFrom_ = SIZE_MAX;
  shownCursor_ = caret_.Position();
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

int LogView::XOf(std::size_t line, std::uint64_t offset) const {
  const std::string_view bytes = store_.Line(line);
  const std::size_t within = static_cast<std::size_t>(
      std::min<std::uint64_t>(offset - store_.LineStart(line), bytes.size()));
  const QString prefix = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(within));
  return QFontMetrics(font()).horizontalAdvance(prefix);
}

std::uint64_t LogView::OffsetAtX(std::size_t line, int x) const {
  const std::string_view bytes = store_.Line(line);
  const QFontMetrics metrics(font());
  int advance = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = CharacterStartAtOrAfter(bytes, i + 1) - i;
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
  return OffsetAtX(line, point.x() + shownLeft_ - kMargin);
}

QRect LogView::OffsetRect(std::uint64_t offset) const {
  offset = caret_.Clamp(offset);
  const std::size_t line = store_.LineOf(offset);
  const int start = XOf(line, offset);
  const std::uint64_t next = caret_.NextCharacter(offset);
  const int width =
      next > offset && next <= store_.LineContentEnd(line) ? XOf(line, next) - start : charWidth_;
  const long long row = static_cast<long long>(line) - shownTop_;
  return QRect(kMargin - shownLeft_ + start, static_cast<int>(row * lineHeight_),
               std::max(1, width), lineHeight_);
}

void LogView::SelectWordAt(std::uint64_t offset) {
  const bool hadSelection = caret_.HasSelection();
  caret_.SelectWordAt(offset);
  CaretMoved(hadSelection);
}

void LogView::SelectLineAt(std::uint64_t offset) {
  const bool hadSelection = caret_.HasSelection();
  caret_.SelectLineAt(offset);
  CaretMoved(hadSelection);
}

void LogView::OfferSelection() {
  QClipboard* clipboard = QApplication::clipboard();
  if (!caret_.HasSelection() || !clipboard->supportsSelection()) return;
  const auto [from, to] = Selection();
  clipboard->setMimeData(new StoredSelection(*this, from, to), QClipboard::Selection);
}

void LogView::CaretMoved(bool hadSelection) {
  EnsureCursorVisible();
  // The frame repaints the caret's old and new lines; a selection may span more.
  if (hadSelection || caret_.HasSelection()) repaintAll_ = true;
  ScheduleFrame();
}

void LogView::SetCaret(std::uint64_t position) {
  const bool hadSelection = caret_.HasSelection();
  caret_.MoveTo(position, false);
  CaretMoved(hadSelection);
}

void LogView::Select(std::uint64_t anchor, std::uint64_t cursor) {
  caret_.Select(anchor, cursor);
  repaintAll_ = true;
  CaretMoved(true);
}

void LogView::EnsureCursorVisible() {
  const std::uint64_t cursor = caret_.Position();
  const std::size_t line = store_.LineOf(cursor);
  const int page = PageLines();
  const long long l = static_cast<long long>(line);
  if (l < topLine_) {
    topLine_ = static_cast<int>(l);
  } else if (l >= static_cast<long long>(topLine_) + page) {
    topLine_ = static_cast<int>(l - page + 1);
  }
  topLine_ = std::clamp(topLine_, 0, MaxTopLine());
  const int x = XOf(line, cursor) + kMargin;
  const int width = viewport()->width();
  if (x < left_) {
    left_ = std::max(0, x - width / 3);
  } else if (x >= left_ + width - charWidth_) {
    left_ = x - width + width / 3;
  }
  left_ = std::clamp(left_, 0, MaxLeft());
}

std::string LogView::SelectedText() const { return caret_.SelectedText(); }

void LogView::SelectAll() {
  caret_.SelectAll();
  repaintAll_ = true;
  ScheduleFrame();
  OfferSelection();
}

void LogView::HighlightMatches(const QString& needle, Qt::CaseSensitivity sensitivity) {
  if (needle.isEmpty()
          ? !marked_
          : marked_ && marked_->Needle() == needle && marked_->Sensitivity() == sensitivity) {
    return;
  }
  if (needle.isEmpty()) {
    marked_.reset();
  } else {
    marked_.emplace(needle, sensitivity);
  }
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
  const auto firstLine = static_cast<std::size_t>(shownTop_) + static_cast<std::size_t>(firstRow);
  const std::size_t endLine =
      std::min(store_.LineCount(), firstLine + static_cast<std::size_t>(lastRow - firstRow) + 1);
  const std::vector<TextMatch> marks = MatchesIn(firstLine, endLine);
  auto mark = marks.begin();
  for (int row = firstRow; row <= lastRow; ++row) {
    const std::size_t line = static_cast<std::size_t>(shownTop_) + static_cast<std::size_t>(row);
    const int top = row * lineHeight_;
    const QRect rowRect(bounds.left(), top, bounds.width(), lineHeight_);
    // The line's marks: those from mark up to the first past its end.
    const std::uint64_t end = line < store_.LineCount() ? store_.LineContentEnd(line) : 0;
    const auto lineMarks = std::span<const TextMatch>(
        mark, std::find_if(mark, marks.end(), [&](const TextMatch& m) { return m.from > end; }));
    mark += static_cast<std::ptrdiff_t>(lineMarks.size());
    if (!dirty.intersects(rowRect)) continue;
    if (line < store_.LineCount() && base.style() == Qt::SolidPattern &&
        PaintLineFromCells(painter, line, top, !lineMarks.empty())) {
      continue;
    }
    painter.fillRect(rowRect, base);
    if (line < store_.LineCount()) {
      // Nothing reaches into the rows above and below, as with cells.
      painter.setClipRect(QRect(0, top, viewport()->width(), lineHeight_));
      PaintLine(painter, line, top, lineMarks);
      painter.setClipping(false);
    }
  }
}

bool LogView::PaintLineFromCells(QPainter& painter, std::size_t line, int top, bool marked) {
  // A selection is drawn over the text by Qt.
  const auto [selFrom, selTo] = caret_.Selection();
  if (selFrom < selTo && selFrom <= store_.LineContentEnd(line) && selTo > store_.LineStart(line)) {
    return false;
  }
  // So are the matches of a search, behind it.
  if (marked) return false;
  const QImage* image =
      cells_.DrawLine(store_.Line(line), kMargin - shownLeft_, viewport()->width());
  if (image == nullptr) return false;
  painter.drawImage(QPoint(0, top), *image);
  PaintCaret(painter, line, top);
  return true;
}

void LogView::PaintLine(QPainter& painter, std::size_t line, int top,
                        std::span<const TextMatch> marks) const {
  const QPalette& pal = palette();
  const int xOrigin = kMargin - shownLeft_;
  const std::uint64_t start = store_.LineStart(line);
  const std::uint64_t end = store_.LineContentEnd(line);
  const QString text = LineText(line);
  const auto [selFrom, selTo] = caret_.Selection();
  PaintMatches(painter, line, top, marks);
  painter.setPen(pal.color(QPalette::Text));
  if (selFrom < selTo && selFrom <= end && selTo > start) {
    const int xa = XOf(line, std::max(selFrom, start));
    int xb = XOf(line, std::min(selTo, end));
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
  const std::uint64_t cursor = caret_.Position();
  if (hasFocus() && cursor >= start && cursor <= store_.LineContentEnd(line) &&
      store_.LineOf(cursor) == line) {
    const int x = kMargin - shownLeft_ + XOf(line, cursor);
    painter.fillRect(QRect(x, top, 1, lineHeight_), palette().color(QPalette::Text));
  }
}

std::vector<TextMatch> LogView::MatchesIn(std::size_t first, std::size_t end) const {
  std::vector<TextMatch> matches;
  if (!marked_ || first >= end) return matches;
  // Found as the find bar finds them, each from the end of the one before. A
  // match that takes in a line break (a needle holding one) is in no line.
  const std::uint64_t to = store_.LineContentEnd(end - 1);
  for (auto match = marked_->FindForward(store_, store_.LineStart(first), to); match;
       match = marked_->FindForward(store_, match->to, to)) {
    if (match->to > store_.LineContentEnd(store_.LineOf(match->from))) continue;
    matches.push_back(*match);
  }
  return matches;
}

void LogView::PaintMatches(QPainter& painter, std::size_t line, int top,
                           std::span<const TextMatch> marks) const {
  // A soft yellow, as editors mark what a search found; the selected match is
  // drawn over it in the selection's colours.
  static const QColor kMatch(255, 226, 110);
  const int xOrigin = kMargin - shownLeft_;
  for (const TextMatch& m : marks) {
    const int xa = XOf(line, m.from);
    const int xb = XOf(line, m.to);
    painter.fillRect(QRect(xOrigin + xa, top, xb - xa, lineHeight_), kMatch);
  }
}

void LogView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) ||
      (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ControlModifier)) {
    Copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else {
    const bool hadSelection = caret_.HasSelection();
    if (!caret_.MoveByKey(event->key(), event->modifiers(), *this)) {
      QAbstractScrollArea::keyPressEvent(event);
      return;
    }
    CaretMoved(hadSelection);
    if (event->modifiers() & Qt::ShiftModifier) OfferSelection();
  }
  event->accept();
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
  const bool hadSelection = caret_.HasSelection();
  caret_.MoveTo(OffsetAt(at), event->modifiers() & Qt::ShiftModifier);
  CaretMoved(hadSelection);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const bool hadSelection = caret_.HasSelection();
  caret_.MoveTo(OffsetAt(event->position().toPoint()), true);
  CaretMoved(hadSelection);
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
  copy->setEnabled(caret_.HasSelection());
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
      cut = CharacterStartAtOrBefore(slice, static_cast<std::size_t>(kBlock));
      if (cut == 0) cut = slice.size();  // no character starts in it: not UTF-8, take it whole
    }
    if (!take(std::string_view(slice).substr(0, cut))) return;
    from += cut;
  }
}

}  // namespace linux_backend
