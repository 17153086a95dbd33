/*
 * Gathers the build flags, the environment and the bundle's keys into one value, from which mode()
 * derives whether and how to report. A bundle that fails to load leaves appID empty, which turns
 * reporting off.
 */
#include "app/analytics/analytics_build_context.h"

#include "platform/config/bundle_info.h"

namespace pallimer {

AnalyticsBuildContext AnalyticsBuildContext::current() {
  try {
    const platform::BundleInfo bundle = platform::BundleInfo::load();
    return forBundle(&bundle);
  } catch (const platform::BundleInfoError&) {
    return forBundle(nullptr);
  }
}

AnalyticsBuildContext AnalyticsBuildContext::forBundle(const platform::BundleInfo* bundle) {
  AnalyticsBuildContext context;
#ifndef NDEBUG
  context.debug = true;
#endif
  context.devTest = PALLIMER_DEV_TEST;
  // Being set is enough, even to an empty value.
  context.testing = qEnvironmentVariableIsSet("PALLIMER_TESTING");
  if (bundle) {
    context.dogfood = bundle->boolean(QStringLiteral("PallimerDogfood")).value_or(false);
    context.appID = bundle->string(QStringLiteral("PallimerAnalyticsAppID"));
  }
  return context;
}

bool AnalyticsBuildContext::allowsReporting() const {
  if (devTest || testing || preview || dogfood) return false;
  // Trimming serves this test only: an identifier of blanks counts as none, while appID itself
  // keeps its spaces.
  return appID && !appID->trimmed().isEmpty();
}

AnalyticsMode AnalyticsBuildContext::mode(bool sharingEnabled) const {
  if (!allowsReporting() || !sharingEnabled) return AnalyticsMode::off;
  return debug ? AnalyticsMode::test : AnalyticsMode::live;
}

}  // namespace pallimer
