// AccountSessionFactory: the one place an AccountSession is built with everything it talks to,
// from the application's bundle values. The configuration is resolved in release mode whatever the
// build, so PALLIMER_* variables and the plain-HTTP opt-in change nothing in the account stack.
// The keychain backing is passed in: the application's is the Secret Service, tests pass a
// MemoryKeychain. Main thread; starts nothing and touches neither the keychain nor the network.
#pragma once

#include <memory>

#include <QJsonObject>
#include <QProcessEnvironment>

#include "app/account_session/account_session.h"
#include "platform/http/http_client.h"
#include "platform/keychain/keychain_backing.h"

namespace pallimer {

class AccountSessionFactory {
 public:
  AccountSessionFactory() = delete;

  // A session over the configuration's web Apple sign-in, enrollment and account clients and a
  // credential store under "com.glimmerfold.Pallimer.account-session.v1." + environment id.
  // Throws the first failure of the configuration, the provider, the clients or the store.
  // transport and keychain must outlive the session.
  static std::shared_ptr<AccountSession> make(const QJsonObject& bundleValues,
                                              const QProcessEnvironment& debugOverrides,
                                              platform::HttpClient& transport, platform::KeychainBacking& keychain);
};

}  // namespace pallimer
