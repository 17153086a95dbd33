// The D-Bus power source on a private bus of the test's own: only the owners of logind's and the
// screen saver's names are heard.
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "ui/app/power_source.h"

namespace pallimer {
namespace {

// A dbus-daemon of its own, ended with the test.
struct PrivateBus {
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!process.waitForReadyRead(10'000)) return;
    address = QString::fromUtf8(process.readLine()).trimmed();
  }
  ~PrivateBus() {
    process.kill();
    process.waitForFinished();
  }
  QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address, name); }

  QProcess process;
  QString address;
};

// Long enough for a bus message on a loaded machine; only a listener that never hears fails.
constexpr int kHeard = 60'000;

bool send(const QDBusConnection& connection, const QString& path, const QString& interface, const QString& name,
          bool value) {
  QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
  signal << value;
  return connection.send(signal);
}

void screenSaver(const QDBusConnection& connection, bool active) {
  send(connection, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", active);
}

void logind(const QDBusConnection& connection, bool sleeping) {
  send(connection, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", sleeping);
}

TEST(SessionPowerSource, FollowsTheOwnersOfLogindAndTheScreenSaverOnly) {
  PrivateBus bus;
  if (bus.address.isEmpty()) GTEST_SKIP() << "no dbus-daemon";
  const QDBusConnection listener = bus.connect(QStringLiteral("power-listener"));
  ASSERT_TRUE(listener.isConnected());
  SessionPowerSource power(listener, listener);

  const QDBusConnection impostor = bus.connect(QStringLiteral("power-impostor"));
  screenSaver(impostor, true);
  logind(impostor, true);
  QTest::qWait(200);
  EXPECT_FALSE(power.isDisplayAsleep());
  EXPECT_FALSE(power.isAsleep());

  QDBusConnection services = bus.connect(QStringLiteral("power-services"));
  ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.login1")));
  // The listener learns the new owners from the bus in its own time, and drops what they say until
  // then: they say it again until it is heard.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        screenSaver(services, true);
        return power.isDisplayAsleep();
      },
      kHeard));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        logind(services, true);
        return power.isAsleep();
      },
      kHeard));
  logind(services, false);
  screenSaver(services, false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !power.isAsleep() && !power.isDisplayAsleep(); }, kHeard));

  for (const char* name : {"power-listener", "power-impostor", "power-services"}) {
    QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
  }
}

}  // namespace
}  // namespace pallimer
