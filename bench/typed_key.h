// A key typed into an editor and the time until what it set off, its repaint included, is done: the
// keystroke of the benchmarks that type into long notes.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <chrono>

namespace benchnotes {

// Delivers what the last event set off, the repaint included.
inline void flush() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Types "x" into `view`; the seconds until it and its repaint are done.
inline double typeKeyAndRepaint(QWidget& view) {
  const auto start = std::chrono::steady_clock::now();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  QApplication::sendEvent(&view, &press);
  flush();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace benchnotes
