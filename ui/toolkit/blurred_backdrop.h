// What lies beneath a floating widget, blurred: the widgets painted below it in its window (the
// nearest ancestor that fills its own background, that ancestor's children stacked below the
// widget's branch, and so on down to the widget's own lower siblings), rendered over the widget's
// area and blurred, so that text scrolling under a translucent capsule is a soft shade and never
// competes with what the capsule shows.
#pragma once

#include <QImage>
#include <QWidget>

namespace pallimer::toolkit {

// The picture beneath `widget`, `reach` device-independent pixels wider on each side (what a blur
// of that radius reads from); null for a widget without a parent, which has nothing beneath it.
QImage backdrop(const QWidget& widget, int reach);

// A backdrop of that reach blurred by about the same radius and cut to the widget's size.
QImage blurredBackdrop(QImage backdrop, int radius);

// `image` blurred in place: three box passes each way, close to a Gaussian of the same reach.
void blurImage(QImage& image, int radius);

}  // namespace pallimer::toolkit
