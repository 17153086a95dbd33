// Processes SIGKILLed at random moments while they sign out or delete the account, on the real
// desktop keychain (GNOME Keyring on the test's own D-Bus session; skipped where it is missing).
// Each kill falls at a random moment after the process has signed in. After each kill, a new
// process restores: it must end signed in with its session stored, or
// signed out with nothing of a session left, and in both cases with the unbind queue worked off.
// PALLIMER_ACCOUNT_KILL_ROUNDS sets the number of kills (a few by default).
#include <random>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/account_client/testing/fake_account_service.h"
#include "platform/testing/core_application.h"
#include "platform/testing/secret_service_session.h"
#include "platform/testing/test_certificate_authority.h"

namespace pallimer {
namespace {

int rounds() {
  const int configured = qEnvironmentVariableIntValue("PALLIMER_ACCOUNT_KILL_ROUNDS");
  return configured > 0 ? configured : 6;
}

class Children {
 public:
  Children(const platform::testing::SecretServiceSession& secretService, const std::string& origin,
           const QString& caFile)
      : arguments_{secretService.lockFile(), "kill-test-" + QString::number(QCoreApplication::applicationPid()),
                   QString::fromStdString(origin), caFile} {}

  void startChild(QProcess& child, const QString& mode) const {
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(ACCOUNT_SESSION_CHILD, arguments_ + QStringList{mode});
  }
  // Waits until the child says it is signed in; false when it ended or fell silent first.
  static bool signedIn(QProcess& child) {
    QByteArray output;
    while (!output.contains("signed-in\n")) {
      if (!child.waitForReadyRead(60000)) return false;
      output += child.readAll();
    }
    return true;
  }

 private:
  QStringList arguments_;
};

TEST(AccountSessionKill, EveryRestoreAfterAKillEndsInAPinnedState) {
  auto& secretService = platform::testing::SecretServiceSession::shared();
  if (!secretService.available()) GTEST_SKIP() << "Secret Service: " << secretService.whyUnavailable();
  platform::testing::coreApplication();
  const platform::testing::TestCertificateAuthority authority;
  testing::FakeAccountService fake(authority.issueServerIdentity());
  QTemporaryDir folder;
  const QString caFile = folder.filePath("ca.pem");
  {
    QFile file(caFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(authority.certificatePem()));
  }
  const Children children(secretService, fake.origin(), caFile);

  // How long an uninterrupted sign-out with its unbind takes here: kills fall anywhere in one and
  // a half times that, so that some children run to their end.
  QProcess timed;
  children.startChild(timed, "sign-out");
  ASSERT_TRUE(Children::signedIn(timed));
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(timed.waitForFinished(60000));
  ASSERT_EQ(timed.exitCode(), 0) << timed.readAll().toStdString();
  const int span = std::max(int(clock.elapsed()) * 3 / 2, 20);

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < rounds(); ++round) {
    const QString mode = round % 2 == 0 ? "sign-out" : "delete";
    const int killAfter = std::uniform_int_distribution<int>(0, span)(random);
    SCOPED_TRACE(mode.toStdString() + " killed after " + std::to_string(killAfter) + " ms");
    QProcess victim;
    children.startChild(victim, mode);
    ASSERT_TRUE(Children::signedIn(victim)) << victim.readAll().toStdString();
    if (victim.waitForFinished(killAfter)) {
      EXPECT_EQ(victim.exitCode(), 0) << victim.readAll().toStdString();
    } else {
      victim.kill();
      ASSERT_TRUE(victim.waitForFinished(10000));
    }

    QProcess restorer;
    children.startChild(restorer, "restore");
    ASSERT_TRUE(restorer.waitForFinished(60000));
    const QString output = QString::fromUtf8(restorer.readAll()).trimmed();
    ASSERT_EQ(restorer.exitCode(), 0) << output.toStdString();
    const QStringList state = output.split('\n').last().split(' ');
    ASSERT_EQ(state.size(), 4) << output.toStdString();
    EXPECT_TRUE(state == (QStringList{"signedIn", "1", "1", "0"}) || state == (QStringList{"signedOut", "0", "0", "0"}))
        << output.toStdString();
  }
}

}  // namespace
}  // namespace pallimer
