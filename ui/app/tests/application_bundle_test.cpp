// The application's own Info.json: its web sign-in values agree with each other and with the
// callback scheme the desktop entry registers, so a build that adds its service origins resolves;
// the shipped build keeps account features off.
#include <gtest/gtest.h>

#include "app/account_settings/account_features.h"
#include "app/account_state/account_configuration.h"
#include "platform/config/bundle_info.h"

namespace pallimer {
namespace {

TEST(ApplicationBundle, WebSignInValuesMatchTheRegisteredScheme) {
  QJsonObject values = platform::BundleInfo::load().values();
  const std::pair<const char*, const char*> origins[] = {
      {"PallimerIdPURL", "https://idp.example.com"},       {"PallimerAPIURL", "https://api.example.com"},
      {"PallimerAccountURL", "https://account.example.com"}, {"PallimerSyncURL", "https://sync.example.com"},
      {"PallimerAppleWebURL", "https://appleweb.example.com"}, {"PallimerEnrollmentAudience", "https://api.example.com/enroll"},
      {"PallimerEnvironmentID", "prod"},                   {"PallimerCredentialProvider", "web-apple"},
  };
  for (const auto& [key, value] : origins) {
    EXPECT_FALSE(values.contains(key)) << key;  // a build supplies its services, this one none
    values.insert(key, value);
  }
  const auto configuration =
      AccountConfiguration::resolve(values, {}, AccountConfiguration::BuildMode::release);
  ASSERT_TRUE(configuration.webLogin);
  EXPECT_EQ(configuration.webLogin->callbackURLScheme(), PALLIMER_LOGIN_CALLBACK_SCHEME);
}

TEST(ApplicationBundle, ShipsWithAccountFeaturesOff) {
  const QJsonObject values = platform::BundleInfo::load().values();
  EXPECT_EQ(values.value(AccountFeatures::kBundleKey), QJsonValue(false));
  EXPECT_FALSE(AccountFeatures::isEnabled());
}

}  // namespace
}  // namespace pallimer
