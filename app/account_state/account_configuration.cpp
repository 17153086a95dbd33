/*
 * Turns Info.json values and a process environment into a checked AccountConfiguration, or throws
 * at the first broken rule. The static resolve runs a temporary Resolution, whose own resolve
 * settles the plain-HTTP flag first because the origin checks read it, then fills the fields one
 * by one. Text read through configured passes the blank and control character rule before any rule
 * of its own. makeCredentialProvider works later, on a finished configuration, and builds a
 * provider for the web sign-in alone.
 */
#include "app/account_state/account_configuration.h"

#include <algorithm>

#include <QJsonArray>

#include "app/account_client/enrollment_endpoint_policy.h"
#include "app/account_client/enrollment_error.h"
#include "app/account_client/url_parts.h"
#include "app/account_state/account_text_rules.h"
#include "app/browser_login/web_apple_credential_provider.h"

namespace pallimer {
namespace {

using FailureKind = AccountConfigurationFailure::Kind;
using ProviderKind = AccountConfiguration::CredentialProviderKind;

constexpr qsizetype kMaximumEnvironmentIDBytes = 128;
// Reserved for names that must never resolve (RFC 2606).
constexpr const char* kUnusableHostSuffix = ".invalid";
// Compared whole with the parsed path, letter case included.
constexpr const char* kEnrollmentPath = "/enroll";

// An Info.json key with the environment variable that overrides it in the development build mode.
struct Setting {
  const char* key;
  const char* variable;
};

// Not among kEnvironmentBoundSettings, so this override may stand without PALLIMER_ENVIRONMENT_ID.
constexpr Setting kInsecureHTTP{"PallimerAllowInsecureHTTP", "PALLIMER_ALLOW_INSECURE_HTTP"};
constexpr Setting kIdP{"PallimerIdPURL", "PALLIMER_IDP_URL"};
constexpr Setting kAPI{"PallimerAPIURL", "PALLIMER_API_URL"};
constexpr Setting kAccount{"PallimerAccountURL", "PALLIMER_ACCOUNT_URL"};
constexpr Setting kSync{"PallimerSyncURL", "PALLIMER_SYNC_URL"};
constexpr Setting kAudience{"PallimerEnrollmentAudience", "PALLIMER_ENROLLMENT_AUDIENCE"};
constexpr Setting kEnvironmentID{"PallimerEnvironmentID", "PALLIMER_ENVIRONMENT_ID"};
constexpr Setting kAppleWeb{"PallimerAppleWebURL", "PALLIMER_APPLE_WEB_URL"};
// The provider, client id and redirect URI have no Setting: configured gets a null variable for
// them, so they come from Info.json in both build modes.
constexpr const char* kProviderKey = "PallimerCredentialProvider";
constexpr const char* kClientIDKey = "PallimerClientID";
constexpr const char* kRedirectURIKey = "PallimerRedirectURI";
constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";
constexpr const char* kURLTypesKey = "CFBundleURLTypes";
constexpr const char* kURLSchemesKey = "CFBundleURLSchemes";

// Overrides that need PALLIMER_ENVIRONMENT_ID beside them: each moves the account to other services.
constexpr const Setting* kEnvironmentBoundSettings[] = {&kIdP, &kAPI, &kAccount, &kSync, &kAudience, &kAppleWeb};

QString lowerCased(const std::string& text) { return QString::fromStdString(text).toLower(); }

bool isUnusable(const QString& value) {
  const std::string text = value.toStdString();
  return account_text::isBlank(text) || account_text::hasControlCharacter(text);
}

// A host can be absent or present but empty, and both count as none. hasUnusableHost dereferences
// the host, so this check has to come first.
bool hasHost(const UrlParts& parts) { return parts.host && !parts.host->empty(); }

// Tests presence, not content: a query that is there but empty counts as an extra too.
bool hasExtras(const UrlParts& parts) { return parts.query || parts.fragment || parts.user || parts.password; }

bool hasUnusableHost(const UrlParts& parts) { return lowerCased(*parts.host).endsWith(kUnusableHostSuffix); }

// The order of the && chain matters, since hasHost guards the dereference in hasUnusableHost. The
// path "/enroll" passes alone but fails once a query or a user name is added.
bool isAudience(const QString& text) {
  const auto parts = UrlParts::parse(text.toStdString());
  if (!parts) return false;
  const QString scheme = lowerCased(parts->scheme);
  return (scheme == "https" || scheme == "http") && hasHost(*parts) && parts->path == kEnrollmentPath &&
         !hasExtras(*parts) && !hasUnusableHost(*parts);
}

// Whether any entry of the URL types lists the scheme; false unless they are an array of objects.
bool bundleListsScheme(const QJsonValue& urlTypes, const QString& scheme) {
  if (!urlTypes.isArray()) return false;
  const QJsonArray entries = urlTypes.toArray();
  for (const QJsonValue& entry : entries) {
    // A separate pass, so that one entry that is no object refuses the whole array even when an
    // earlier entry lists the scheme.
    if (!entry.isObject()) return false;
  }
  for (const QJsonValue& entry : entries) {
    const QJsonValue schemes = entry.toObject().value(kURLSchemesKey);
    if (!schemes.isArray()) continue;
    const QJsonArray listed = schemes.toArray();
    const bool allText = std::all_of(listed.begin(), listed.end(), [](const QJsonValue& item) { return item.isString(); });
    // An entry without a scheme array is skipped, and one that mixes text with other values does
    // not count. The match is exact: a listed "myapp" does not cover the scheme "MyApp".
    if (allText && listed.contains(scheme)) return true;
  }
  return false;
}

// One run of the rules. It keeps references to the bundle and the environment, so both must
// outlive it, and origin depends on the insecure_ that resolve sets.
class Resolution {
 public:
  Resolution(const QJsonObject& bundle, const QProcessEnvironment& environment, AccountConfiguration::BuildMode mode)
      : bundle_(bundle), environment_(environment), release_(mode == AccountConfiguration::BuildMode::release) {}

  AccountConfiguration resolve() {
    AccountConfiguration configuration;
    // Must precede the first call of origin. The operand order matters as well: with !release_ on
    // the left, release would skip the read and so miss a malformed value.
    insecure_ = insecureHTTPOptIn() && !release_;
    configuration.allowsInsecureHTTPForDevelopment = insecure_;
    for (const Setting* setting : kEnvironmentBoundSettings) {
      // Presence alone counts here: PALLIMER_API_URL without an environment id override throws,
      // while a blank id override gets past this loop and is refused by configured. In release
      // overrideValue gives nothing, so the loop never throws.
      if (overrideValue(setting->variable) && !overrideValue(kEnvironmentID.variable)) {
        throw AccountConfigurationFailure(FailureKind::invalidValue, kEnvironmentID.variable);
      }
    }
    configuration.idpOrigin = origin(kIdP);
    configuration.apiOrigin = origin(kAPI);
    configuration.accountOrigin = origin(kAccount);
    configuration.syncOrigin = origin(kSync);
    configuration.enrollmentAudience = configured(kAudience);
    if (!isAudience(configuration.enrollmentAudience)) throw AccountConfigurationFailure(FailureKind::invalidValue, kAudience.key);
    // The value rule has refused control characters already; only the length is left.
    configuration.environmentID = configured(kEnvironmentID);
    // Counts UTF-8 bytes, not characters: 64 two-byte letters make 128 and pass, 65 make 130 and
    // fail.
    if (configuration.environmentID.toUtf8().size() > kMaximumEnvironmentIDBytes) {
      throw AccountConfigurationFailure(FailureKind::invalidValue, kEnvironmentID.key);
    }
    configuration.credentialProvider = provider();
    // The web sign-in keys are read for this kind alone, so a configuration with another provider
    // may leave them out.
    if (configuration.credentialProvider == ProviderKind::webApple) {
      configuration.webLogin = webLogin(configuration.apiOrigin);
    }
    return configuration;
  }

 private:
  // Nothing in the release build mode: there the environment changes nothing.
  std::optional<QString> overrideValue(const char* name) const {
    // A variable that is set but empty still counts as an override. The null test lets keys
    // without a variable share the path through configured.
    if (release_ || name == nullptr || !environment_.contains(name)) return std::nullopt;
    return environment_.value(name);
  }

  // The value rule: the override when there is one (never falling back), else the Info.json text.
  // Both are returned untrimmed.
  QString configured(const char* key, const char* variable = nullptr) const {
    if (const auto value = overrideValue(variable)) {
      if (isUnusable(*value)) throw AccountConfigurationFailure(FailureKind::invalidValue, key);
      return *value;
    }
    const QJsonValue value = bundle_.value(key);
    // An absent key yields an undefined QJsonValue, which is no string, so absent, wrongly typed
    // and unusable values all end as missingValue; an unusable override is invalidValue instead.
    if (!value.isString() || isUnusable(value.toString())) throw AccountConfigurationFailure(FailureKind::missingValue, key);
    return value.toString();
  }
  QString configured(const Setting& setting) const { return configured(setting.key, setting.variable); }

  QString origin(const Setting& setting) const {
    const QString text = configured(setting);
    const auto fail = [&](FailureKind kind) { return AccountConfigurationFailure(kind, setting.key); };
    const auto parts = UrlParts::parse(text.toStdString());
    if (!parts || !hasHost(*parts)) throw fail(FailureKind::invalidOrigin);
    // An empty path and "/" both pass this test, while "/v1" fails.
    if (!parts->path.empty() && parts->path != "/") throw fail(FailureKind::invalidOrigin);
    if (hasExtras(*parts)) throw fail(FailureKind::invalidOrigin);
    try {
      EnrollmentEndpointPolicy::validateOrigin(text.toStdString(), insecure_);
    } catch (const EnrollmentError&) {
      // The policy's error is replaced, so that callers meet one error type. Its content is not
      // looked at: the scheme alone picks the kind, with "HTTP" treated like "http".
      throw fail(lowerCased(parts->scheme) == "http" ? FailureKind::insecureHTTP : FailureKind::invalidOrigin);
    }
    // Comes after the policy, so an origin that the policy refuses keeps the kind chosen above
    // even when its host is a reserved one.
    if (hasUnusableHost(*parts)) throw fail(FailureKind::invalidOrigin);
    return text;
  }

  // Read in both build modes, so a malformed Info.json value fails even in release.
  bool insecureHTTPOptIn() const {
    std::optional<QJsonValue> value;
    if (const auto text = overrideValue(kInsecureHTTP.variable)) {
      value = QJsonValue(*text);
    } else if (bundle_.contains(kInsecureHTTP.key)) {
      value = bundle_.value(kInsecureHTTP.key);
    }
    // An absent setting means false, whereas a present one has to parse.
    if (!value) return false;
    const QString text = value->isString() ? value->toString().toLower() : QString();
    if (value->isString() && (text == "1" || text == "true")) return true;
    if (value->isString() && (text == "0" || text == "false")) return false;
    // Reached by text such as "yes" and by values that are no string: a JSON true or the number 1
    // throws here, while the text "TRUE" was lower-cased and accepted.
    throw AccountConfigurationFailure(FailureKind::invalidValue, kInsecureHTTP.key);
  }

  ProviderKind provider() const {
    const auto kind = credentialProviderKind(configured(kProviderKey));
    if (!kind) throw AccountConfigurationFailure(FailureKind::invalidValue, kProviderKey);
    // No key is passed, because the value itself is a known one. The debug mode lets it resolve,
    // and makeCredentialProvider then refuses it.
    if (*kind == ProviderKind::dummyApple && release_) throw AccountConfigurationFailure(FailureKind::providerNotAllowed);
    return *kind;
  }

  BrowserLoginConfiguration webLogin(const QString& apiOrigin) const {
    const QString appleWebURL = origin(kAppleWeb);
    const QString clientID = configured(kClientIDKey);
    const QString redirectURI = configured(kRedirectURIKey);
    // Shared by the checks below, so a client id that differs from the bundle identifier is also
    // reported under the redirect URI key.
    const AccountConfigurationFailure refused(FailureKind::invalidValue, kRedirectURIKey);
    const auto redirect = UrlParts::parse(redirectURI.toStdString());
    if (!redirect) throw refused;
    const QJsonValue bundleIdentifier = bundle_.value(kBundleIdentifierKey);
    if (!bundleIdentifier.isString() || bundleIdentifier.toString() != clientID) throw refused;
    if (!bundleListsScheme(bundle_.value(kURLTypesKey), QString::fromStdString(redirect->scheme))) throw refused;
    try {
      // Any standard exception from this constructor becomes the same redirect failure, which
      // keeps its error types from reaching the callers of resolve.
      return BrowserLoginConfiguration(appleWebURL, clientID, redirectURI, apiOrigin,
                                       BrowserLoginConfiguration::Flow::appleWeb);
    } catch (const std::exception&) {
      throw refused;
    }
  }

  const QJsonObject& bundle_;
  const QProcessEnvironment& environment_;
  bool release_;
  bool insecure_ = false;
};

}  // namespace

// The spellings live here alone, as credentialProviderKind searches by calling this function. A
// new kind needs a case here and an entry in that function's list, or its text could not be read
// back.
QString rawValue(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::nativeApple: return "native-apple";
    case ProviderKind::dummyApple: return "dummy-apple";
    case ProviderKind::webApple: return "web-apple";
  }
  return {};
}

std::optional<ProviderKind> credentialProviderKind(const QString& text) {
  for (ProviderKind kind : {ProviderKind::nativeApple, ProviderKind::dummyApple, ProviderKind::webApple}) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

AccountConfiguration AccountConfiguration::resolve(const QJsonObject& bundleValues,
                                                   const QProcessEnvironment& debugOverrides, BuildMode buildMode) {
  return Resolution(bundleValues, debugOverrides, buildMode).resolve();
}

std::unique_ptr<AppleCredentialProvider> AccountConfiguration::makeCredentialProvider(const DummyUsername&,
                                                                                      platform::HttpClient& transport,
                                                                                      platform::Clock& clock) const {
  switch (credentialProvider) {
    case CredentialProviderKind::nativeApple: throw Failure(FailureKind::providerUnavailable);
    case CredentialProviderKind::dummyApple: throw Failure(FailureKind::providerNotAllowed);
    case CredentialProviderKind::webApple: break;
  }
  // The fields are public and webApple is the default kind, so a configuration not made by resolve
  // can arrive here without a webLogin.
  if (!webLogin) throw Failure(FailureKind::invalidValue, kAppleWeb.key);
  return std::make_unique<WebAppleCredentialProvider>(*webLogin, nullptr, transport, clock);
}

}  // namespace pallimer
