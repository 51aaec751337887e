// The log view Text1: a read-only text view over a LogStore that paints only the
// lines in sight. It scrolls both ways without wrapping, keeps a caret and a
// selection (mouse and keyboard), and copies with Ctrl+C or its context menu.
//
// Appends and caret moves change the view's state at once but reach the screen
// in frames, no more often than the screen refreshes: a frame sets the scroll
// bars, moves the pixels already painted by the lines scrolled, and repaints only
// the lines that changed, so an entry costs the painting of its own lines.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPainter>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "linux/log_view/glyph_cells.h"
#include "linux/log_view/log_store.h"

namespace linux_backend {

class LogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);

  // Positions are byte offsets into the UTF-8 text.
  std::string Text() const { return store_.Text(); }
  // The text to take, in order, in blocks of whole characters; stops when take
  // gives false. Only one block is held at a time.
  void TextInBlocks(const std::function<bool(std::string_view block)>& take) const;
  void SetText(std::string_view text);
  void AppendText(std::string_view tail);
  std::uint64_t TextLength() const { return store_.Size(); }
  void SetCaret(std::uint64_t position);
  std::uint64_t Caret() const { return cursor_; }
  std::string SelectedText() const;
  void SelectAll();
  void Copy() const;

  const LogStore& Store() const { return store_; }
  // The lines in sight, as the next frame at the latest paints them.
  int FirstVisibleLine() const { return topLine_; }
  int VisibleLineCount() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  class ScrollBar;

  QString LineText(std::size_t line) const;
  // A line from cells when they draw it exactly (false: nothing painted), else by Qt.
  bool PaintLineFromCells(QPainter& painter, std::size_t line, int top);
  void PaintLine(QPainter& painter, std::size_t line, int top) const;
  void PaintCaret(QPainter& painter, std::size_t line, int top) const;
  // x of a byte offset within its line, in pixels from the line's start.
  int XOfOffset(std::size_t line, std::uint64_t offset) const;
  std::uint64_t OffsetAt(const QPoint& viewportPoint) const;
  std::uint64_t OffsetInLineAtX(std::size_t line, int x) const;
  std::uint64_t LineContentEnd(std::size_t line) const;
  std::uint64_t NextCharacter(std::uint64_t offset) const;
  std::uint64_t PreviousCharacter(std::uint64_t offset) const;
  std::uint64_t Clamp(std::uint64_t offset) const;
  void MoveCursor(std::uint64_t offset, bool keepAnchor);
  // A key that moves the cursor; false for any other key.
  bool MoveByKey(int key, bool shift, bool control);
  void MoveVertically(std::size_t line, long long delta, bool shift);
  void EnsureCursorVisible();
  int PageLines() const;
  int MaxTopLine() const;
  int MaxLeft() const;

  // Frames: what changed since the last one reaches the screen in the next.
  void ScheduleFrame();
  void Frame();
  void SyncScrollBars();
  void ShowChanges();
  void UpdateLines(std::size_t from, std::size_t to);

  LogStore store_;
  std::uint64_t anchor_ = 0;
  std::uint64_t cursor_ = 0;
  int lineHeight_ = 1;
  int charWidth_ = 1;
  int ascent_ = 0;
  int preferredX_ = -1;  // kept while moving up and down

  // Where the view is scrolled to, and where the pixels on screen are: paints
  // between frames keep to the pixels, so that scrolling them stays right.
  int topLine_ = 0;
  int left_ = 0;
  int shownTop_ = 0;
  int shownLeft_ = 0;
  // What the next frame repaints beyond the lines scrolled into sight.
  std::size_t changedFrom_ = SIZE_MAX;  // the first line whose text changed
  std::uint64_t shownCursor_ = 0;       // where the caret is painted
  bool repaintAll_ = false;
  QTimer frame_;
  QElapsedTimer sinceFrame_;
  GlyphCells cells_;
  ScrollBar* vertical_;  // owned by the scroll area
  ScrollBar* horizontal_;
};

}  // namespace linux_backend
