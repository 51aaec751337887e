// The log view's caret and selection, apart from any widget: where the caret is
// and where the selection's other end (its anchor) stays, as byte offsets into
// a LogStore's text, and how keys and clicks move them as in a read-only
// QPlainTextEdit: by characters, by QTextCursor's words, to the ends of lines
// and of the text, up and down keeping to a column; a word, a line or all of it
// selected at once. The view paints it, maps the mouse to offsets and offers
// the selection to the clipboard.
//
// A caret never stands inside a character or a line break.
#pragma once

#include <Qt>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "linux/log_view/log_store.h"

namespace linux_backend {

// What moving up and down asks of the lines as they are laid out.
class CaretLayout {
 public:
  // x of a byte offset within its line, from the line's start.
  virtual int XOf(std::size_t line, std::uint64_t offset) const = 0;
  // The offset in the line whose place is nearest x.
  virtual std::uint64_t OffsetAtX(std::size_t line, int x) const = 0;
  // The lines a page up or down moves by.
  virtual int PageLines() const = 0;

 protected:
  ~CaretLayout() = default;
};

class LogCaret {
 public:
  explicit LogCaret(const LogStore& store) : store_(store) {}

  std::uint64_t Position() const { return position_; }
  // The caret's own offset when nothing is selected.
  std::uint64_t Anchor() const { return anchor_; }
  bool HasSelection() const { return anchor_ != position_; }
  // The selection's ends, in order (equal: none).
  std::pair<std::uint64_t, std::uint64_t> Selection() const {
    return std::minmax(anchor_, position_);
  }
  std::string SelectedText() const;

  // At the start of the text, as after it was replaced.
  void Reset();
  // The caret to an offset (onto the start of the character it falls in, out of
  // a line break), the anchor with it unless kept: a click, a shift-click, a drag.
  void MoveTo(std::uint64_t offset, bool keepAnchor);
  void Select(std::uint64_t anchor, std::uint64_t position);
  void SelectAll();
  // The word a double click at offset selects; the line with its break, a triple click's.
  void SelectWordAt(std::uint64_t offset);
  void SelectLineAt(std::uint64_t offset);
  // A key that moves the caret, Shift extending the selection; false for any other key.
  bool MoveByKey(int key, Qt::KeyboardModifiers modifiers, const CaretLayout& layout);

  // Where a caret may stand: the start of the character offset falls in, the
  // line's end for an offset in its break, the text's end past it.
  std::uint64_t Clamp(std::uint64_t offset) const;
  // Where the character after offset starts (over a line break, the next line's
  // start); the end of the text stays.
  std::uint64_t NextCharacter(std::uint64_t offset) const;

 private:
  std::uint64_t PreviousCharacter(std::uint64_t offset) const;
  // Where Ctrl+Right and Ctrl+Left go, by QTextCursor's words (QTextLayout's).
  std::uint64_t NextWord(std::uint64_t offset) const;
  std::uint64_t PreviousWord(std::uint64_t offset) const;
  void MoveLines(long long lines, bool keepAnchor, const CaretLayout& layout);

  const LogStore& store_;
  std::uint64_t anchor_ = 0;
  std::uint64_t position_ = 0;
  int preferredX_ = -1;  // kept while moving up and down
};

}  // namespace linux_backend
