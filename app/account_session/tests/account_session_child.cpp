// The process the kill test starts and SIGKILLs: an account session over the Secret Service of the
// test's D-Bus session and the test's fake account service. Arguments: lock file, environment id,
// service origin, CA certificate file, mode.
//   sign-out  restore; sign in unless signed in; print "signed-in"; sign out and let the unbind
//             job run
//   delete    restore; sign in unless signed in; print "signed-in"; delete the account
//   restore   restore, let the unbind job run, restore again, and print
//             "<status> <active account stored> <session stored> <unbinds queued>"
// Exits 0 when the mode ran to its end.
#include <chrono>
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>

#include "app/account_client/account_client.h"
#include "app/account_client/enrollment_client.h"
#include "app/account_session/account_session.h"
#include "app/account_session/testing/redirect_following_presenter.h"
#include "app/browser_login/web_apple_credential_provider.h"
#include "platform/http/network_http_client.h"
#include "platform/keychain/secret_service_keychain.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/run_until.h"

namespace {

using namespace pallimer;
using platform::testing::awaitBlocking;

const char* statusName(AccountSessionStatus status) {
  switch (status) {
    case AccountSessionStatus::signedOut: return "signedOut";
    case AccountSessionStatus::signingIn: return "signingIn";
    case AccountSessionStatus::restoring: return "restoring";
    case AccountSessionStatus::signedIn: return "signedIn";
    case AccountSessionStatus::temporarilyUnavailable: return "temporarilyUnavailable";
    case AccountSessionStatus::deletionInProgress: return "deletionInProgress";
    case AccountSessionStatus::deletionCompleted: return "deletionCompleted";
  }
  return "?";
}

// The unbind job has nothing left to do, or gave up for now.
void waitForTheUnbindJob(AccountCredentialStore& store) {
  platform::testing::runUntil(
      [&] { return awaitBlocking(store.pendingDeviceUnbinds()).empty(); }, std::chrono::seconds(10));
}

int runMode(AccountSession& session, AccountCredentialStore& store, const std::string& mode);

int run(char** argv) {
  const QString environment = QString::fromLocal8Bit(argv[2]);
  const QString origin = QString::fromLocal8Bit(argv[3]);
  QFile caFile(QString::fromLocal8Bit(argv[4]));
  if (!caFile.open(QIODevice::ReadOnly)) return 2;
  const std::string mode = argv[5];

  platform::SecretServiceKeychain keychain("Pallimer test", QString::fromLocal8Bit(argv[1]));
  platform::SteadyClock clock;
  platform::NetworkHttpClient http(clock, {QSslCertificate(caFile.readAll())});
  testing::RedirectFollowingPresenter presenter(http);
  auto store = std::make_shared<AccountCredentialStore>(AccountCredentialStore::appNamespace(environment), keychain);
  auto provider = std::make_shared<WebAppleCredentialProvider>(
      BrowserLoginConfiguration(origin, "com.glimmerfold.Pallimer", "com.glimmerfold.pallimer.login:/oauth/callback",
                                std::nullopt, BrowserLoginConfiguration::Flow::appleWeb),
      &presenter, http, clock);
  auto session = AccountSession::make(AccountSession::Services{
      provider, store, std::make_shared<EnrollmentClient>(origin, origin, http, std::nullopt, false),
      std::make_shared<AccountClient>(origin, http, false), environment.toStdString(),
      AccountCredentialStore::currentDate, &clock, true, 30});

  const int result = runMode(*session, *store, mode);
  // The session's renewal timer waits on: dropped, it ends on the next turns, not at exit.
  session.reset();
  platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(200));
  return result;
}

int runMode(AccountSession& session, AccountCredentialStore& store, const std::string& mode) {
  try {
    awaitBlocking(session.restore());
  } catch (const std::exception& error) {
    if (mode == "restore") {
      std::printf("restore failed: %s\n", error.what());
      return 1;
    }
  }
  if (mode == "restore") {
    waitForTheUnbindJob(store);
    awaitBlocking(session.restore());
    const auto active = awaitBlocking(store.activeAccount());
    bool sessionStored = false;
    if (active) sessionStored = awaitBlocking(store.session(active->account)).has_value();
    std::printf("%s %d %d %d\n", statusName(session.snapshot().status), active ? 1 : 0, sessionStored ? 1 : 0,
                int(awaitBlocking(store.pendingDeviceUnbinds()).size()));
    return 0;
  }
  if (session.snapshot().status != AccountSessionStatus::signedIn) {
    awaitBlocking(session.signIn([]() -> QCoro::Task<void> { co_return; }));
  }
  std::printf("signed-in\n");
  std::fflush(stdout);
  if (mode == "sign-out") {
    awaitBlocking(session.signOut());
    waitForTheUnbindJob(store);
  } else if (mode == "delete") {
    awaitBlocking(session.deleteAccount());
  } else {
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  QCoreApplication application(argc, argv);
  try {
    return run(argv);
  } catch (const std::exception& error) {
    std::printf("failed: %s\n", error.what());
    return 1;
  }
}
