/*
 * Turns two bundle entries into optional page addresses, each checked on its own, so one unusable
 * entry does not cost the other.
 */
#include "ui/settings/settings_links.h"

namespace pallimer {
namespace {

std::optional<QUrl> webPage(const platform::BundleInfo& bundle, const char* key) {
  const auto text = bundle.string(QString::fromLatin1(key));
  if (!text) return std::nullopt;
  const QUrl url(*text, QUrl::StrictMode);
  // isValid() alone would not do: a relative text such as "privacy/" parses too, but has neither
  // scheme nor host.
  if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) return std::nullopt;
  return url;
}

}  // namespace

SettingsLinks SettingsLinks::fromBundle(const platform::BundleInfo& bundle) {
  return SettingsLinks{webPage(bundle, kPrivacyPolicyKey), webPage(bundle, kLicenseKey)};
}

}  // namespace pallimer
