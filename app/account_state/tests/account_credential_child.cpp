// The second process of the keychain test: a new credential store on the same namespace of the
// Secret Service reads the active account, its session and its bound identity, and prints
//   <user id> <Apple user id> <session device id> <expires in> <identity device id> <token>
// where <token> says whether the session's token is the expected one (the token itself is never
// printed). Arguments: lock file, environment id, expected token.
#include <cstdio>

#include <QCoreApplication>

#include "app/account_state/account_credential_store.h"
#include "platform/keychain/secret_service_keychain.h"
#include "platform/testing/await_blocking.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  QCoreApplication application(argc, argv);
  try {
    platform::SecretServiceKeychain keychain("Pallimer test", QString::fromLocal8Bit(argv[1]));
    pallimer::AccountCredentialStore store(
        pallimer::AccountCredentialStore::appNamespace(QString::fromLocal8Bit(argv[2])), keychain);
    const auto active = platform::testing::awaitBlocking(store.activeAccount());
    if (!active) {
      std::printf("no active account\n");
      return 1;
    }
    const pallimer::AccountKey account = active->account;
    const auto session = platform::testing::awaitBlocking(store.session(account));
    const auto identity = platform::testing::awaitBlocking(store.identity(account));
    if (!session || !identity) {
      std::printf("no session or identity\n");
      return 1;
    }
    std::printf("%s %s %s %lld %s %s\n", account.userID.c_str(), active->appleUserID.toUtf8().constData(),
                session->deviceID.toUtf8().constData(), static_cast<long long>(session->expiresIn),
                identity->deviceID().toUtf8().constData(),
                session->accessToken.reveal() == argv[3] ? "expected-token" : "other-token");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
