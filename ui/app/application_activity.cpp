/*
 * Debounces the platform's state reports: follow() starts or stops a single-shot timer, and only
 * its timeout, through resign(), clears the flag.
 */
#include "ui/app/application_activity.h"

#include <QGuiApplication>

namespace pallimer {

ApplicationActivity::ApplicationActivity(std::chrono::milliseconds settleDelay, QObject* parent) : QObject(parent) {
  settling_.setSingleShot(true);
  settling_.setInterval(settleDelay);
  connect(&settling_, &QTimer::timeout, this, &ApplicationActivity::resign);
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    active_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    connect(application, &QGuiApplication::applicationStateChanged, this, &ApplicationActivity::follow);
  }
}

void ApplicationActivity::follow(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    settling_.stop();
    // With the default 300 ms, a return after 200 ms ends here, because the flag was never
    // cleared.
    if (active_) return;
    active_ = true;
    emit becameActive();
  } else if (active_ && !settling_.isActive()) {
    // Further inactive reports don't restart the timer, so the delay counts from the first.
    settling_.start();
  }
}

void ApplicationActivity::resign() {
  active_ = false;
  emit resignedActive();
}

}  // namespace pallimer

#include "moc_application_activity.cpp"
