#include "platform/testing/secret_service_session.h"

#include <chrono>
#include <thread>

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

#include "platform/keychain/secret_service_keychain.h"

namespace platform::testing {

namespace {

constexpr char kBusConfiguration[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

SecretServiceSession &SecretServiceSession::shared() {
    static SecretServiceSession session;
    return session;
}

SecretServiceSession::SecretServiceSession() {
    const QString busProgram = QStandardPaths::findExecutable("dbus-daemon");
    const QString keyringProgram = QStandardPaths::findExecutable("gnome-keyring-daemon");
    if (busProgram.isEmpty() || keyringProgram.isEmpty()) {
        why_ = "needs dbus-daemon and gnome-keyring-daemon";
        return;
    }
    // The standard session configuration would start the desktop's own keyring (with the user's
    // home and no password) for a request that reaches the bus before ours owns the name; that
    // keyring then asks for a collection through a prompt nobody answers, and the request never
    // returns. This bus starts nothing: such a request fails at once and is tried again.
    const QString configFile = folder_.filePath("bus.conf");
    {
        QFile config(configFile);
        if (!config.open(QIODevice::WriteOnly) || config.write(kBusConfiguration) < 0) {
            why_ = "the session bus configuration could not be written";
            return;
        }
    }
    bus_.start(busProgram, {"--config-file=" + configFile, "--nofork", "--print-address=1"});
    if (!bus_.waitForReadyRead(10000)) {
        why_ = "the session bus did not start";
        return;
    }
    const QByteArray address = bus_.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    environment.insert("HOME", folder_.path());
    environment.insert("XDG_DATA_HOME", folder_.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", folder_.path());
    keyring_.setProcessEnvironment(environment);
    keyring_.start(keyringProgram, {"--unlock", "--components=secrets", "--foreground"});
    // No event loop runs here, so the password is pushed through the pipe by hand.
    keyring_.waitForStarted();
    keyring_.write("test-password");
    keyring_.waitForBytesWritten();
    keyring_.closeWriteChannel();
    available_ = waitUntilServing();
    if (!available_) why_ = "GNOME Keyring did not come up on the private bus";
}

SecretServiceSession::~SecretServiceSession() {
    for (QProcess *process : {&keyring_, &bus_}) {
        process->kill();
        process->waitForFinished();
    }
}

// A request that reaches the keyring before it has made its login collection from the password
// leaves it without one, so the first request waits for the collection's file.
bool SecretServiceSession::waitUntilServing() {
    QDeadlineTimer deadline(15000);
    const QString loginKeyring = folder_.filePath("data/keyrings/login.keyring");
    while (!QFile::exists(loginKeyring) && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SecretServiceKeychain probe("probe", lockFile());
    while (!deadline.hasExpired()) {
        try {
            probe.add("pallimer.test.probe", "probe", "probe");
            probe.remove("pallimer.test.probe", "probe");
            return true;
        } catch (const KeychainError &) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return false;
}

} // namespace platform::testing
