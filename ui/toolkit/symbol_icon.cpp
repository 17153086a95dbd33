#include "ui/toolkit/symbol_icon.h"

#include <QPainter>
#include <QSvgRenderer>

// A resource compiled into a static library is registered only when asked for by name.
static void registerSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace pallimer::toolkit {
namespace {

QString resourcePath(const QString& name) {
  static const bool registered = (registerSymbolResources(), true);
  Q_UNUSED(registered);
  return QStringLiteral(":/symbols/%1.svg").arg(name);
}

}  // namespace

QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
  QSvgRenderer renderer(resourcePath(name));
  if (!renderer.isValid() || size <= 0) return {};
  const int pixels = qCeil(size * devicePixelRatio);
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  // The drawing is black; keep its coverage and take the colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  painter.end();
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& color) {
  QIcon icon;
  for (const int size : {16, 24, 32, 48}) {
    const QPixmap pixmap = symbolPixmap(name, size, color);
    if (pixmap.isNull()) return {};
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace pallimer::toolkit
