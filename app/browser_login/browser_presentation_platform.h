// What the system-browser presenter needs of the desktop: the application's windows (opaque
// objects), activating the application and a window, opening a URL in the user's browser, and
// whether the callback route to this process is listening. ui/browser_login implements it over
// Qt Widgets; the application installs that at start. A process that installed none has no
// window, so a presentation fails with presentationUnavailable. Main thread only.
#pragma once

#include <memory>

#include <QList>
#include <QObject>
#include <QUrl>

namespace pallimer {

class BrowserPresentationPlatform {
 public:
  using Window = QObject*;

  virtual ~BrowserPresentationPlatform() = default;

  virtual Window keyWindow() const = 0;
  virtual Window mainWindow() const = 0;
  // In the platform's order.
  virtual QList<Window> windows() const = 0;
  virtual bool isActive() const = 0;
  virtual void activate() = 0;

  virtual bool isVisible(Window window) const = 0;
  virtual bool canBecomeKey(Window window) const = 0;
  virtual bool isKey(Window window) const = 0;
  virtual bool hasScreen(Window window) const = 0;
  virtual void makeKeyAndOrderFront(Window window) = 0;

  // Whether a callback with the scheme can reach this process.
  virtual bool canStart(const QString& callbackURLScheme) const = 0;
  // Opens the URL in the user's browser; whether that started.
  virtual bool start(const QUrl& url) = 0;

  // The platform installed for the process; one without windows until one is installed. Whoever
  // keeps it shares it, so a later install never pulls it from under a presenter.
  static std::shared_ptr<BrowserPresentationPlatform> installed();
  static void install(std::shared_ptr<BrowserPresentationPlatform> platform);
};

}  // namespace pallimer
