/*
 * Combines application, power and window state into one activity flag and tracks full screen
 * beside it. The activity signals all lead to update(), which works the whole condition out
 * afresh, so the order in which they arrive does not matter. The last reported values filter out
 * repeats, except in stop(), which reports false regardless.
 */
#include "ui/app/window_raiser.h"

namespace pallimer {

WindowRaiser::WindowRaiser(ApplicationActivity& application, PowerSource& power, std::function<void(bool)> onActivity,
                           std::function<void(bool)> onFullScreenChange, QObject* parent)
    : QObject(parent),
      application_(application),
      power_(power),
      onActivity_(std::move(onActivity)),
      onFullScreenChange_(std::move(onFullScreenChange)) {
  connect(&application_, &ApplicationActivity::becameActive, this, &WindowRaiser::update);
  connect(&application_, &ApplicationActivity::resignedActive, this, &WindowRaiser::update);
  connect(&power_, &PowerSource::asleepChanged, this, &WindowRaiser::update);
  connect(&power_, &PowerSource::displayAsleepChanged, this, &WindowRaiser::update);
  connect(&watcher_, &toolkit::WindowEventWatcher::visibilityChanged, this, &WindowRaiser::update);
  connect(&watcher_, &toolkit::WindowEventWatcher::minimizedChanged, this, &WindowRaiser::update);
  connect(&watcher_, &toolkit::WindowEventWatcher::fullScreenChanged, this, &WindowRaiser::reportFullScreen);
  // Detaching first leaves update() without a window, so it comes out inactive.
  connect(&watcher_, &toolkit::WindowEventWatcher::closed, this, [this] {
    detach();
    update();
  });
}

void WindowRaiser::attach(QWidget* window) {
  if (stopped_ || !window) return;
  // Compares top-level windows, so a child widget of the watched window does not restart the
  // watch.
  if (window->window() != watcher_.window()) {
    watcher_.watch(window);
    reportFullScreen(watcher_.isFullScreen());
  }
  update();
}

void WindowRaiser::detach() { watcher_.watch(nullptr); }

void WindowRaiser::reportFullScreen(bool fullScreen) {
  if (lastFullScreen_ == fullScreen) return;
  lastFullScreen_ = fullScreen;
  if (onFullScreenChange_) onFullScreenChange_(fullScreen);
}

void WindowRaiser::update() {
  if (stopped_) return;
  const bool active = application_.isActive() && !power_.isAsleep() && !power_.isDisplayAsleep() &&
                      watcher_.window() && watcher_.isVisible() && !watcher_.isMinimized() && watcher_.isExposed();
  // Empty before the first report, so the first result goes out even when it is false.
  if (lastActive_ == active) return;
  lastActive_ = active;
  if (onActivity_) onActivity_(active);
}

void WindowRaiser::stop() {
  // Set before detaching, so an update() set off by that returns early and false is reported once,
  // below.
  stopped_ = true;
  detach();
  disconnect(&application_, nullptr, this, nullptr);
  disconnect(&power_, nullptr, this, nullptr);
  if (onActivity_) onActivity_(false);
}

}  // namespace pallimer

#include "moc_window_raiser.cpp"
