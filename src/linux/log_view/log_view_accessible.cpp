/*
 * Exposes a LogView to Qt's accessibility framework as read-only multi-line text, with every
 * offset counted in UTF-16 units through a Utf16Offsets over the view's store, while the view
 * itself works in byte offsets. InstallLogViewAccessibility registers a factory that Qt calls to
 * build a LogViewAccessible for a view, and each one enters itself in a process-wide table. The
 * view's notices (text appended, text about to be replaced, caret or selection shown) reach it
 * through that table, so none is created just to hear them. Queries from assistive technology turn
 * unit offsets into bytes and back, and the notices turn changes into Qt text events. The
 * interface remembers the anchor and caret it last reported so that StateShown sends only what
 * changed.
 */
#include "linux/log_view/log_view_accessible.h"

#include <QHash>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>

#include "linux/log_view/log_view.h"

namespace linux_backend {
namespace {

// The interfaces Qt built, by view: a notice finds its view's without making
// one while no assistive technology is active. One thread only, Qt's GUI thread.
// Never destroyed: Qt's cache may delete interfaces as the process ends.
QHash<const QObject*, LogViewAccessible*>& Built() {
  static auto* built = new QHash<const QObject*, LogViewAccessible*>;
  return *built;
}

// Returns the registered interface first; only while assistive technology is active does it ask
// Qt, which may build one through Factory, whose constructor then registers it.
LogViewAccessible* Find(LogView& view) {
  if (LogViewAccessible* built = Built().value(&view)) return built;
  if (!QAccessible::isActive()) return nullptr;
  return dynamic_cast<LogViewAccessible*>(QAccessible::queryAccessibleInterface(&view));
}

QAccessibleInterface* Factory(const QString& className, QObject* object) {
  // Matches the exact class name, so a subclass of LogView, whose meta-object reports its own
  // name, gets no interface from here.
  if (className != QLatin1String(LogView::staticMetaObject.className())) return nullptr;
  auto* view = qobject_cast<LogView*>(object);
  return view != nullptr ? new LogViewAccessible(view) : nullptr;
}

// Qt's text interface works in int: a unit offset past INT_MAX is reported as INT_MAX and a
// negative one as 0.
int ToInt(std::int64_t units) {
  return static_cast<int>(std::clamp<std::int64_t>(units, 0, INT_MAX));
}

}  // namespace

void InstallLogViewAccessibility() {
  // The static's initializer runs once, so repeated calls install the factory once.
  static const bool installed = [] {
    QAccessible::installFactory(&Factory);
    return true;
  }();
  (void)installed;
}

// `from` is the byte offset where the new text begins.
void AccessibleTextAppended(LogView& view, std::uint64_t from) {
  if (LogViewAccessible* accessible = Find(view)) accessible->Appended(from);
}

void AccessibleTextReplacing(LogView& view) {
  if (LogViewAccessible* accessible = Find(view)) accessible->Replacing();
}

void AccessibleStateShown(LogView& view) {
  // While no assistive technology is active nothing is compared or recorded, so the told anchor
  // and caret keep the values last reported.
  if (!QAccessible::isActive()) return;
  if (LogViewAccessible* accessible = Find(view)) accessible->StateShown();
}

// The told positions start at the view's current anchor and caret, so StateShown reports only
// moves made after the interface exists.
LogViewAccessible::LogViewAccessible(LogView* view)
    : QAccessibleWidget(view, QAccessible::EditableText),
      offsets_(view->Store()),
      toldAnchor_(view->Anchor()),
      toldCursor_(view->Caret()) {
  Built().insert(view, this);
}

LogViewAccessible::~LogViewAccessible() {
  // The view may be gone already: only its address is left to forget.
  auto& built = Built();
  for (auto it = built.begin(); it != built.end(); ++it) {
    if (it.value() == this) {
      built.erase(it);
      break;
    }
  }
}

LogView* LogViewAccessible::View() const { return static_cast<LogView*>(widget()); }

void* LogViewAccessible::interface_cast(QAccessible::InterfaceType type) {
  // Only the text interface is answered here; every other type goes to the widget base.
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogViewAccessible::state() const {
  // As a read-only QPlainTextEdit.
  QAccessible::State state = QAccessibleWidget::state();
  state.readOnly = true;
  state.multiLine = true;
  state.selectableText = true;
  return state;
}

QString LogViewAccessible::text(QAccessible::Text type) const {
  // No Value: the whole log, up to some hundred megabytes, is read through the
  // text interface piece by piece.
  if (type == QAccessible::Value) return {};
  return QAccessibleWidget::text(type);
}

void LogViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = 0;
  const LogView* view = View();
  // Any index but 0, or an empty selection, leaves both offsets at 0.
  if (selectionIndex != 0 || view->Anchor() == view->Caret()) return;
  const std::uint64_t anchor = view->Anchor();
  const std::uint64_t cursor = view->Caret();
  // The anchor lies after the caret when text was selected backwards; ordering the two gives start
  // before end.
  const auto [from, to] = std::minmax(anchor, cursor);
  *startOffset = ToInt(offsets_.FromByte(from));
  *endOffset = ToInt(offsets_.FromByte(to));
}

int LogViewAccessible::selectionCount() const {
  // At most one selection: 1 while anchor and caret differ.
  return View()->Anchor() != View()->Caret() ? 1 : 0;
}

void LogViewAccessible::addSelection(int startOffset, int endOffset) {
  setSelection(0, startOffset, endOffset);  // one selection only, as a text edit has
}

void LogViewAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex != 0) return;
  View()->SetCaret(View()->Caret());
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  // Qt's unit offsets become byte offsets in the store; ToByte clamps each to the text, so
  // out-of-range offsets select up to its ends.
  View()->Select(offsets_.ToByte(startOffset), offsets_.ToByte(endOffset));
}

int LogViewAccessible::cursorPosition() const { return ToInt(offsets_.FromByte(View()->Caret())); }

void LogViewAccessible::setCursorPosition(int position) {
  View()->SetCaret(offsets_.ToByte(position));
}

QString LogViewAccessible::text(int startOffset, int endOffset) const {
  return offsets_.Text(startOffset, endOffset);
}

int LogViewAccessible::characterCount() const { return ToInt(offsets_.Count()); }

// Finds the piece of the given boundary type around a unit offset, clamped first to [0, count].
// Lines and paragraphs both mean one store line without its break; on the break itself the piece
// is the single break unit, and at the very end an empty range at count. For lines "ab" and "cd"
// (count 5), offset 1 by character gives {1, 2}, offset 2 gives the break {2, 3}, and offset 5
// gives {5, 5}.
LogViewAccessible::Range LogViewAccessible::Item(std::int64_t offset,
                                                 QAccessible::TextBoundaryType type) const {
  const std::int64_t count = offsets_.Count();
  offset = std::clamp<std::int64_t>(offset, 0, count);
  if (type == QAccessible::NoBoundary) return {0, count};
  const std::size_t line = offsets_.LineAt(offset);
  const std::int64_t start = offsets_.LineStart(line);
  const std::int64_t end = start + offsets_.LineLength(line);
  if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
    return {start, end};
  }
  if (offset >= end) {
    if (line + 1 < View()->Store().LineCount()) return {end, end + 1};  // the break
    return {count, count};
  }
  // CharBoundary, and any type not named below, falls back to graphemes, so a surrogate pair or a
  // base with its combining marks counts as one character.
  QTextBoundaryFinder::BoundaryType kind = QTextBoundaryFinder::Grapheme;
  if (type == QAccessible::WordBoundary) kind = QTextBoundaryFinder::Word;
  if (type == QAccessible::SentenceBoundary) kind = QTextBoundaryFinder::Sentence;
  const QString text = offsets_.LineText(line);
  const auto within = static_cast<qsizetype>(offset - start);
  QTextBoundaryFinder finder(kind, text);
  finder.setPosition(within);
  // A position already on a boundary starts the piece; otherwise the search goes back from it. A
  // failed search returns -1, which the next lines turn into the line's ends.
  qsizetype first = finder.isAtBoundary() ? within : finder.toPreviousBoundary();
  finder.setPosition(within);
  qsizetype last = finder.toNextBoundary();
  if (first < 0) first = 0;
  if (last < 0) last = text.size();
  return {start + first, start + last};
}

// Writes the range, clamped to int, to Qt's out-parameters and returns its text.
QString LogViewAccessible::Answer(Range range, int* startOffset, int* endOffset) const {
  *startOffset = ToInt(range.start);
  *endOffset = ToInt(range.end);
  return offsets_.Text(range.start, range.end);
}

QString LogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
  return Answer(Item(offset, boundaryType), startOffset, endOffset);
}

QString LogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
  // The piece before is the one holding the unit just before this piece's start; at offset 0 there
  // is none, and an empty range at 0 is returned.
  const Range at = Item(offset, boundaryType);
  if (at.start <= 0) return Answer({0, 0}, startOffset, endOffset);
  return Answer(Item(at.start - 1, boundaryType), startOffset, endOffset);
}

QString LogViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const {
  const std::int64_t count = offsets_.Count();
  const Range at = Item(offset, boundaryType);
  // The piece after starts where this one ends: for words in "ab" and "cd", offset 0 gives {0, 2},
  // next is 2, the break, so it moves on to 3 and the answer is "cd" at {3, 5}.
  std::int64_t next = at.end;
  if (boundaryType != QAccessible::CharBoundary && next < count) {
    // Past a line's end, the next line's first piece rather than the break.
    const std::size_t line = offsets_.LineAt(next);
    if (next == offsets_.LineStart(line) + offsets_.LineLength(line)) ++next;
  }
  // At or past the end there is nothing after: an empty range at count.
  if (next >= count) return Answer({count, count}, startOffset, endOffset);
  return Answer(Item(next, boundaryType), startOffset, endOffset);
}

QRect LogViewAccessible::characterRect(int offset) const {
  const LogView* view = View();
  // OffsetRect is in viewport coordinates; only its corner is mapped to the screen, and the size
  // carries over.
  const QRect rect = view->OffsetRect(offsets_.ToByte(offset));
  return QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int LogViewAccessible::offsetAtPoint(const QPoint& point) const {
  const LogView* view = View();
  const QPoint at = view->viewport()->mapFromGlobal(point);
  // Points outside the viewport answer -1.
  if (!view->viewport()->rect().contains(at)) return -1;
  // The view gives the nearest place for a caret; the character under the
  // point is the one before it when the point is left of that place.
  const std::uint64_t caret = view->OffsetAt(at);
  const std::int64_t units = offsets_.FromByte(caret);
  if (at.x() < view->OffsetRect(caret).left() &&
      units > offsets_.LineStart(offsets_.LineAt(units))) {
    // Going through a byte offset and back makes the result a unit offset that some byte of the
    // store maps to.
    return ToInt(offsets_.FromByte(offsets_.ToByte(units - 1)));
  }
  return ToInt(units);
}

void LogViewAccessible::scrollToSubstring(int startIndex, int endIndex) {
  // Through the scroll bars, as a user scrolls: the caret stays.
  LogView* view = View();
  // The range's first and last characters; an end before the start is taken as the start.
  const QRect first = view->OffsetRect(offsets_.ToByte(startIndex));
  const QRect last = view->OffsetRect(offsets_.ToByte(std::max(startIndex, endIndex)));
  const QRect sight = view->viewport()->rect();
  const int lineHeight = std::max(1, first.height());
  QScrollBar* vertical = view->verticalScrollBar();
  // The vertical bar is moved in lines: pixel offsets are divided by the line height.
  if (first.top() < 0 || last.bottom() > sight.bottom()) {
    const int rows = std::max(1, sight.height() / lineHeight);
    const int lines = (last.bottom() - first.top() + 1) / lineHeight;
    // The first line at the top when the range is taller than the view.
    const int above = first.top() < 0 || lines >= rows ? 0 : rows - lines;
    // With 20 rows of 10 pixels and a two-line range whose first line has top 300, lines is 2 and
    // above 18, so the bar moves 30 - 18 = 12 lines and the range lands on the bottom two rows.
    vertical->setValue(vertical->value() + first.top() / lineHeight - above);
  }
  QScrollBar* horizontal = view->horizontalScrollBar();
  if (first.left() < 0 || first.left() >= sight.width()) {
    // Horizontal values are pixels: a first character out of sight is brought to a third of the
    // view's width from its left edge.
    horizontal->setValue(horizontal->value() + first.left() - sight.width() / 3);
  }
}

QString LogViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  // One font and colour throughout.
  (void)offset;
  *startOffset = 0;
  *endOffset = characterCount();
  return {};
}

void LogViewAccessible::Appended(std::uint64_t from) {
  // An append from byte 0 means the store was filled afresh, so cached unit offsets are dropped
  // even when nobody is listening.
  if (from == 0) offsets_.Reset();
  if (!QAccessible::isActive()) return;
  const LogStore& store = View()->Store();
  // A CR that ended the text joins the LF that came after it into a break.
  if (from > 0 && store.Slice(from - 1, from + 1) == "\r\n") {
    // The event says the lone "\r" at the CR's offset became all the text from there to the end,
    // the new break included.
    const std::int64_t at = offsets_.FromByte(from - 1);
    QAccessibleTextUpdateEvent event(View(), ToInt(at), QStringLiteral("\r"),
                                     offsets_.Text(at, offsets_.Count()));
    QAccessible::updateAccessibility(&event);
    return;
  }
  const std::int64_t at = offsets_.FromByte(from);
  const QString inserted = offsets_.Text(at, offsets_.Count());
  // An append that adds no units sends no event.
  if (inserted.isEmpty()) return;
  QAccessibleTextInsertEvent event(View(), ToInt(at), inserted);
  QAccessible::updateAccessibility(&event);
}

void LogViewAccessible::Replacing() {
  // The remove event carries the old text, so it is sent before the offsets are reset; it is
  // skipped when nobody listens or the view holds nothing.
  if (QAccessible::isActive() && View()->TextLength() > 0) {
    QAccessibleTextRemoveEvent event(View(), 0, offsets_.Text(0, offsets_.Count()));
    QAccessible::updateAccessibility(&event);
  }
  offsets_.Reset();
  toldAnchor_ = toldCursor_ = 0;  // where the view puts them
}

void LogViewAccessible::StateShown() {
  LogView* view = View();
  const std::uint64_t anchor = view->Anchor();
  const std::uint64_t cursor = view->Caret();
  if (anchor == toldAnchor_ && cursor == toldCursor_) return;
  // A selection event also goes out when an old selection collapses, with from equal to to, so
  // listeners learn it is gone.
  const bool selected = anchor != cursor || toldAnchor_ != toldCursor_;
  // Moving only the anchor sends no cursor event.
  const bool moved = cursor != toldCursor_;
  toldAnchor_ = anchor;
  toldCursor_ = cursor;
  if (selected) {
    const auto [from, to] = std::minmax(anchor, cursor);
    QAccessibleTextSelectionEvent event(view, ToInt(offsets_.FromByte(from)),
                                        ToInt(offsets_.FromByte(to)));
    QAccessible::updateAccessibility(&event);
  }
  if (moved) {
    QAccessibleTextCursorEvent event(view, ToInt(offsets_.FromByte(cursor)));
    QAccessible::updateAccessibility(&event);
  }
}

}  // namespace linux_backend
