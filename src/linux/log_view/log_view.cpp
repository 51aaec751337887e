#include "linux/log_view/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace linux_backend {
namespace {

constexpr int kMargin = 3;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

QFont LogFont() {
  // A monospaced face whose CJK glyphs are two columns wide keeps the titles'
  // runs of "=" lined up, as they were drawn for.
  QFont font(QStringLiteral("Noto Sans Mono CJK SC"));
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(9);
  if (!QFontInfo(font).fixedPitch()) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
  }
  return font;
}

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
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
  UpdateScrollBars();
}

void LogView::SetText(std::string_view text) {
  store_.Clear();
  store_.Append(text);
  anchor_ = cursor_ = 0;
  preferredX_ = -1;
  UpdateScrollBars();
  viewport()->update();
}

void LogView::AppendText(std::string_view tail) {
  const std::size_t linesBefore = store_.LineCount();
  store_.Append(tail);
  UpdateScrollBars();
  // Repaint only when the change can be seen: the old last line or new lines in sight.
  const int first = FirstVisibleLine();
  if (static_cast<int>(linesBefore) - 1 < first + PageLines() + 1) viewport()->update();
}

int LogView::PageLines() const { return std::max(1, viewport()->height() / lineHeight_); }

int LogView::FirstVisibleLine() const { return verticalScrollBar()->value(); }

int LogView::VisibleLineCount() const {
  const int remaining = static_cast<int>(store_.LineCount()) - FirstVisibleLine();
  return std::max(0, std::min(PageLines(), remaining));
}

void LogView::UpdateScrollBars() {
  const int page = PageLines();
  const int lines = static_cast<int>(std::min<std::size_t>(store_.LineCount(), INT32_MAX));
  QScrollBar* v = verticalScrollBar();
  v->setPageStep(page);
  v->setSingleStep(1);
  v->setRange(0, std::max(0, lines - page));
  QScrollBar* h = horizontalScrollBar();
  const int width = store_.MaxColumns() * charWidth_ + 2 * kMargin + charWidth_;
  h->setPageStep(viewport()->width());
  h->setSingleStep(charWidth_);
  h->setRange(0, std::max(0, width - viewport()->width()));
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
    while (i + n < bytes.size() && IsContinuation(bytes[i + n])) ++n;
    const int w =
        metrics.horizontalAdvance(QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(n)));
    if (x < advance + w / 2) break;
    advance += w;
    i += n;
  }
  return store_.LineStart(line) + i;
}

std::uint64_t LogView::OffsetAt(const QPoint& point) const {
  const long long row = point.y() < 0 ? -1 : point.y() / lineHeight_;
  const long long wanted = static_cast<long long>(FirstVisibleLine()) + row;
  const std::size_t line = static_cast<std::size_t>(
      std::clamp<long long>(wanted, 0, static_cast<long long>(store_.LineCount()) - 1));
  return OffsetInLineAtX(line, point.x() + horizontalScrollBar()->value() - kMargin);
}

std::uint64_t LogView::Clamp(std::uint64_t offset) const {
  offset = std::min(offset, store_.Size());
  const std::size_t line = store_.LineOf(offset);
  const std::uint64_t end = LineContentEnd(line);
  if (offset > end) return end;  // never inside a line break
  const std::string_view bytes = store_.Line(line);
  std::size_t within = static_cast<std::size_t>(offset - store_.LineStart(line));
  while (within > 0 && within < bytes.size() && IsContinuation(bytes[within])) --within;
  return store_.LineStart(line) + within;
}

std::uint64_t LogView::NextCharacter(std::uint64_t offset) const {
  const std::size_t line = store_.LineOf(offset);
  if (offset >= LineContentEnd(line)) {
    return line + 1 < store_.LineCount() ? store_.LineStart(line + 1) : offset;
  }
  const std::string_view bytes = store_.Line(line);
  std::size_t within = static_cast<std::size_t>(offset - store_.LineStart(line)) + 1;
  while (within < bytes.size() && IsContinuation(bytes[within])) ++within;
  return store_.LineStart(line) + within;
}

std::uint64_t LogView::PreviousCharacter(std::uint64_t offset) const {
  const std::size_t line = store_.LineOf(offset);
  const std::uint64_t start = store_.LineStart(line);
  if (offset <= start) return line > 0 ? LineContentEnd(line - 1) : 0;
  return Clamp(offset - 1);
}

void LogView::MoveCursor(std::uint64_t offset, bool keepAnchor) {
  cursor_ = Clamp(offset);
  if (!keepAnchor) anchor_ = cursor_;
  EnsureCursorVisible();
  viewport()->update();
}

void LogView::SetCaret(std::uint64_t position) {
  preferredX_ = -1;
  MoveCursor(position, false);
}

void LogView::EnsureCursorVisible() {
  const std::size_t line = store_.LineOf(cursor_);
  QScrollBar* v = verticalScrollBar();
  const int page = PageLines();
  const long long l = static_cast<long long>(line);
  if (l < v->value()) {
    v->setValue(static_cast<int>(l));
  } else if (l >= static_cast<long long>(v->value()) + page) {
    v->setValue(static_cast<int>(l - page + 1));
  }
  QScrollBar* h = horizontalScrollBar();
  const int x = XOfOffset(line, cursor_) + kMargin;
  const int width = viewport()->width();
  if (x < h->value()) {
    h->setValue(std::max(0, x - width / 3));
  } else if (x >= h->value() + width - charWidth_) {
    h->setValue(x - width + width / 3);
  }
}

std::string LogView::SelectedText() const {
  const auto [from, to] = std::minmax(anchor_, cursor_);
  return store_.Slice(from, to);
}

void LogView::SelectAll() {
  anchor_ = 0;
  cursor_ = store_.Size();
  viewport()->update();
}

void LogView::Copy() const {
  const std::string text = SelectedText();
  if (text.empty()) return;
  QApplication::clipboard()->setText(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void LogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void LogView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QPalette& pal = palette();
  painter.fillRect(viewport()->rect(), pal.base());
  painter.setFont(font());
  const int xOrigin = kMargin - horizontalScrollBar()->value();
  const int first = FirstVisibleLine();
  const int count = VisibleLineCount() + 1;
  const auto [selFrom, selTo] = std::minmax(anchor_, cursor_);
  for (int row = 0; row < count; ++row) {
    const std::size_t line = static_cast<std::size_t>(first) + static_cast<std::size_t>(row);
    if (line >= store_.LineCount()) break;
    const int top = row * lineHeight_;
    const std::uint64_t start = store_.LineStart(line);
    const std::uint64_t end = LineContentEnd(line);
    const QString text = LineText(line);
    const bool selected = selFrom < selTo && selFrom <= end && selTo > start;
    if (selected) {
      const int xa = XOfOffset(line, std::max(selFrom, start));
      int xb = XOfOffset(line, std::min(selTo, end));
      if (selTo > end && line + 1 < store_.LineCount()) xb += charWidth_;  // the break
      painter.fillRect(QRect(xOrigin + xa, top, xb - xa, lineHeight_), pal.highlight());
      painter.setPen(pal.color(QPalette::Text));
      painter.drawText(xOrigin, top + ascent_, text);
      painter.save();
      painter.setClipRect(QRect(xOrigin + xa, top, xb - xa, lineHeight_));
      painter.setPen(pal.color(QPalette::HighlightedText));
      painter.drawText(xOrigin, top + ascent_, text);
      painter.restore();
    } else {
      painter.setPen(pal.color(QPalette::Text));
      painter.drawText(xOrigin, top + ascent_, text);
    }
    if (hasFocus() && cursor_ >= start && cursor_ <= end && store_.LineOf(cursor_) == line) {
      const int x = xOrigin + XOfOffset(line, cursor_);
      painter.fillRect(QRect(x, top, 1, lineHeight_), pal.color(QPalette::Text));
    }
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
      to = PreviousCharacter(cursor_);
      break;
    case Qt::Key_Right:
      to = NextCharacter(cursor_);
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
  return true;
}

void LogView::MoveVertically(std::size_t line, long long delta, bool shift) {
  if (preferredX_ < 0) preferredX_ = XOfOffset(line, cursor_);
  const long long target = std::clamp<long long>(static_cast<long long>(line) + delta, 0,
                                                 static_cast<long long>(store_.LineCount()) - 1);
  const int keepX = preferredX_;
  MoveCursor(OffsetInLineAtX(static_cast<std::size_t>(target), keepX), shift);
  preferredX_ = keepX;
}

void LogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  preferredX_ = -1;
  MoveCursor(OffsetAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  MoveCursor(OffsetAt(event->position().toPoint()), true);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A word here is a run of characters between spaces: a name, a path, a time.
  const std::uint64_t at = OffsetAt(event->position().toPoint());
  const std::size_t line = store_.LineOf(at);
  const std::string_view bytes = store_.Line(line);
  const std::uint64_t start = store_.LineStart(line);
  std::size_t a = static_cast<std::size_t>(at - start);
  std::size_t b = a;
  while (a > 0 && bytes[a - 1] != ' ') --a;
  while (b < bytes.size() && bytes[b] != ' ') ++b;
  anchor_ = start + a;
  cursor_ = start + b;
  viewport()->update();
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

}  // namespace linux_backend
