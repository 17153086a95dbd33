/*
 * Answers the browser login's questions about windows from Qt Widgets and opens its page through
 * the desktop. Windows are passed as QObject pointers and turned back into widgets for each query.
 * A focus listener remembers the last active window, which serves as the main window when no
 * window is active. The QApplication must exist before installation, because the constructor reads
 * and connects to it.
 */
#include "ui/browser_login/qt_browser_presentation.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QWindow>
#include <QWidget>

#include "app/browser_login/browser_presentation_platform.h"

namespace pallimer {
namespace {

// Yields null for an object that is not a widget; the callers below use the result unchecked, so
// they must be given live widgets.
QWidget* widgetOf(QObject* window) { return qobject_cast<QWidget*>(window); }

class QtBrowserPresentation final : public QObject, public BrowserPresentationPlatform {
 public:
  explicit QtBrowserPresentation(std::function<bool()> callbackRouteListens)
      : callbackRouteListens_(std::move(callbackRouteListens)) {
    // Covers a window that was already active before the first focus change is reported.
    lastActive_ = QApplication::activeWindow();
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
      // When focus leaves the application there is no active window, and the previous one is kept.
      if (QWidget* active = QApplication::activeWindow()) lastActive_ = active;
    });
  }

  Window keyWindow() const override { return QApplication::activeWindow(); }
  // The last active window while it is shown.
  Window mainWindow() const override { return lastActive_ && lastActive_->isVisible() ? lastActive_.data() : nullptr; }
  QList<Window> windows() const override {
    QList<Window> result;
    for (QWidget* widget : QApplication::topLevelWidgets()) result.append(widget);
    return result;
  }
  bool isActive() const override { return QGuiApplication::applicationState() == Qt::ApplicationActive; }
  // Activating the window below activates the application too.
  void activate() override {}

  bool isVisible(Window window) const override { return widgetOf(window)->isVisible(); }
  bool canBecomeKey(Window window) const override {
    const QWidget* widget = widgetOf(window);
    const Qt::WindowType type = widget->windowType();
    return widget->isEnabled() && (type == Qt::Window || type == Qt::Dialog) &&
           !widget->testAttribute(Qt::WA_ShowWithoutActivating);
  }
  bool isKey(Window window) const override { return window == QApplication::activeWindow(); }
  bool hasScreen(Window window) const override { return widgetOf(window)->screen() != nullptr; }
  void makeKeyAndOrderFront(Window window) override {
    QWidget* widget = widgetOf(window);
    widget->raise();
    widget->activateWindow();
  }

  // The callback scheme does not matter here; the route is asked anew on each call, so the answer
  // follows its current state.
  bool canStart(const QString&) const override { return callbackRouteListens_(); }
  bool start(const QUrl& url) override { return QDesktopServices::openUrl(url); }

 private:
  std::function<bool()> callbackRouteListens_;
  // Becomes null when the widget is destroyed, so mainWindow then reports no window.
  QPointer<QWidget> lastActive_;
};

}  // namespace

void installQtBrowserPresentation(std::function<bool()> callbackRouteListens) {
  BrowserPresentationPlatform::install(std::make_shared<QtBrowserPresentation>(std::move(callbackRouteListens)));
}

}  // namespace pallimer
