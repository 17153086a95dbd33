// Follows the notes window for the application: reports the window's activity, whether it can be
// seen and used right now (the application active, machine and display awake, the window attached,
// visible, not minimized and exposed), and whether it is in full screen, each only when it changes.
// The application starts and stops the sync checks with the activity; the window's content lays out
// for full screen.
//
// Attach it to the window once the window is shown; attaching the same window again re-evaluates the
// activity, another window moves the watch there. Closing the window detaches it (inactive). stop()
// ends it for good and reports false whatever was reported before. The platform's top bar dressing
// and full-screen presentation options have no counterpart here.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "ui/app/application_activity.h"
#include "ui/app/power_source.h"
#include "ui/toolkit/window_event_watcher.h"

namespace pallimer {

class WindowRaiser : public QObject {
  Q_OBJECT
 public:
  WindowRaiser(ApplicationActivity& application, PowerSource& power, std::function<void(bool)> onActivity,
               std::function<void(bool)> onFullScreenChange, QObject* parent = nullptr);

  void attach(QWidget* window);
  void stop();
  // Recomputes the activity and reports a change.
  void update();

  QWidget* window() const { return watcher_.window(); }

 private:
  void reportFullScreen(bool fullScreen);
  void detach();

  ApplicationActivity& application_;
  PowerSource& power_;
  std::function<void(bool)> onActivity_;
  std::function<void(bool)> onFullScreenChange_;
  toolkit::WindowEventWatcher watcher_;
  bool stopped_ = false;
  std::optional<bool> lastActive_;
  std::optional<bool> lastFullScreen_;
};

}  // namespace pallimer
