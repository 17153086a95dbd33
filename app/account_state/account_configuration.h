// Where the account services live and how the user signs in, resolved afresh by every caller from
// the application's Info.json values (platform::BundleInfo::values()) and, in the development
// build mode only, PALLIMER_* environment variables that override single values:
//
//   Info.json key               override                       field
//   PallimerAllowInsecureHTTP   PALLIMER_ALLOW_INSECURE_HTTP   allowsInsecureHTTPForDevelopment ("1"/"true"/"0"/"false")
//   PallimerIdPURL              PALLIMER_IDP_URL               idpOrigin
//   PallimerAPIURL              PALLIMER_API_URL               apiOrigin
//   PallimerAccountURL          PALLIMER_ACCOUNT_URL           accountOrigin
//   PallimerSyncURL             PALLIMER_SYNC_URL              syncOrigin
//   PallimerEnrollmentAudience  PALLIMER_ENROLLMENT_AUDIENCE   enrollmentAudience (http(s), path "/enroll")
//   PallimerEnvironmentID       PALLIMER_ENVIRONMENT_ID        environmentID (at most 128 UTF-8 bytes)
//   PallimerCredentialProvider  -                              credentialProvider
//   web sign-in only: PallimerAppleWebURL (PALLIMER_APPLE_WEB_URL), PallimerClientID (equal to
//   CFBundleIdentifier), PallimerRedirectURI (its scheme listed in CFBundleURLTypes) -> webLogin
//
// Resolution runs the rules in this order and throws the first failure: the opt-in, the companion
// rule (an override of a URL or the audience needs PALLIMER_ENVIRONMENT_ID), the four origins, the
// audience, the environment id, the provider, the web login. URLs are judged on their text as
// written (UrlParts) and kept as that text. The development build mode exists for development
// builds (kApplicationBuildMode); in release the overrides and the plain-HTTP opt-in do nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>

#include "app/account_client/browser_login_configuration.h"
#include "app/account_state/account_configuration_failure.h"
#include "app/browser_login/apple_credential_provider.h"
#include "platform/async/clock.h"
#include "platform/http/http_client.h"

namespace pallimer {

struct AccountConfiguration {
  enum class CredentialProviderKind { nativeApple, dummyApple, webApple };
  enum class BuildMode { debug, release };
  using Failure = AccountConfigurationFailure;
  // The user name source of a dummy sign-in; accepted by the provider factory and never called.
  using DummyUsername = std::function<QCoro::Task<QString>()>;

  QString idpOrigin;
  QString apiOrigin;  // also the token origin of the web Apple sign-in
  QString syncOrigin;
  QString accountOrigin;
  QString enrollmentAudience;  // the configured text, not a URL
  QString environmentID;
  CredentialProviderKind credentialProvider = CredentialProviderKind::webApple;
  bool allowsInsecureHTTPForDevelopment = false;
  std::optional<BrowserLoginConfiguration> webLogin;  // present exactly for webApple

  // Reads nothing but its arguments.
  static AccountConfiguration resolve(const QJsonObject& bundleValues, const QProcessEnvironment& debugOverrides,
                                      BuildMode buildMode);

  // webApple: a WebAppleCredentialProvider over webLogin with the system-browser presenter, the
  // transport and the clock. nativeApple fails with providerUnavailable, dummyApple with
  // providerNotAllowed.
  std::unique_ptr<AppleCredentialProvider> makeCredentialProvider(const DummyUsername& dummyUsername,
                                                                  platform::HttpClient& transport,
                                                                  platform::Clock& clock) const;

  friend bool operator==(const AccountConfiguration&, const AccountConfiguration&) = default;
};

// "native-apple", "dummy-apple", "web-apple"; matched exactly, letter case included.
QString rawValue(AccountConfiguration::CredentialProviderKind kind);
std::optional<AccountConfiguration::CredentialProviderKind> credentialProviderKind(const QString& rawValue);

// The build mode the application resolves in: debug only in a development build (the CMake option
// PALLIMER_DEVELOPMENT_BUILD), release otherwise.
#ifdef PALLIMER_DEVELOPMENT_BUILD
inline constexpr AccountConfiguration::BuildMode kApplicationBuildMode = AccountConfiguration::BuildMode::debug;
#else
inline constexpr AccountConfiguration::BuildMode kApplicationBuildMode = AccountConfiguration::BuildMode::release;
#endif

}  // namespace pallimer
