/*
 * Computes where a window's frame goes, centred on an anchor and clamped to the screen's available
 * area, and moves the window there.
 */
#include "ui/toolkit/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace pallimer::toolkit {

QPoint centredFrameOrigin(const QSize& size, const QRect& anchor, const QRect& available) {
  QRect frame(QPoint(0, 0), size);
  frame.moveCenter(anchor.center());
  // Right and bottom first: a frame wider or taller than the area keeps its title bar on screen.
  const int x = std::max(std::min(frame.left(), available.right() + 1 - size.width()), available.left());
  // QRect's bottom() is top + height - 1, hence the + 1: in an area from y 30 with height 700, a
  // frame 300 high starts at 730 - 300 = 430 at the lowest.
  const int y = std::max(std::min(frame.top(), available.bottom() + 1 - size.height()), available.top());
  return {x, y};
}

void placeOver(QWidget& window, const QWidget* over) {
  const QWidget* parent = over ? over->window() : nullptr;
  QScreen* screen = parent ? parent->screen() : window.screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  const QRect anchor = parent ? parent->frameGeometry() : available;
  window.move(centredFrameOrigin(window.frameGeometry().size(), anchor, available));
}

}  // namespace pallimer::toolkit
