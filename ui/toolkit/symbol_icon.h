// The symbol images of the views, under their symbol names ("magnifyingglass", "archivebox", ...):
// small SVGs of our own, bundled as resources and drawn through Qt SVG in one colour.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace pallimer::toolkit {

// The symbol drawn in `color` into a square of `size` logical pixels at the device pixel ratio; a
// null pixmap for a name that is not bundled.
QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// The symbol as an icon in `color` at the usual sizes; a null icon for a name that is not bundled.
QIcon symbolIcon(const QString& name, const QColor& color = Qt::black);

}  // namespace pallimer::toolkit
