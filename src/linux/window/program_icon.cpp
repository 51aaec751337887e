#include "linux/window/program_icon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace linux_backend {
namespace {

// A log page with a flash mark: lines of entries on a blue sheet, and the
// amber corner that lights up when a new one arrives.
QImage DrawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1F, 0x5F, 0xA8));
  p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.16, s * 0.16);
  p.setBrush(Qt::white);
  const qreal lineHeight = std::max<qreal>(1.0, s * 0.08);
  const qreal widths[] = {0.56, 0.42, 0.56, 0.34};
  for (int i = 0; i < 4; ++i) {
    p.drawRect(QRectF(s * 0.18, s * (0.24 + 0.15 * i), s * widths[i], lineHeight));
  }
  p.setBrush(QColor(0xF5, 0xA6, 0x23));
  p.drawEllipse(QRectF(s * 0.62, s * 0.58, s * 0.28, s * 0.28));
  return image;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addPixmap(QPixmap::fromImage(DrawIcon(size)));
  return icon;
}

}  // namespace linux_backend
