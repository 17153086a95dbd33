// Follows the window of one widget for the observers that act on a window (the settings window's
// hooks, the notes window's activity and full-screen reporter): an event filter on the top-level
// widget and on its QWindow turns their events into signals and answers the window's state. The
// watcher holds the window weakly; watching another widget (or none) drops the old window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace pallimer::toolkit {

class WindowEventWatcher : public QObject {
  Q_OBJECT
 public:
  explicit WindowEventWatcher(QObject* parent = nullptr);

  // Watches the top-level window of `widget`; nullptr stops watching.
  void watch(QWidget* widget);
  QWidget* window() const { return window_; }

  // The watched window's state; false without a window.
  bool isActive() const;
  bool isVisible() const;
  bool isMinimized() const;
  // Mapped and drawn on screen; where the compositor reports no occlusion it equals visible.
  bool isExposed() const;
  bool isFullScreen() const;

 signals:
  // The window became the active window (took keyboard focus).
  void activated();
  // It was minimized, or restored from minimized.
  void minimizedChanged(bool minimized);
  // It was closed or hidden by the application.
  void closed();
  // Shown, hidden or its exposure changed.
  void visibilityChanged();
  // It entered or left full screen.
  void fullScreenChanged(bool fullScreen);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followHandle();
  void stateChanged(Qt::WindowStates previous);

  QPointer<QWidget> window_;
  QPointer<QWindow> handle_;
};

}  // namespace pallimer::toolkit
