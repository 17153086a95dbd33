// The session factory: a session over the bundle's services, in release mode whatever the build,
// whose credential store lives under the environment's keychain namespace.
#include <gtest/gtest.h>
#include <QJsonArray>

#include "app/account_session/account_session_factory.h"
#include "app/account_session/testing/account_session_bench.h"
#include "app/account_session/tests/session_test_support.h"
#include "app/account_state/account_configuration_failure.h"
#include "app/account_state/credential_item_names.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using Status = AccountSessionStatus;
using Kind = AccountConfigurationFailure::Kind;
using testing::AccountSessionBench;
using testing::finishes;
using testing::start;

// The bundle of an application that uses the bench's fake service for everything.
QJsonObject bundleFor(const AccountSessionBench& bench, const QJsonObject& edits) {
  const QString origin = QString::fromStdString(bench.fake.origin());
  // A complete bundle that the factory accepts as it stands, so a case fails only through its
  // edits. The redirect URI and the URL types name the same scheme.
  QJsonObject bundle{
      {"PallimerIdPURL", origin},
      {"PallimerAPIURL", origin},
      {"PallimerAccountURL", origin},
      {"PallimerSyncURL", origin},
      {"PallimerEnrollmentAudience", origin + "/enroll"},
      {"PallimerEnvironmentID", AccountSessionBench::kEnvironment},
      {"PallimerCredentialProvider", "web-apple"},
      {"PallimerAppleWebURL", origin},
      {"PallimerClientID", "com.glimmerfold.Pallimer"},
      {"PallimerRedirectURI", "com.glimmerfold.pallimer.login:/oauth/callback"},
      {"CFBundleIdentifier", "com.glimmerfold.Pallimer"},
      {"CFBundleURLTypes", QJsonArray{QJsonObject{{"CFBundleURLSchemes", QJsonArray{"com.glimmerfold.pallimer.login"}}}}},
  };
  // Edits come last and win over the defaults; a key the defaults lack, such as
  // PallimerAllowInsecureHTTP, is added.
  for (auto edit = edits.begin(); edit != edits.end(); ++edit) bundle[edit.key()] = edit.value();
  return bundle;
}

// One bundle and environment for the factory. When failure is set, making the session must throw
// that kind and the two fields after it go unused; otherwise they describe a restore by the new
// session.
struct FactoryCase {
  const char* name;
  QJsonObject edits;
  std::vector<std::pair<QString, QString>> environment;
  std::optional<Kind> failure;
  Status restored = Status::signedOut;  // what a restore over the bench's signed-in keychain publishes
  std::size_t requests = 0;
};

TEST(AccountSessionFactory, Cases) {
  platform::testing::coreApplication();
  // If an origin or the environment ID in the second row were honoured, the restore would miss the
  // fake service or the stored items, and the 4 requests of the first row would not recur. Another
  // environment finds no session and so sends nothing. The last row permits plain HTTP in both
  // bundle and environment and is still refused.
  const FactoryCase cases[] = {
      {"the bundle's environment", {}, {}, std::nullopt, Status::signedIn, 4},
      {"PALLIMER_* variables ignored", {},
       {{"PALLIMER_ACCOUNT_URL", "https://127.0.0.1:1"}, {"PALLIMER_API_URL", "https://127.0.0.1:1"},
        {"PALLIMER_IDP_URL", "https://127.0.0.1:1"}, {"PALLIMER_ENVIRONMENT_ID", "other-environment"},
        {"PALLIMER_ALLOW_INSECURE_HTTP", "1"}},
       std::nullopt, Status::signedIn, 4},
      {"another environment has its own namespace", {{"PallimerEnvironmentID", "other-environment"}}, {}, std::nullopt,
       Status::signedOut, 0},
      {"native Apple sign-in", {{"PallimerCredentialProvider", "native-apple"}}, {}, Kind::providerUnavailable, {}, {}},
      {"dummy Apple sign-in", {{"PallimerCredentialProvider", "dummy-apple"}}, {}, Kind::providerNotAllowed, {}, {}},
      {"an http account origin", {{"PallimerAccountURL", "http://127.0.0.1:1"}, {"PallimerAllowInsecureHTTP", "true"}},
       {{"PALLIMER_ALLOW_INSECURE_HTTP", "1"}}, Kind::insecureHTTP, {}, {}},
  };
  for (const FactoryCase& test : cases) {
    SCOPED_TRACE(test.name);
    AccountSessionBench bench;
    bench.signedIn();
    // Leaves the signed-in items in the keychain for the factory's session to find, as after the
    // application was closed.
    bench.restart();
    // Starts empty and not as a copy of the process's own environment, so variables set on the
    // machine play no part.
    QProcessEnvironment environment;
    for (const auto& [name, value] : test.environment) environment.insert(name, value);

    std::shared_ptr<AccountSession> session;
    std::optional<Kind> failure;
    try {
      session = AccountSessionFactory::make(bundleFor(bench, test.edits), environment, bench.http, bench.keychain);
    } catch (const AccountConfigurationFailure& error) {
      failure = error.kind();
    }
    // Comparing the optionals catches both an unexpected failure and an expected one that did not
    // come.
    EXPECT_EQ(failure, test.failure);
    if (!session) continue;
    // Making a session does not restore it: even over a signed-in keychain it starts signed out.
    EXPECT_EQ(session->snapshot(), AccountSessionSnapshot::signedOut());
    const std::size_t before = bench.fake.requests().size();
    auto restored = start(session->restore());
    ASSERT_TRUE(finishes(restored));
    EXPECT_FALSE(restored->error);
    EXPECT_EQ(session->snapshot().status, test.restored);
    EXPECT_EQ(bench.fake.requests().size() - before, test.requests);
    if (test.restored == Status::signedIn) {
      EXPECT_EQ(session->snapshot().account, bench.account());
    }
  }
}

TEST(AccountSessionFactory, KeepsCredentialsUnderTheEnvironmentsNamespace) {
  platform::testing::coreApplication();
  AccountSessionBench bench;
  // Spelled out in full, because a changed namespace would leave credentials that are already
  // stored out of reach.
  const QString space = "com.glimmerfold.Pallimer.account-session.v1.test-environment";
  // Made before the sign-in, so the restore below has to read the keychain as it is then, not as
  // it was when the session was made.
  const auto session = AccountSessionFactory::make(bundleFor(bench, {}), {}, bench.http, bench.keychain);
  // The bench signs in through its own store; the factory's store must read what it wrote.
  bench.signedIn();
  const CredentialItemNames names(space);
  // Shows that the bench wrote under this very namespace; the restore alone would only show that
  // both stores agree on one.
  ASSERT_TRUE(KeychainStore(bench.keychain, space).read(names.activeAccount()));
  auto restored = start(session->restore());
  ASSERT_TRUE(finishes(restored));
  EXPECT_FALSE(restored->error);
  EXPECT_EQ(session->snapshot().status, Status::signedIn);
}

}  // namespace
}  // namespace pallimer
