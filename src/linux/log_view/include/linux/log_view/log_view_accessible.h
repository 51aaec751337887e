// The log view as assistive technology (a screen reader, through AT-SPI) meets
// it: a named, read-only, multi-line text whose entries can be read by
// characters, words and lines, whose caret and selection can be read and set,
// and which tells when entries arrive and the caret or selection moves, as
// Qt's own plain text edit does.
//
// The view calls the notices below; each costs nothing while no assistive
// technology is active, and Qt builds the interface only when one asks.
#pragma once

#include <QAccessibleWidget>
#include <cstdint>

#include "linux/log_view/utf16_offsets.h"

namespace linux_backend {

class LogView;

// Makes Qt build the interface below for every LogView; the view calls it.
void InstallLogViewAccessibility();

// Bytes from `from` to the end were appended (all of them, from 0, after a
// replacement).
void AccessibleTextAppended(LogView& view, std::uint64_t from);
// The whole text is about to be replaced.
void AccessibleTextReplacing(LogView& view);
// A frame showed the view: tells where the caret and the selection went since.
void AccessibleStateShown(LogView& view);

// Offsets are a QString's (UTF-16 units, a line break one "\n").
class LogViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit LogViewAccessible(LogView* view);
  ~LogViewAccessible() override;

  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text type) const override;

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  // The notices, for the view's interface only.
  void Appended(std::uint64_t from);
  void Replacing();
  void StateShown();

 private:
  struct Range {
    std::int64_t start = 0;
    std::int64_t end = 0;
  };

  LogView* View() const;
  // The piece of the given kind at offset: lines without their break; a break
  // is a character (and a word) of its own.
  Range Item(std::int64_t offset, QAccessible::TextBoundaryType type) const;
  QString Answer(Range range, int* startOffset, int* endOffset) const;

  Utf16Offsets offsets_;
  // The caret and selection assistive technology was last told of, in bytes.
  std::uint64_t toldAnchor_ = 0;
  std::uint64_t toldCursor_ = 0;
};

}  // namespace linux_backend
