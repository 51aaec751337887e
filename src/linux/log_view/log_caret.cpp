/*
 * Moves a caret and its selection anchor over a LogStore's text by byte offsets, with Clamp
 * keeping each offset on a character start and out of line breaks. Word moves and word selection
 * give one line at a time to Qt's QTextLayout or QTextCursor as a QString, then turn the UTF-16
 * positions back into bytes. Up, down and page keys follow a pixel column, preferredX_, taken from
 * the CaretLayout. MoveTo and Reset set that column back to -1, so the next vertical move measures
 * it again.
 */
#include "linux/log_view/log_caret.h"

#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

#include "linux/text/utf8.h"

namespace linux_backend {
namespace {

QString LineText(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Qt's word rules count UTF-16 units within a line; the store counts bytes.
int UnitsBefore(std::string_view line, std::uint64_t within) {
  // within counts bytes from the line's start, so for the line "aé" a within of 3 gives 2 units:
  // one for 'a' and one for the two-byte 'é'.
  return static_cast<int>(Utf16Length(line.substr(0, static_cast<std::size_t>(within))));
}

}  // namespace

std::string LogCaret::SelectedText() const {
  const auto [from, to] = Selection();
  return store_.Slice(from, to);
}

void LogCaret::Reset() {
  anchor_ = position_ = 0;
  // -1 means no column is kept yet.
  preferredX_ = -1;
}

void LogCaret::MoveTo(std::uint64_t offset, bool keepAnchor) {
  preferredX_ = -1;
  position_ = Clamp(offset);
  if (!keepAnchor) anchor_ = position_;
}

void LogCaret::Select(std::uint64_t anchor, std::uint64_t position) {
  anchor_ = Clamp(anchor);
  // The anchor is clamped here because MoveTo only clamps the position; MoveTo also clears the
  // kept column.
  MoveTo(position, true);
}

void LogCaret::SelectAll() {
  anchor_ = 0;
  position_ = store_.Size();
}

void LogCaret::SelectWordAt(std::uint64_t offset) {
  // The word a double click in QPlainTextEdit selects: QTextCursor's, over the line.
  offset = Clamp(offset);
  // Qt sees only this one line, so a word never reaches across a line break.
  const std::size_t line = store_.LineOf(offset);
  const std::string_view bytes = store_.Line(line);
  const std::uint64_t start = store_.LineStart(line);
  QTextDocument document(LineText(bytes));
  QTextCursor word(&document);
  word.setPosition(UnitsBefore(bytes, offset - start));
  word.select(QTextCursor::WordUnderCursor);
  // Qt gives the word's ends in UTF-16 units within the line; they become byte offsets from the
  // line's start.
  Select(start + Utf8BytesBeforeUnit(bytes, word.selectionStart()),
         start + Utf8BytesBeforeUnit(bytes, word.selectionEnd()));
}

void LogCaret::SelectLineAt(std::uint64_t offset) {
  // The min keeps an offset past the end on the last line.
  const std::size_t line = store_.LineOf(std::min(offset, store_.Size()));
  // A line before the last is selected with its break, up to the next line's start; the last line
  // ends at its content.
  Select(store_.LineStart(line),
         line + 1 < store_.LineCount() ? store_.LineStart(line + 1) : store_.LineContentEnd(line));
}

bool LogCaret::MoveByKey(int key, Qt::KeyboardModifiers modifiers, const CaretLayout& layout) {
  const bool shift = modifiers & Qt::ShiftModifier;
  const bool control = modifiers & Qt::ControlModifier;
  // Taken before the switch for Home and End; for any key not listed, nothing changes and the
  // result is false.
  const std::size_t line = store_.LineOf(position_);
  std::uint64_t to = 0;
  switch (key) {
    case Qt::Key_Up:
      MoveLines(-1, shift, layout);
      return true;
    case Qt::Key_Down:
      MoveLines(1, shift, layout);
      return true;
    case Qt::Key_PageUp:
      MoveLines(-layout.PageLines(), shift, layout);
      return true;
    case Qt::Key_PageDown:
      MoveLines(layout.PageLines(), shift, layout);
      return true;
    case Qt::Key_Left:
      to = control ? PreviousWord(position_) : PreviousCharacter(position_);
      break;
    case Qt::Key_Right:
      to = control ? NextWord(position_) : NextCharacter(position_);
      break;
    case Qt::Key_Home:
      to = control ? 0 : store_.LineStart(line);
      break;
    case Qt::Key_End:
      to = control ? store_.Size() : store_.LineContentEnd(line);
      break;
    default:
      return false;
  }
  // Any other move forgets the column that up and down keep to.
  MoveTo(to, shift);
  return true;
}

void LogCaret::MoveLines(long long lines, bool keepAnchor, const CaretLayout& layout) {
  const std::size_t line = store_.LineOf(position_);
  // The column is measured only on the first vertical move in a row, so passing a short line does
  // not lose it.
  if (preferredX_ < 0) preferredX_ = layout.XOf(line, position_);
  const long long target = std::clamp<long long>(static_cast<long long>(line) + lines, 0,
                                                 static_cast<long long>(store_.LineCount()) - 1);
  position_ = Clamp(layout.OffsetAtX(static_cast<std::size_t>(target), preferredX_));
  if (!keepAnchor) anchor_ = position_;
}

std::uint64_t LogCaret::Clamp(std::uint64_t offset) const {
  offset = std::min(offset, store_.Size());
  const std::size_t line = store_.LineOf(offset);
  const std::uint64_t start = store_.LineStart(line);
  const std::string_view bytes = store_.Line(line);
  // For the line "ab\r\n" at 0, offset 3 falls between CR and LF and snaps back to 2.
  if (offset - start > bytes.size()) return start + bytes.size();  // never inside a line break
  return start + CharacterStartAtOrBefore(bytes, static_cast<std::size_t>(offset - start));
}

std::uint64_t LogCaret::NextCharacter(std::uint64_t offset) const {
  const std::size_t line = store_.LineOf(offset);
  if (offset >= store_.LineContentEnd(line)) {
    // At a line's end the move skips the whole break to the next line's start; on the last line it
    // stays where it is.
    return line + 1 < store_.LineCount() ? store_.LineStart(line + 1) : offset;
  }
  const std::uint64_t start = store_.LineStart(line);
  // One byte on, then forward to a character start: from a two-byte 'é' at 0, 1 becomes 2.
  return start +
         CharacterStartAtOrAfter(store_.Line(line), static_cast<std::size_t>(offset - start) + 1);
}

std::uint64_t LogCaret::PreviousCharacter(std::uint64_t offset) const {
  const std::size_t line = store_.LineOf(offset);
  const std::uint64_t start = store_.LineStart(line);
  // At a line's start the move goes to the end of the previous line's content, before its break.
  if (offset <= start) return line > 0 ? store_.LineContentEnd(line - 1) : 0;
  return Clamp(offset - 1);
}

std::uint64_t LogCaret::NextWord(std::uint64_t offset) const {
  const std::size_t line = store_.LineOf(offset);
  // At a line's end a word move is a character move.
  if (offset >= store_.LineContentEnd(line)) return NextCharacter(offset);  // to the next line
  const std::string_view bytes = store_.Line(line);
  const std::uint64_t start = store_.LineStart(line);
  const QTextLayout layout(LineText(bytes));
  const int at = UnitsBefore(bytes, offset - start);
  return start + Utf8BytesBeforeUnit(bytes, layout.nextCursorPosition(at, QTextLayout::SkipWords));
}

std::uint64_t LogCaret::PreviousWord(std::uint64_t offset) const {
  const std::size_t line = store_.LineOf(offset);
  const std::uint64_t start = store_.LineStart(line);
  if (offset <= start) return PreviousCharacter(offset);  // to the line before
  const std::string_view bytes = store_.Line(line);
  const QTextLayout layout(LineText(bytes));
  const int at = UnitsBefore(bytes, offset - start);
  return start +
         Utf8BytesBeforeUnit(bytes, layout.previousCursorPosition(at, QTextLayout::SkipWords));
}

}  // namespace linux_backend
