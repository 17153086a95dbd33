// Account configuration: every rule as a table of (build mode, Info.json edits, environment) ->
// configuration or the exact failure, the failure messages, and the credential provider factory.
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

#include "app/account_state/account_configuration.h"
#include "app/browser_login/web_apple_credential_provider.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/recording_http_client.h"

namespace pallimer {
namespace {

using Mode = AccountConfiguration::BuildMode;
using Provider = AccountConfiguration::CredentialProviderKind;
using FailureKind = AccountConfigurationFailure::Kind;
using Failure = AccountConfigurationFailure;

// These constants keep the rows of the table short. In debug the rows expect environment overrides
// to count and the dummy provider to be accepted; in release they expect the overrides to be
// ignored and that provider to be refused.
constexpr Mode debug = Mode::debug;
constexpr Mode release = Mode::release;

// A complete web sign-in configuration, as a shipped Info.json holds it.
QJsonObject webBundle() {
  // Starting point of the resolution and factory tests, so it has to resolve in release as it
  // stands. Several values depend on each other: the client ID equals CFBundleIdentifier, and the
  // scheme of the redirect URI is the client ID in lower case with ".login" added and is listed
  // under CFBundleURLTypes. A row that changes just one of these expects a failure that names the
  // redirect URI, so an edit here must change them together.
  return QJsonDocument::fromJson(R"({
    "PallimerIdPURL": "https://idp.example.com",
    "PallimerAPIURL": "https://api.example.com",
    "PallimerAccountURL": "https://account.example.com",
    "PallimerSyncURL": "https://sync.example.com",
    "PallimerEnrollmentAudience": "https://api.example.com/enroll",
    "PallimerEnvironmentID": "prod",
    "PallimerCredentialProvider": "web-apple",
    "PallimerAppleWebURL": "https://appleweb.example.com",
    "PallimerClientID": "com.glimmerfold.Pallimer",
    "PallimerRedirectURI": "com.glimmerfold.pallimer.login:/oauth/callback",
    "CFBundleIdentifier": "com.glimmerfold.Pallimer",
    "CFBundleURLTypes": [{"CFBundleURLSchemes": ["com.glimmerfold.pallimer.login"]}]
  })").object();
}

using Check = std::function<void(const AccountConfiguration&)>;

// One row of the table. The edits go into a fresh webBundle, the environment and the mode are
// passed beside it, and the outcome is either the failure or the check. Rows are filled in member
// order without names, so a member inserted or moved here shifts the meaning of the rows.
struct Case {
  // Shown with a failed expectation, and the only thing that tells the rows apart in the test
  // output.
  const char* name;
  Mode mode;
  // Holds JSON values instead of strings, so that a row can also supply the wrong type, such as
  // the number 443 for a URL or a boolean for the opt-in.
  QJsonObject edits;  // the value `removed` removes the key
  // An empty value is still a variable that is set. The row with an empty PALLIMER_SYNC_URL
  // depends on this: it expects a failure and not the value from Info.json.
  std::vector<std::pair<QString, QString>> environment;
  // Compared as a whole, so a row fixes not only the kind of failure but also the key or variable
  // it names.
  std::optional<Failure> failure;  // none: resolution succeeds and check holds
  // A row that expects success must give a check, since calling an empty std::function throws.
  // Rows that expect a failure leave it out.
  Check check = {};
};

// Stands for a key to remove (an object cannot hold an undefined value).
const QJsonValue removed("(removed)");

// Takes the bundle by value, so the caller's object is not changed. Each key in edits is applied
// on its own; keys that are not mentioned keep their value from the bundle.
QJsonObject edited(QJsonObject bundle, const QJsonObject& edits) {
  for (auto it = edits.begin(); it != edits.end(); ++it) {
    // The marker is recognised by its value. A row can therefore not use the string "(removed)" as
    // real content for a key.
    if (it.value() == removed) {
      bundle.remove(it.key());
    } else {
      // Replaces a key that is there and adds one that is not. webBundle has no
      // PallimerAllowInsecureHTTP, for example, so the rows about the opt-in add it this way.
      bundle.insert(it.key(), it.value());
    }
  }
  return bundle;
}

QProcessEnvironment environmentOf(const std::vector<std::pair<QString, QString>>& variables) {
  // Starts empty and not as a copy of the system environment, so PALLIMER_ variables set on the
  // machine that runs the tests cannot change a result.
  QProcessEnvironment environment;
  for (const auto& [name, value] : variables) environment.insert(name, value);
  return environment;
}

// Takes the origin by value and captures it by copy, because the check runs long after this
// function has returned; a captured reference would dangle by then.
Check apiOriginIs(QString origin) {
  return [origin](const AccountConfiguration& configuration) { EXPECT_EQ(configuration.apiOrigin, origin); };
}
// Looks at the resolved flag and not at its source, so it serves both the Info.json key and the
// environment override.
Check insecureIs(bool allowed) {
  return [allowed](const AccountConfiguration& configuration) {
    EXPECT_EQ(configuration.allowsInsecureHTTPForDevelopment, allowed);
  };
}
// For rows where success itself is the point. The loop calls the check of each row that expects no
// failure, so these rows need a function that does nothing instead of an empty one.
Check resolves() {
  return [](const AccountConfiguration&) {};
}
// Checks two things that belong together: the provider was chosen, and no web login was built for
// it. The native row also removes the web keys, which proves that they are not required for that
// provider.
Check withoutWebLogin(Provider provider) {
  return [provider](const AccountConfiguration& configuration) {
    EXPECT_EQ(configuration.credentialProvider, provider);
    EXPECT_FALSE(configuration.webLogin);
  };
}

// Checks the fields one by one on an unedited bundle with an empty environment. The table further
// down then only has to look at what a row changes.
TEST(AccountConfigurationTest, ResolvesAWebSignInConfiguration) {
  const auto configuration = AccountConfiguration::resolve(webBundle(), {}, release);
  EXPECT_EQ(configuration.idpOrigin, "https://idp.example.com");
  EXPECT_EQ(configuration.apiOrigin, "https://api.example.com");
  EXPECT_EQ(configuration.accountOrigin, "https://account.example.com");
  EXPECT_EQ(configuration.syncOrigin, "https://sync.example.com");
  EXPECT_EQ(configuration.enrollmentAudience, "https://api.example.com/enroll");
  EXPECT_EQ(configuration.environmentID, "prod");
  EXPECT_EQ(configuration.credentialProvider, Provider::webApple);
  EXPECT_FALSE(configuration.allowsInsecureHTTPForDevelopment);
  // ASSERT and not EXPECT, because the lines below dereference webLogin and must not run when it
  // is empty.
  ASSERT_TRUE(configuration.webLogin);
  // The web login's address comes from PallimerAppleWebURL, not from PallimerIdPURL, although the
  // accessor is called idpURL. The two hosts in the bundle differ, so mixing them up would show
  // here.
  EXPECT_EQ(configuration.webLogin->idpURL(), "https://appleweb.example.com");
  EXPECT_EQ(configuration.webLogin->clientID(), "com.glimmerfold.Pallimer");
  EXPECT_EQ(configuration.webLogin->redirectURI(), "com.glimmerfold.pallimer.login:/oauth/callback");
  // The token origin has no key of its own in the bundle; it is expected to equal the API origin.
  EXPECT_EQ(configuration.webLogin->tokenOrigin(), "https://api.example.com");
  EXPECT_EQ(configuration.webLogin->flow(), BrowserLoginConfiguration::Flow::appleWeb);
  // Nothing is cached: the same inputs give an equal value.
  EXPECT_EQ(AccountConfiguration::resolve(webBundle(), {}, release), configuration);
}

// Runs each row through resolve with its own bundle and environment. The groups follow the rules:
// overrides, plain values, the opt-in, origins, the audience, the environment ID, the provider,
// the web login, and last the order in which failures are reported. A bad text in Info.json and a
// bad override differ in kind: a blank PallimerSyncURL from the environment is an invalidValue,
// whereas a blank PallimerIdPURL in the bundle is a missingValue. Both name the Info.json key.
TEST(AccountConfigurationTest, AppliesEveryRuleInOrder) {
  // One character in a QString but two bytes in UTF-8, which separates counting characters from
  // counting bytes. Repeated 64 times it makes 128 bytes and is accepted; 65 times makes 130 bytes
  // and is refused, although 65 characters would be far below the limit of 128.
  const QString eAcute = QString::fromUtf8("\xC3\xA9");
  // Most rows break one rule at a time. The last group breaks two at once and so fixes the order:
  // the opt-in, the environment ID that must accompany overrides, the origins, the audience, the
  // environment ID itself, the provider, the Apple web URL, the client ID. A new rule in resolve
  // needs a row there if it can fail together with another. A row's position in the table does not
  // matter, since rows share no state.
  const Case cases[] = {
      // Overrides take effect only in the development build mode.
      {"release ignores a URL override", release, {}, {{"PALLIMER_API_URL", "https://other.example.com"}}, {},
       apiOriginIs("https://api.example.com")},
      {"release ignores the opt-in override", release, {}, {{"PALLIMER_ALLOW_INSECURE_HTTP", "1"}}, {}, insecureIs(false)},
      {"release accepts and ignores an Info.json opt-in", release, {{"PallimerAllowInsecureHTTP", "true"}}, {}, {},
       insecureIs(false)},
      {"release still parses the Info.json opt-in", release, {{"PallimerAllowInsecureHTTP", "yes"}}, {},
       Failure(FailureKind::invalidValue, "PallimerAllowInsecureHTTP")},
      {"debug URL override needs the environment id", debug, {}, {{"PALLIMER_API_URL", "https://other.example.com"}},
       Failure(FailureKind::invalidValue, "PALLIMER_ENVIRONMENT_ID")},
      {"debug audience override needs the environment id", debug, {},
       {{"PALLIMER_ENROLLMENT_AUDIENCE", "https://api.example.com/enroll"}},
       Failure(FailureKind::invalidValue, "PALLIMER_ENVIRONMENT_ID")},
      {"debug Apple web override needs the environment id", debug, {},
       {{"PALLIMER_APPLE_WEB_URL", "https://apple.example.com"}}, Failure(FailureKind::invalidValue, "PALLIMER_ENVIRONMENT_ID")},
      {"debug opt-in alone needs no environment id", debug, {}, {{"PALLIMER_ALLOW_INSECURE_HTTP", "1"}}, {},
       insecureIs(true)},
      {"debug override with its environment", debug, {},
       {{"PALLIMER_API_URL", "https://api2.example.com"}, {"PALLIMER_ENVIRONMENT_ID", " dev "}}, {},
       [](const AccountConfiguration& configuration) {
         // The override replaces the value in the bundle, which names api.example.com. It is
         // accepted because the row sets PALLIMER_ENVIRONMENT_ID as well; the same kind of
         // override without it is refused in an earlier row.
         EXPECT_EQ(configuration.apiOrigin, "https://api2.example.com");
         EXPECT_EQ(configuration.environmentID, " dev ");  // kept untrimmed
         // The token origin has to follow the override too. If it were taken from the bundle, the
         // login would use a different API host from the rest of the configuration.
         EXPECT_EQ(configuration.webLogin->tokenOrigin(), "https://api2.example.com");
       }},
      {"debug Apple web override", debug, {},
       {{"PALLIMER_APPLE_WEB_URL", "https://apple2.example.com"}, {"PALLIMER_ENVIRONMENT_ID", "dev"}}, {},
       [](const AccountConfiguration& configuration) {
         // This address has an override of its own, which ends up in the web login and not in one
         // of the four origins.
         EXPECT_EQ(configuration.webLogin->idpURL(), "https://apple2.example.com");
       }},
      {"debug empty override does not fall back", debug, {},
       {{"PALLIMER_SYNC_URL", ""}, {"PALLIMER_ENVIRONMENT_ID", "prod"}}, Failure(FailureKind::invalidValue, "PallimerSyncURL")},
      {"debug blank override", debug, {}, {{"PALLIMER_SYNC_URL", "   "}, {"PALLIMER_ENVIRONMENT_ID", "prod"}},
       Failure(FailureKind::invalidValue, "PallimerSyncURL")},
      {"debug blank environment id override", debug, {}, {{"PALLIMER_ENVIRONMENT_ID", "\xE2\x80\x83"}},
       Failure(FailureKind::invalidValue, "PallimerEnvironmentID")},
      {"debug override with a format character", debug, {},
       {{"PALLIMER_ENVIRONMENT_ID", QString::fromUtf8("de\xE2\x80\x8Dv")}},
       Failure(FailureKind::invalidValue, "PallimerEnvironmentID")},

      // The value rule on Info.json values.
      {"blank value", release, {{"PallimerIdPURL", "   "}}, {}, Failure(FailureKind::missingValue, "PallimerIdPURL")},
      {"value with a tab", release, {{"PallimerIdPURL", "https://idp.example.com\t"}}, {},
       Failure(FailureKind::missingValue, "PallimerIdPURL")},
      {"value with a line break", release, {{"PallimerEnvironmentID", "pr\nod"}}, {},
       Failure(FailureKind::missingValue, "PallimerEnvironmentID")},
      {"number for a string", release, {{"PallimerSyncURL", 443}}, {}, Failure(FailureKind::missingValue, "PallimerSyncURL")},
      {"absent value", release, {{"PallimerAccountURL", removed}}, {}, Failure(FailureKind::missingValue, "PallimerAccountURL")},

      // The opt-in parse.
      {"opt-in as a boolean", debug, {{"PallimerAllowInsecureHTTP", true}}, {},
       Failure(FailureKind::invalidValue, "PallimerAllowInsecureHTTP")},
      {"opt-in TRUE", debug, {{"PallimerAllowInsecureHTTP", "TRUE"}}, {}, {}, insecureIs(true)},
      {"opt-in 0", debug, {{"PallimerAllowInsecureHTTP", "0"}}, {}, {}, insecureIs(false)},
      {"opt-in with a leading space", debug, {{"PallimerAllowInsecureHTTP", " true"}}, {},
       Failure(FailureKind::invalidValue, "PallimerAllowInsecureHTTP")},
      {"opt-in override names the Info.json key", debug, {}, {{"PALLIMER_ALLOW_INSECURE_HTTP", "on"}},
       Failure(FailureKind::invalidValue, "PallimerAllowInsecureHTTP")},

      // The origin rule.
      {"origin with path /", release, {{"PallimerIdPURL", "https://idp.example.com/"}}, {}, {}, resolves()},
      {"origin with a port", release, {{"PallimerIdPURL", "https://idp.example.com:8443"}}, {}, {}, resolves()},
      {"origin with a path", release, {{"PallimerIdPURL", "https://idp.example.com/v1"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerIdPURL")},
      {"origin with a query", release, {{"PallimerIdPURL", "https://idp.example.com?a=1"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerIdPURL")},
      {"origin with an empty fragment", release, {{"PallimerIdPURL", "https://idp.example.com#"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerIdPURL")},
      {"origin with a user", release, {{"PallimerIdPURL", "https://me@idp.example.com"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerIdPURL")},
      {"origin with a password", release, {{"PallimerIdPURL", "https://me:pw@idp.example.com"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerIdPURL")},
      {"origin without a host", release, {{"PallimerIdPURL", "https:///"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerIdPURL")},
      {"origin that is no URL", release, {{"PallimerIdPURL", "idp example"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerIdPURL")},
      {"origin under .invalid", release, {{"PallimerSyncURL", "https://sync.Example.INVALID"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerSyncURL")},
      {"origin host exactly invalid", release, {{"PallimerSyncURL", "https://invalid"}}, {}, {}, resolves()},
      {"origin of another scheme", release, {{"PallimerSyncURL", "ftp://sync.example.com"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerSyncURL")},
      {"upper-case HTTPS origin", release, {{"PallimerSyncURL", "HTTPS://sync.example.com"}}, {}, {}, resolves()},
      {"plain HTTP in release", release, {{"PallimerSyncURL", "http://127.0.0.1:8080"}, {"PallimerAllowInsecureHTTP", "1"}},
       {}, Failure(FailureKind::insecureHTTP, "PallimerSyncURL")},
      {"plain HTTP in debug without the opt-in", debug, {{"PallimerSyncURL", "http://127.0.0.1:8080"}}, {},
       Failure(FailureKind::insecureHTTP, "PallimerSyncURL")},
      {"plain HTTP to a public host with the opt-in", debug,
       {{"PallimerSyncURL", "http://sync.example.com"}, {"PallimerAllowInsecureHTTP", "1"}}, {},
       Failure(FailureKind::insecureHTTP, "PallimerSyncURL")},
      {"plain HTTP to loopback with the opt-in", debug,
       {{"PallimerSyncURL", "http://127.0.0.1:8080"}, {"PallimerAllowInsecureHTTP", "1"}}, {}, {},
       [](const AccountConfiguration& configuration) { EXPECT_EQ(configuration.syncOrigin, "http://127.0.0.1:8080"); }},
      {"plain HTTP to the private network with the opt-in", debug,
       {{"PallimerSyncURL", "http://sync.dev.internal"}, {"PallimerAllowInsecureHTTP", "true"}}, {}, {}, resolves()},
      {"plain HTTP under .invalid with the opt-in", debug,
       {{"PallimerSyncURL", "http://sync.invalid"}, {"PallimerAllowInsecureHTTP", "true"}}, {},
       Failure(FailureKind::insecureHTTP, "PallimerSyncURL")},

      // The audience rule.
      {"plain HTTP audience in release", release, {{"PallimerEnrollmentAudience", "http://api.example.com/enroll"}}, {},
       {}, [](const AccountConfiguration& configuration) {
         // The audience is held to other rules than an origin: plain HTTP is accepted here even in
         // release, where an origin with HTTP gives insecureHTTP. Its path is strict instead, as
         // the next rows show by refusing a trailing slash and "/Enroll".
         EXPECT_EQ(configuration.enrollmentAudience, "http://api.example.com/enroll");
       }},
      {"audience with a trailing slash", release, {{"PallimerEnrollmentAudience", "https://api.example.com/enroll/"}}, {},
       Failure(FailureKind::invalidValue, "PallimerEnrollmentAudience")},
      {"audience in another letter case", release, {{"PallimerEnrollmentAudience", "https://api.example.com/Enroll"}},
       {}, Failure(FailureKind::invalidValue, "PallimerEnrollmentAudience")},
      {"audience with a query", release, {{"PallimerEnrollmentAudience", "https://api.example.com/enroll?x"}}, {},
       Failure(FailureKind::invalidValue, "PallimerEnrollmentAudience")},
      {"audience under .invalid", release, {{"PallimerEnrollmentAudience", "https://api.invalid/enroll"}}, {},
       Failure(FailureKind::invalidValue, "PallimerEnrollmentAudience")},
      {"audience of another scheme", release, {{"PallimerEnrollmentAudience", "wss://api.example.com/enroll"}}, {},
       Failure(FailureKind::invalidValue, "PallimerEnrollmentAudience")},

      // The environment id counts UTF-8 bytes.
      {"environment id of 128 bytes", release, {{"PallimerEnvironmentID", QString(128, 'e')}}, {}, {}, resolves()},
      {"environment id of 129 bytes", release, {{"PallimerEnvironmentID", QString(129, 'e')}}, {},
       Failure(FailureKind::invalidValue, "PallimerEnvironmentID")},
      {"non-ASCII environment id of 128 bytes", release, {{"PallimerEnvironmentID", eAcute.repeated(64)}}, {}, {},
       resolves()},
      {"non-ASCII environment id of 65 characters", release, {{"PallimerEnvironmentID", eAcute.repeated(65)}}, {},
       Failure(FailureKind::invalidValue, "PallimerEnvironmentID")},

      // The provider.
      {"provider in another letter case", release, {{"PallimerCredentialProvider", "Web-Apple"}}, {},
       Failure(FailureKind::invalidValue, "PallimerCredentialProvider")},
      {"dummy provider in release", release, {{"PallimerCredentialProvider", "dummy-apple"}}, {},
       Failure(FailureKind::providerNotAllowed)},
      {"dummy provider in debug", debug, {{"PallimerCredentialProvider", "dummy-apple"}}, {}, {},
       withoutWebLogin(Provider::dummyApple)},
      {"native provider reads no web key", release,
       {{"PallimerCredentialProvider", "native-apple"}, {"PallimerAppleWebURL", removed}, {"PallimerClientID", removed},
        {"PallimerRedirectURI", removed}, {"CFBundleURLTypes", removed}},
       {}, {}, withoutWebLogin(Provider::nativeApple)},

      // The web login.
      {"missing client id", release, {{"PallimerClientID", removed}}, {}, Failure(FailureKind::missingValue, "PallimerClientID")},
      {"missing Apple web URL", release, {{"PallimerAppleWebURL", removed}}, {},
       Failure(FailureKind::missingValue, "PallimerAppleWebURL")},
      {"Apple web URL with a path", release, {{"PallimerAppleWebURL", "https://appleweb.example.com/x"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerAppleWebURL")},
      {"client id other than the bundle identifier", release,
       {{"PallimerClientID", "com.glimmerfold.Other"}, {"PallimerRedirectURI", "com.glimmerfold.other.login:/oauth/callback"},
        {"CFBundleURLTypes", QJsonArray{QJsonObject{{"CFBundleURLSchemes", QJsonArray{"com.glimmerfold.other.login"}}}}}},
       {}, Failure(FailureKind::invalidValue, "PallimerRedirectURI")},
      {"bundle identifier not a string", release, {{"CFBundleIdentifier", 1}}, {},
       Failure(FailureKind::invalidValue, "PallimerRedirectURI")},
      {"redirect scheme listed nowhere", release,
       {{"CFBundleURLTypes", QJsonArray{QJsonObject{{"CFBundleURLSchemes", QJsonArray{"pallimer"}}}}}}, {},
       Failure(FailureKind::invalidValue, "PallimerRedirectURI")},
      {"redirect scheme listed in another letter case", release,
       {{"CFBundleURLTypes",
         QJsonArray{QJsonObject{{"CFBundleURLSchemes", QJsonArray{"Com.Glimmerfold.Pallimer.Login"}}}}}},
       {}, Failure(FailureKind::invalidValue, "PallimerRedirectURI")},
      {"redirect scheme in a later entry", release,
       {{"CFBundleURLTypes",
         QJsonArray{QJsonObject{{"CFBundleURLName", "notes"}},
                    QJsonObject{{"CFBundleURLSchemes", QJsonArray{"pallimer", 7}}},
                    QJsonObject{{"CFBundleURLSchemes", QJsonArray{"pallimer", "com.glimmerfold.pallimer.login"}}}}}},
       {}, {}, resolves()},
      {"URL types holding a non-dictionary", release,
       {{"CFBundleURLTypes", QJsonArray{QJsonObject{{"CFBundleURLSchemes", QJsonArray{"com.glimmerfold.pallimer.login"}}},
                                        "pallimer"}}},
       {}, Failure(FailureKind::invalidValue, "PallimerRedirectURI")},
      {"URL types absent", release, {{"CFBundleURLTypes", removed}}, {}, Failure(FailureKind::invalidValue, "PallimerRedirectURI")},
      {"redirect URI that is no URL", release, {{"PallimerRedirectURI", "no uri"}}, {},
       Failure(FailureKind::invalidValue, "PallimerRedirectURI")},
      {"redirect URI the browser login refuses", release,
       {{"PallimerRedirectURI", "com.glimmerfold.pallimer.login:/callback"}}, {},
       Failure(FailureKind::invalidValue, "PallimerRedirectURI")},
      {"blank redirect URI", release, {{"PallimerRedirectURI", " "}}, {}, Failure(FailureKind::missingValue, "PallimerRedirectURI")},

      // When several values are wrong, the first in resolution order is reported.
      {"opt-in before the companion rule", debug,
       {{"PallimerAllowInsecureHTTP", "yes"}, {"PallimerIdPURL", removed}}, {{"PALLIMER_API_URL", "https://a.example.com"}},
       Failure(FailureKind::invalidValue, "PallimerAllowInsecureHTTP")},
      {"companion rule before the origins", debug, {{"PallimerIdPURL", removed}},
       {{"PALLIMER_API_URL", "https://a.example.com"}}, Failure(FailureKind::invalidValue, "PALLIMER_ENVIRONMENT_ID")},
      {"origins in their order", release, {{"PallimerSyncURL", "ftp://x"}, {"PallimerAPIURL", "ftp://x"}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerAPIURL")},
      {"account before sync", release, {{"PallimerSyncURL", removed}, {"PallimerAccountURL", removed}}, {},
       Failure(FailureKind::missingValue, "PallimerAccountURL")},
      {"origins before the audience", release,
       {{"PallimerEnrollmentAudience", "x"}, {"PallimerSyncURL", "http://sync.example.com"}}, {},
       Failure(FailureKind::insecureHTTP, "PallimerSyncURL")},
      {"audience before the environment id", release,
       {{"PallimerEnrollmentAudience", "x"}, {"PallimerEnvironmentID", removed}}, {},
       Failure(FailureKind::invalidValue, "PallimerEnrollmentAudience")},
      {"environment id before the provider", release,
       {{"PallimerEnvironmentID", QString(129, 'e')}, {"PallimerCredentialProvider", "x"}}, {},
       Failure(FailureKind::invalidValue, "PallimerEnvironmentID")},
      {"provider before the web login", release, {{"PallimerCredentialProvider", "x"}, {"PallimerClientID", removed}}, {},
       Failure(FailureKind::invalidValue, "PallimerCredentialProvider")},
      {"Apple web URL before the client id", release,
       {{"PallimerAppleWebURL", "https://a.invalid"}, {"PallimerClientID", removed}}, {},
       Failure(FailureKind::invalidOrigin, "PallimerAppleWebURL")},
      {"client id before the redirect URI", release, {{"PallimerClientID", removed}, {"PallimerRedirectURI", removed}},
       {}, Failure(FailureKind::missingValue, "PallimerClientID")},
  };
  for (const Case& c : cases) {
    // The expectations below sit on the same source lines for each row, so without the name a
    // failed one could not be traced to its case.
    SCOPED_TRACE(c.name);
    // A new bundle for each row, so the edits of one row cannot leak into the next.
    const QJsonObject bundle = edited(webBundle(), c.edits);
    const QProcessEnvironment environment = environmentOf(c.environment);
    if (c.failure) {
      try {
        // The result is dropped on purpose, since only the exception counts in this branch.
        AccountConfiguration::resolve(bundle, environment, c.mode);
        // Without this, a row that expects a failure would pass when resolve accepts the input,
        // because the catch block and its comparison would not run.
        ADD_FAILURE() << "resolved";
      } catch (const Failure& failure) {
        // Only AccountConfigurationFailure is caught. An exception of another type leaves the loop
        // and ends the test, so the rows after it are not run.
        EXPECT_EQ(failure, *c.failure);
      }
    } else {
      // An unexpected failure is not caught here either: it ends the test at this row. Rows
      // further down may then hide more failures until this one is resolved.
      c.check(AccountConfiguration::resolve(bundle, environment, c.mode));
    }
  }
}

// Fixes the exact text for six kinds of failure. The key is placed into the sentence as it was
// passed, whether it is an Info.json key or an environment variable; the two provider kinds are
// made without a key and their text names none.
TEST(AccountConfigurationTest, FailureMessages) {
  const std::pair<Failure, QString> messages[] = {
      {Failure(FailureKind::missingValue, "PallimerAPIURL"), "Account configuration is missing PallimerAPIURL."},
      {Failure(FailureKind::invalidValue, "PALLIMER_ENVIRONMENT_ID"),
       "Account configuration has an invalid PALLIMER_ENVIRONMENT_ID."},
      {Failure(FailureKind::invalidOrigin, "PallimerSyncURL"),
       "The configured PallimerSyncURL must be an absolute HTTP(S) origin without a path or credentials."},
      {Failure(FailureKind::insecureHTTP, "PallimerIdPURL"),
       "The configured PallimerIdPURL uses HTTP without an explicit isolated-development opt-in."},
      {Failure(FailureKind::providerNotAllowed), "This build cannot use the configured credential provider."},
      {Failure(FailureKind::providerUnavailable), "The configured credential provider is unavailable on this platform."},
  };
  for (const auto& [failure, message] : messages) EXPECT_EQ(failure.errorDescription(), message);
  // The two inequalities support the table above: its comparison is only as strict as the equality
  // of failures. If equality ignored the key, a row that blames the wrong key would still pass; if
  // it ignored the kind, missing and invalid values could be confused.
  EXPECT_NE(Failure(FailureKind::missingValue, "PallimerAPIURL"), Failure(FailureKind::missingValue, "PallimerIdPURL"));
  EXPECT_NE(Failure(FailureKind::missingValue, "PallimerAPIURL"), Failure(FailureKind::invalidValue, "PallimerAPIURL"));
}

TEST(AccountConfigurationTest, ProviderKindsMatchTheirRawValuesExactly) {
  // The round trip shows that both functions agree for these three kinds, and that no two of them
  // share a raw value.
  for (Provider kind : {Provider::nativeApple, Provider::dummyApple, Provider::webApple}) {
    EXPECT_EQ(credentialProviderKind(rawValue(kind)), kind);
  }
  // Pins one spelling outright. The round trip alone would also succeed if both functions used the
  // same wrong text, while an Info.json file holds this exact string.
  EXPECT_EQ(rawValue(Provider::webApple), "web-apple");
  // Matching is by exact letter case, in line with the table row that refuses "Web-Apple". Unknown
  // text gives an empty result here; it is resolve that turns it into a failure.
  EXPECT_FALSE(credentialProviderKind("Native-apple"));
  EXPECT_FALSE(credentialProviderKind(""));
}

// Shares the HTTP client and the clock that makeCredentialProvider asks for. Both are test
// doubles, so a factory test depends neither on the network nor on real time.
class CredentialProviderFactoryTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the call comes before a provider is made.
  void SetUp() override { platform::testing::coreApplication(); }

  // The one place that calls the factory, so a new parameter needs a change only here. A provider
  // held in a test body is destroyed before the fixture's transport and clock.
  std::unique_ptr<AppleCredentialProvider> make(const AccountConfiguration& configuration) {
    return configuration.makeCredentialProvider({}, transport, clock);
  }

  // Same pattern as the loop over the table: the explicit failure after the call catches a factory
  // that returns normally, and the comparison covers both the kind and the key.
  void expectFailure(const AccountConfiguration& configuration, const Failure& expected) {
    try {
      make(configuration);
      ADD_FAILURE() << "made a provider";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure, expected);
    }
  }

  platform::testing::RecordingHttpClient transport;
  platform::testing::FakeClock clock;
};

TEST_F(CredentialProviderFactoryTest, WebSignInGetsTheWebProvider) {
  const auto provider = make(AccountConfiguration::resolve(webBundle(), {}, release));
  // The factory returns a pointer to the base type, so the cast is what proves which provider was
  // made. A null pointer from the factory would fail the same expectation.
  EXPECT_NE(dynamic_cast<WebAppleCredentialProvider*>(provider.get()), nullptr);
  // Making the provider must not contact a server; the recording client would hold the request if
  // it did.
  EXPECT_TRUE(transport.requests().empty());
}

// Covers configurations that resolve but from which no provider can be made. Resolution and the
// factory split the work: the native kind is a valid setting in both modes, and its absence shows
// only when a provider is requested.
TEST_F(CredentialProviderFactoryTest, OtherProvidersFail) {
  const auto native = edited(webBundle(), {{"PallimerCredentialProvider", "native-apple"}});
  expectFailure(AccountConfiguration::resolve(native, {}, release), Failure(FailureKind::providerUnavailable));
  expectFailure(AccountConfiguration::resolve(native, {}, debug), Failure(FailureKind::providerUnavailable));
  const auto dummy = edited(webBundle(), {{"PallimerCredentialProvider", "dummy-apple"}});
  // Only debug is tried, because in release resolve itself refuses this provider and the factory
  // is not reached. The failure is the same kind that resolve gives there.
  expectFailure(AccountConfiguration::resolve(dummy, {}, debug), Failure(FailureKind::providerNotAllowed));
  auto withoutLogin = AccountConfiguration::resolve(webBundle(), {}, release);
  // Resolving does not yield a web provider without its login, since missing web keys fail
  // earlier. The field is cleared by hand to reach the factory's own check, which reports the
  // Apple web URL as the invalid key.
  withoutLogin.webLogin.reset();
  expectFailure(withoutLogin, Failure(FailureKind::invalidValue, "PallimerAppleWebURL"));
}

}  // namespace
}  // namespace pallimer
