/*
 * Turns a window watcher's signals into one-shot actions, each guarded by a flag that a close or a
 * new watch() resets. Clearing focus is put off through a timer, while an opening is recorded
 * directly. Both hooks also try inside watch(), which covers a window that is already up.
 */
#include "ui/settings/settings_window_hooks.h"

#include <QPointer>
#include <QTimer>

namespace pallimer {

SettingsInitialFocus::SettingsInitialFocus(QObject* parent) : QObject(parent) {
  connect(&watcher_, &toolkit::WindowEventWatcher::activated, this, &SettingsInitialFocus::clearOnce);
  connect(&watcher_, &toolkit::WindowEventWatcher::closed, this, [this] { cleared_ = false; });
}

void SettingsInitialFocus::watch(QWidget* widget) {
  cleared_ = false;
  watcher_.watch(widget);
  if (watcher_.isActive()) clearOnce();
}

void SettingsInitialFocus::clearOnce() {
  if (cleared_ || !watcher_.window()) return;
  cleared_ = true;
  // A later turn: the window's own focus handling on activation has run by then.
  const QPointer<QWidget> window = watcher_.window();
  // The window is also the timer's context object, so the call is dropped if the window is
  // destroyed first.
  QTimer::singleShot(0, window, [window] {
    if (QWidget* focused = window ? window->focusWidget() : nullptr) focused->clearFocus();
  });
}

SettingsOpenReporter::SettingsOpenReporter(Analytics* analytics, QObject* parent)
    : QObject(parent), analytics_(analytics) {
  connect(&watcher_, &toolkit::WindowEventWatcher::activated, this, &SettingsOpenReporter::reportOpen);
  connect(&watcher_, &toolkit::WindowEventWatcher::minimizedChanged, this, [this](bool minimized) {
    if (minimized) {
      reportedOpen_ = false;
    } else {
      reportOpen();
    }
  });
  connect(&watcher_, &toolkit::WindowEventWatcher::closed, this, [this] { reportedOpen_ = false; });
}

void SettingsOpenReporter::watch(QWidget* widget) {
  reportedOpen_ = false;
  watcher_.watch(widget);
  reportOpen();
}

void SettingsOpenReporter::reportOpen() {
  // A failed check leaves the flag unset, so a later activation or restore can still report this
  // showing.
  if (reportedOpen_ || !watcher_.window() || !watcher_.isVisible() || watcher_.isMinimized()) return;
  reportedOpen_ = true;
  if (analytics_) analytics_->record(AnalyticsEvent::settingsOpened());
}

}  // namespace pallimer

#include "moc_settings_window_hooks.cpp"
