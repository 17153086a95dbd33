// Screenshots of widget tests under a private X server (x_server.h), kept for review in the
// directory the test target names as PALLIMER_ARTEFACT_DIR (<build>/test-artifacts/), and the test
// that text was drawn: the count of pixels in an area clearly darker than a light page.
#pragma once

#include <QDir>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

namespace pallimer::testing {

// Saves a picture under `name` and returns it.
inline QImage saveScreenshot(const QImage& image, const QString& name) {
  QDir().mkpath(QStringLiteral(PALLIMER_ARTEFACT_DIR));
  EXPECT_TRUE(image.save(QStringLiteral(PALLIMER_ARTEFACT_DIR "/") + name));
  return image;
}

// Saves the window's picture under `name` and returns it.
inline QImage saveScreenshot(QWidget& window, const QString& name) { return saveScreenshot(window.grab().toImage(), name); }

// Pixels of `area` that are clearly darker than the page: drawn text. Text in a secondary colour
// needs a lighter bound.
inline int inkPixels(const QImage& image, const QRect& area, int darkerThan = 120) {
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ink += qGray(image.pixel(x, y)) < darkerThan;
  }
  return ink;
}

}  // namespace pallimer::testing
