// The settings window's two hooks, each over a watcher of the window it is placed in.
// SettingsInitialFocus clears the focus widget once per showing, one event-loop turn after the window
// became active, so no field or control holds keyboard focus when the window comes up.
// SettingsOpenReporter records "Settings.opened" once per showing while the window is visible and not
// minimized: a close or a minimize starts a new showing; switching away and back does not.
#pragma once

#include <QObject>

#include "app/analytics/analytics.h"
#include "ui/toolkit/window_event_watcher.h"

namespace pallimer {

class SettingsInitialFocus : public QObject {
  Q_OBJECT
 public:
  explicit SettingsInitialFocus(QObject* parent = nullptr);

  // Follows `widget`'s window (none: stops); clears at once when that window is active.
  void watch(QWidget* widget);
  void stop() { watch(nullptr); }

 private:
  void clearOnce();

  toolkit::WindowEventWatcher watcher_;
  bool cleared_ = false;
};

class SettingsOpenReporter : public QObject {
  Q_OBJECT
 public:
  // Records on `analytics`; without one a showing only counts as reported.
  explicit SettingsOpenReporter(Analytics* analytics, QObject* parent = nullptr);

  // Follows `widget`'s window (none: stops) and reports at once when it is up.
  void watch(QWidget* widget);
  void stop() { watch(nullptr); }

 private:
  void reportOpen();

  Analytics* analytics_;
  toolkit::WindowEventWatcher watcher_;
  bool reportedOpen_ = false;
};

}  // namespace pallimer
