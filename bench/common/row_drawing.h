// What drawing the rows the log view paints costs, one way against another on
// the same rows: the rows each paint of the view asked for (their text and
// where it starts, read from the view as it paints) are noted, and afterwards
// drawn again by each way onto an image like the view's, one painter per
// paint, each row's background included, timed by the thread's CPU clock.
// The ways: the glyph cells the view drew with (copied pixels, Qt's drawText
// for what they cannot draw), QPainter::drawText, QStaticText kept per distinct
// line, and glyph runs (QTextLayout's, drawn by QPainter::drawGlyphRun) kept
// per distinct line.
#pragma once

#include <QObject>
#include <string>
#include <vector>

#include "linux/log_view/log_view.h"

namespace bench {

class RowRecorder : public QObject {
 public:
  explicit RowRecorder(linux_backend::LogView& view);
  void Clear() { paints_.clear(); }
  long Rows() const;

  struct Figures {
    double cellsUs = 0, drawTextUs = 0, staticTextUs = 0, glyphRunsUs = 0;
    long rows = 0;
    double BestQt() const;
  };
  // Draws the rows noted so far each way; CPU microseconds per row.
  Figures Replay() const;
  // One line with the figures and the ratio of the cells to Qt's best.
  static void Print(const char* label, const Figures& figures);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Row {
    std::string text;
    int x;    // where the text starts in the view, negative when scrolled right
    int row;  // the row of the viewport
  };
  linux_backend::LogView& view_;
  std::vector<std::vector<Row>> paints_;
};

}  // namespace bench
