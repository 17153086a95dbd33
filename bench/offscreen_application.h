// The one QApplication of a benchmark program that shows widgets, on the offscreen platform.
#pragma once

#include <QApplication>
#include <QByteArray>

namespace benchnotes {

// Made on first use with the program's name; never destroyed: at exit Qt's own globals may
// already be gone.
inline QApplication& offscreenApplication(const char* programName) {
  static QByteArray name(programName);
  static int argc = 1;
  static char* argv[] = {name.data(), nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace benchnotes
