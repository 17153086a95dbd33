// The two web pages the settings window opens, read from the application's Info.json: the product's
// privacy policy ("PallimerPrivacyPolicyURL", a page ending in "/privacy/") and the user licence
// ("PallimerLicenseURL"; Linux has no platform vendor's standard licence page). Only an https
// address counts; a missing or other one leaves its row without a page.
#pragma once

#include <QUrl>
#include <optional>

#include "platform/config/bundle_info.h"

namespace pallimer {

struct SettingsLinks {
  static constexpr const char* kPrivacyPolicyKey = "PallimerPrivacyPolicyURL";
  static constexpr const char* kLicenseKey = "PallimerLicenseURL";

  std::optional<QUrl> privacyPolicy;
  std::optional<QUrl> eula;

  static SettingsLinks fromBundle(const platform::BundleInfo& bundle);
};

}  // namespace pallimer
