/*
 * Reads the bundle's values on the first call and keeps the answer for the life of the process; a
 * BundleInfoError while loading counts as off.
 */
#include "app/account_settings/account_features.h"

#include "platform/config/bundle_info.h"

namespace pallimer {

bool AccountFeatures::isEnabled() {
  static const bool enabledInBundle = [] {
    try {
      return enabled(platform::BundleInfo::load().values());
    } catch (const platform::BundleInfoError&) {
      return false;
    }
  }();
  return enabledInBundle;
}

bool AccountFeatures::enabled(const QJsonObject& bundleValues) {
  return bundleValues.value(QLatin1String(kBundleKey)) == QJsonValue(true);
}

}  // namespace pallimer
