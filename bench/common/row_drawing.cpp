/*
 * An event filter on the view's viewport notes the rows each paint covers, with their text taken
 * from the store at that moment. Replay then draws every noted paint again, four ways, onto an
 * image of the viewport's device size. Both the filter and Replay run under BenchWork, so their
 * CPU is not the program's. Clear drops the noted paints between measurements.
 */
#include "row_drawing.h"

#include <QCache>
#include <QEvent>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QTextLayout>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "linux/log_view/glyph_cells.h"
#include "measure.h"
#include "store_reads.h"

namespace bench {
namespace {

constexpr int kMargin = 3;  // the view's

}  // namespace

RowRecorder::RowRecorder(linux_backend::LogView& view) : view_(view) {
  view.viewport()->installEventFilter(this);
}

long RowRecorder::Rows() const {
  long rows = 0;
  for (const auto& paint : paints_) rows += static_cast<long>(paint.size());
  return rows;
}

bool RowRecorder::eventFilter(QObject*, QEvent* event) {
  // Always returns false, so the view still paints: the filter only watches.
  if (event->type() != QEvent::Paint) return false;
  BenchWork work;
  const int lineHeight = std::max(1, QFontMetrics(view_.font()).lineSpacing());
  const QRect bounds = static_cast<QPaintEvent*>(event)->region().boundingRect();
  const int x = kMargin - view_.horizontalScrollBar()->value();
  const linux_backend::LogStore& store = view_.Store();
  std::vector<Row> rows;
  // QRect's bottom is inclusive. With a line height of 16 and bounds from 20 to 50, rows 1 to 3
  // are noted. Rows past the store's last line are kept with empty text, so their background is
  // still drawn.
  for (int row = std::max(0, bounds.top() / lineHeight);
       row <= std::max(0, bounds.bottom() / lineHeight); ++row) {
    const std::size_t line = static_cast<std::size_t>(view_.FirstVisibleLine() + row);
    rows.push_back(
        {line < store.LineCount() ? std::string(store.Line(line)) : std::string(), x, row});
  }
  paints_.push_back(std::move(rows));
  return false;
}

double RowRecorder::Figures::BestQt() const {
  // Only the Qt ways are compared; the glyph cells are not among them.
  return std::min({drawTextUs, staticTextUs, glyphRunsUs});
}

RowRecorder::Figures RowRecorder::Replay() const {
  BenchWork work;
  const QFont font = view_.font();
  const QFontMetrics metrics(font);
  const int lineHeight = std::max(1, metrics.lineSpacing());
  const int ascent = metrics.ascent();
  const QColor text = view_.palette().color(QPalette::Text);
  const QColor base = view_.palette().base().color();
  const QWidget* viewport = view_.viewport();
  const qreal ratio = viewport->devicePixelRatioF();
  // The image is in device pixels, and its ratio is set so that the painter works in logical
  // pixels, as the viewport does.
  QImage image(static_cast<int>(viewport->width() * ratio),
               static_cast<int>(viewport->height() * ratio), QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  const int width = viewport->width();
  Figures figures;
  figures.rows = Rows();
  // With nothing noted, the figures stay zero and timed never divides by zero.
  if (figures.rows == 0) return figures;

  // Each way paints every noted paint with a painter of its own, as the view does.
  const auto timed = [&](const std::function<void(QPainter&, const Row&, int top)>& draw) {
    const double start = ThreadCpuMs();
    for (const auto& paint : paints_) {
      QPainter painter(&image);
      painter.setFont(font);
      painter.setPen(text);
      for (const Row& row : paint) draw(painter, row, row.row * lineHeight);
    }
    // Milliseconds become microseconds per row: for example, 12 ms over 6,000 rows gives 2 µs.
    return (ThreadCpuMs() - start) * 1e3 / static_cast<double>(figures.rows);
  };
  // Each way pays for the row's fill. The clip cuts text that overhangs the row, and each way
  // turns clipping off again after its row.
  const auto background = [&](QPainter& painter, int top) {
    painter.fillRect(QRect(0, top, width, lineHeight), base);
    painter.setClipRect(QRect(0, top, width, lineHeight));
  };

  const auto byDrawText = [&](QPainter& painter, const Row& row, int top) {
    background(painter, top);
    painter.drawText(row.x, top + ascent, QString::fromStdString(row.text));
    painter.setClipping(false);
  };
  // Qt's own glyph cache starts warm for every way alike.
  timed(byDrawText);
  linux_backend::GlyphCells cells;
  cells.SetStyle({font, text, base, std::max(1, metrics.horizontalAdvance(QLatin1Char('0'))),
                  lineHeight, ascent, ratio, viewport->logicalDpiY()});
  figures.cellsUs = timed([&](QPainter& painter, const Row& row, int top) {
    // When the cells cannot draw a line, drawText draws it instead, and that cost counts toward
    // cellsUs.
    if (const QImage* line = cells.DrawLine(row.text, row.x, width)) {
      painter.drawImage(QPoint(0, top), *line);
    } else {
      byDrawText(painter, row, top);
    }
  });
  figures.drawTextUs = timed(byDrawText);

  // QCache owns what is inserted and deletes it when evicted. Preparing a line is paid only when
  // the line is first met, or again after eviction.
  QCache<QByteArray, QStaticText> statics(256);
  figures.staticTextUs = timed([&](QPainter& painter, const Row& row, int top) {
    background(painter, top);
    const QByteArray key = QByteArray::fromStdString(row.text);
    QStaticText* kept = statics.object(key);
    if (kept == nullptr) {
      kept = new QStaticText(QString::fromStdString(row.text));
      kept->setTextFormat(Qt::PlainText);
      kept->prepare(painter.transform(), font);
      statics.insert(key, kept);
    }
    // Static text and glyph runs take the row's top as their origin. drawText takes the baseline,
    // top plus ascent.
    painter.drawStaticText(QPointF(row.x, top), *kept);
    painter.setClipping(false);
  });

  QCache<QByteArray, QList<QGlyphRun>> runs(256);
  figures.glyphRunsUs = timed([&](QPainter& painter, const Row& row, int top) {
    background(painter, top);
    const QByteArray key = QByteArray::fromStdString(row.text);
    QList<QGlyphRun>* kept = runs.object(key);
    if (kept == nullptr) {
      QTextLayout layout(QString::fromStdString(row.text), font);
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      kept = new QList<QGlyphRun>(layout.glyphRuns());
      runs.insert(key, kept);
    }
    for (const QGlyphRun& run : *kept) painter.drawGlyphRun(QPointF(row.x, top), run);
    painter.setClipping(false);
  });
  return figures;
}

// The ratio is printed as 0 when Qt's best figure is 0.
void RowRecorder::Print(const char* label, const Figures& f) {
  std::printf(
      "%-30s %s rows: glyph cells %.2f us, Qt drawText %.2f us, QStaticText %.2f us, "
      "glyph runs %.2f us; cells / Qt's best %.2f\n",
      label, Thousands(f.rows).c_str(), f.cellsUs, f.drawTextUs, f.staticTextUs, f.glyphRunsUs,
      f.BestQt() > 0 ? f.cellsUs / f.BestQt() : 0.0);
}

}  // namespace bench
