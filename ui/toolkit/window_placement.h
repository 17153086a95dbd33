// Where a new window first appears: centred over the window it was opened from, or on its screen
// when there is none, and moved back inside that screen's available area where it would stick out.
// Positions here are Qt's: the top-left corner of the frame, y growing downwards.
#pragma once

#include <QRect>
#include <QWidget>

namespace pallimer::toolkit {

// The top-left corner of a `size` frame centred on `anchor` and kept inside `available`; a frame
// larger than `available` keeps its top-left corner on it.
QPoint centredFrameOrigin(const QSize& size, const QRect& anchor, const QRect& available);

// Moves `window` (before it first shows) over `over`'s window, or to the middle of its screen when
// `over` is null.
void placeOver(QWidget& window, const QWidget* over);

}  // namespace pallimer::toolkit
