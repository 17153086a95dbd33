/*
 * Turns two D-Bus signals into two remembered flags. Each signal reaches a private slot, which
 * hands its bool to a base-class setter that stores and announces it. The constructor only
 * subscribes and doesn't ask for the current state, so both flags start false until a signal
 * arrives.
 */
#include "ui/app/power_source.h"

#include <QDBusConnection>

namespace pallimer {
namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

}  // namespace

void PowerSource::setAsleep(bool asleep) {
  if (asleep == asleep_) return;
  // Stored before the emit, so a directly connected slot that reads isAsleep() gets the new value.
  asleep_ = asleep;
  emit asleepChanged(asleep);
}

void PowerSource::setDisplayAsleep(bool asleep) {
  if (asleep == displayAsleep_) return;
  displayAsleep_ = asleep;
  emit displayAsleepChanged(asleep);
}

SessionPowerSource::SessionPowerSource(QObject* parent)
    : SessionPowerSource(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent) {}

// Signals are matched by the service's name, so only the owner of that name on the bus is heard.
SessionPowerSource::SessionPowerSource(QDBusConnection system, QDBusConnection session, QObject* parent)
    : PowerSource(parent) {
  if (system.isConnected()) {
    // The slot is named by a string: renaming it or changing its bool parameter still compiles,
    // but the signal no longer arrives.
    system.connect(kLogindService, kLogindPath, kLogindInterface, QStringLiteral("PrepareForSleep"), this,
                   SLOT(prepareForSleep(bool)));
  }
  if (session.isConnected()) {
    session.connect(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, QStringLiteral("ActiveChanged"), this,
                    SLOT(screenSaverActiveChanged(bool)));
  }
}

void SessionPowerSource::prepareForSleep(bool sleeping) { setAsleep(sleeping); }

// An active screen saver counts as a sleeping display, even if the panel stays lit.
void SessionPowerSource::screenSaverActiveChanged(bool active) { setDisplayAsleep(active); }

}  // namespace pallimer

#include "moc_power_source.cpp"
