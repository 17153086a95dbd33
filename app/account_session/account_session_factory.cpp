/*
 * Resolves one configuration from the bundle values and builds the sign-in provider, the
 * enrollment and account clients and the credential store from it, so they share one set of
 * origins and one environment. The clients and the provider use the caller's transport, the store
 * the caller's keychain. The finished pieces are moved into the session's services in the last
 * statement, so a failure before it leaves no session behind.
 */
#include "app/account_session/account_session_factory.h"

#include "app/account_client/account_client.h"
#include "app/account_client/enrollment_client.h"
#include "app/account_state/account_configuration.h"

namespace pallimer {
namespace {

// The session's renewal timer and the browser login's waits; stateless, so one serves every session.
platform::SteadyClock& steadyClock() {
  // Built on the first call and kept until the program exits, so the pointer given to each session
  // stays valid.
  static platform::SteadyClock clock;
  return clock;
}

}  // namespace

std::shared_ptr<AccountSession> AccountSessionFactory::make(const QJsonObject& bundleValues,
                                                            const QProcessEnvironment& debugOverrides,
                                                            platform::HttpClient& transport,
                                                            platform::KeychainBacking& keychain) {
  const AccountConfiguration configuration =
      AccountConfiguration::resolve(bundleValues, debugOverrides, AccountConfiguration::BuildMode::release);
  std::shared_ptr<AppleCredentialProvider> provider =
      configuration.makeCredentialProvider({}, transport, steadyClock());
  auto enrollment =
      std::make_shared<EnrollmentClient>(configuration.idpOrigin, configuration.apiOrigin, transport,
                                         configuration.enrollmentAudience, configuration.allowsInsecureHTTPForDevelopment);
  auto accountClient = std::make_shared<AccountClient>(configuration.accountOrigin, transport,
                                                       configuration.allowsInsecureHTTPForDevelopment);
  // The namespace depends on the environment ID, so two environments keep separate credentials.
  auto credentials = std::make_shared<AccountCredentialStore>(
      AccountCredentialStore::appNamespace(configuration.environmentID), keychain, AccountCredentialStore::currentDate);
  // The moves leave the local pointers empty, so nothing may use them afterwards.
  return AccountSession::make(AccountSession::Services{std::move(provider), std::move(credentials),
                                                       std::move(enrollment), std::move(accountClient),
                                                       configuration.environmentID.toStdString(),
                                                       AccountCredentialStore::currentDate, &steadyClock(), true, 30});
}

}  // namespace pallimer
