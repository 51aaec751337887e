// The log view Text1: a read-only text view over a LogStore that paints only the
// lines in sight. It scrolls both ways without wrapping, keeps a caret and a
// selection (a LogCaret, moved by the keys and the mouse), offers a selection as
// the primary selection, copies with Ctrl+C or its context menu, and marks the
// matches of a search in sight, found as the find bar finds them (LogSearch).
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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/log_view/glyph_cells.h"
#include "linux/log_view/log_caret.h"
#include "linux/log_view/log_search.h"
#include "linux/log_view/log_store.h"

namespace linux_backend {

class LogView : public QAbstractScrollArea, private CaretLayout {
  Q_OBJECT

 public:
  explicit LogView(QWidget* parent = nullptr);

  // Positions are byte offsets into the UTF-8 text.
  std::string Text() const { return store_.Text(); }
  // The text to take, in order, in blocks of whole characters; stops when take
  // gives false. Only one block is held at a time.
  void TextInBlocks(const std::function<bool(std::string_view block)>& take) const;
  void SetText(std::string_view text);
  // A caret standing at the end follows the new text into view; any other
  // selection and the scroll position stay as they were.
  void AppendText(std::string_view tail);
  std::uint64_t TextLength() const { return store_.Size(); }
  void SetCaret(std::uint64_t position);
  std::uint64_t Caret() const { return caret_.Position(); }
  // The selection's other end; the caret's own offset when nothing is selected.
  std::uint64_t Anchor() const { return caret_.Anchor(); }
  // Selects from anchor to cursor, the caret at cursor, and scrolls it into sight.
  void Select(std::uint64_t anchor, std::uint64_t cursor);
  std::string SelectedText() const;
  // The selection's ends, in order (equal: none).
  std::pair<std::uint64_t, std::uint64_t> Selection() const { return caret_.Selection(); }
  void SelectAll();
  void Copy() const;
  // Every match of the needle in sight is marked (an empty needle: none).
  void HighlightMatches(const QString& needle, Qt::CaseSensitivity sensitivity);

  const LogStore& Store() const { return store_; }
  // The lines in sight, as the next frame at the latest paints them.
  int FirstVisibleLine() const { return topLine_; }
  int VisibleLineCount() const;
  // Where the character at offset is on the viewport (a line's end: one
  // column), and the offset at a viewport point, as the screen shows them.
  QRect OffsetRect(std::uint64_t offset) const;
  std::uint64_t OffsetAt(const QPoint& viewportPoint) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  class ScrollBar;

  QString LineText(std::size_t line) const;
  // A line from cells when they draw it exactly (false: nothing painted), else by Qt.
  bool PaintLineFromCells(QPainter& painter, std::size_t line, int top, bool marked);
  void PaintLine(QPainter& painter, std::size_t line, int top,
                 std::span<const TextMatch> marks) const;
  void PaintCaret(QPainter& painter, std::size_t line, int top) const;
  // The marked matches that lie within the lines [first, end), in order.
  std::vector<TextMatch> MatchesIn(std::size_t first, std::size_t end) const;
  // Behind the text: the marked matches in a line.
  void PaintMatches(QPainter& painter, std::size_t line, int top,
                    std::span<const TextMatch> marks) const;
  // x of a byte offset within its line, in pixels from the line's start.
  int XOf(std::size_t line, std::uint64_t offset) const override;
  std::uint64_t OffsetAtX(std::size_t line, int x) const override;
  // What a double and a triple click select.
  void SelectWordAt(std::uint64_t offset);
  void SelectLineAt(std::uint64_t offset);
  // The selection, as the primary selection where the platform has one.
  void OfferSelection();
  // After the caret moved: brought into sight and repainted.
  void CaretMoved(bool hadSelection);
  void EnsureCursorVisible();
  int PageLines() const override;
  int MaxTopLine() const;
  int MaxLeft() const;

  // Frames: what changed since the last one reaches the screen in the next.
  void ScheduleFrame();
  void Frame();
  void SyncScrollBars();
  void ShowChanges();
  void UpdateLines(std::size_t from, std::size_t to);

  LogStore store_;
  LogCaret caret_{store_};
  int lineHeight_ = 1;
  int charWidth_ = 1;
  int ascent_ = 0;
  bool mouseSelecting_ = false;
  // A press soon after a double click, near it, selects the line.
  QElapsedTimer sinceDoubleClick_;
  QPoint doubleClickAt_;
  std::optional<LogSearch> marked_;  // the needle whose matches are marked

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
