/*
 * Turns the events of a top-level widget and of its QWindow into signals through one event filter
 * installed on both. watch() picks the widget, and followHandle() attaches to the QWindow, at once
 * if it exists or later when the widget is shown or its native id changes. The state queries read
 * the two weak pointers and answer false once these are null.
 */
#include "ui/toolkit/window_event_watcher.h"

#include <QApplication>
#include <QWindowStateChangeEvent>

namespace pallimer::toolkit {

WindowEventWatcher::WindowEventWatcher(QObject* parent) : QObject(parent) {}

void WindowEventWatcher::watch(QWidget* widget) {
  QWidget* window = widget ? widget->window() : nullptr;
  if (window == window_) return;
  if (window_) window_->removeEventFilter(this);
  if (handle_) handle_->removeEventFilter(this);
  handle_.clear();
  window_ = window;
  if (!window_) return;
  window_->installEventFilter(this);
  followHandle();
}

// The QWindow exists once the widget was first shown; its exposure events come only to it.
void WindowEventWatcher::followHandle() {
  QWindow* handle = window_ ? window_->windowHandle() : nullptr;
  if (handle == handle_) return;
  if (handle_) handle_->removeEventFilter(this);
  handle_ = handle;
  if (handle_) handle_->installEventFilter(this);
}

bool WindowEventWatcher::isActive() const { return window_ && window_->isActiveWindow(); }

bool WindowEventWatcher::isVisible() const { return window_ && window_->isVisible(); }

bool WindowEventWatcher::isMinimized() const { return window_ && window_->isMinimized(); }

bool WindowEventWatcher::isExposed() const { return handle_ && handle_->isExposed(); }

bool WindowEventWatcher::isFullScreen() const { return window_ && window_->isFullScreen(); }

bool WindowEventWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched == handle_ && event->type() == QEvent::Expose) {
    emit visibilityChanged();
  } else if (watched == window_) {
    switch (event->type()) {
      case QEvent::WinIdChange:
      case QEvent::Show:
        // The handle is followed before the signal goes out, so a receiver that calls isExposed()
        // gets the answer of the current QWindow.
        followHandle();
        emit visibilityChanged();
        break;
      case QEvent::Hide:
        emit visibilityChanged();
        // A spontaneous hide is the window system's (an unmapped, minimized window).
        if (!event->spontaneous()) emit closed();
        break;
      case QEvent::WindowActivate: emit activated(); break;
      case QEvent::WindowStateChange:
        stateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState());
        break;
      default: break;
    }
  }
  // The base filter returns false, so the event still reaches the object it was sent to.
  return QObject::eventFilter(watched, event);
}

void WindowEventWatcher::stateChanged(Qt::WindowStates previous) {
  const Qt::WindowStates now = window_->windowState();
  // The exclusive or leaves only the flags that changed: going from full screen (4) to full screen
  // and minimized (5) gives 1, so minimizedChanged(true) and visibilityChanged() go out and
  // fullScreenChanged() does not.
  if ((previous ^ now) & Qt::WindowMinimized) {
    emit minimizedChanged(now & Qt::WindowMinimized);
    emit visibilityChanged();
  }
  if ((previous ^ now) & Qt::WindowFullScreen) emit fullScreenChanged(now & Qt::WindowFullScreen);
}

}  // namespace pallimer::toolkit

#include "moc_window_event_watcher.cpp"
