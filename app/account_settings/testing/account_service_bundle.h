// Info.json values under which the account configuration resolves in release mode: the web Apple
// sign-in, every account service at accountOrigin and sync at syncOrigin, the test environment.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace pallimer::testing {

inline QJsonObject accountServiceBundle(const QString& accountOrigin, const QString& syncOrigin) {
  const QString identifier = QStringLiteral("com.glimmerfold.Pallimer");
  const QString scheme = QStringLiteral("com.glimmerfold.pallimer.login");
  return QJsonObject{
      {"CFBundleIdentifier", identifier},
      {"CFBundleURLTypes", QJsonArray{QJsonObject{{"CFBundleURLSchemes", QJsonArray{scheme}}}}},
      {"PallimerClientID", identifier},
      {"PallimerRedirectURI", scheme + ":/oauth/callback"},
      {"PallimerIdPURL", accountOrigin},
      {"PallimerAPIURL", accountOrigin},
      {"PallimerAccountURL", accountOrigin},
      {"PallimerAppleWebURL", accountOrigin},
      {"PallimerEnrollmentAudience", accountOrigin + "/enroll"},
      {"PallimerSyncURL", syncOrigin},
      {"PallimerEnvironmentID", "test-environment"},
      {"PallimerCredentialProvider", "web-apple"},
  };
}

}  // namespace pallimer::testing
