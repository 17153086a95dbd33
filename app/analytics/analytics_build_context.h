// How the running application was built and configured, as far as usage reporting cares, and the
// reporting mode that follows from it and the user's opt-in.
#pragma once

#include <optional>

#include <QString>

namespace platform {
class BundleInfo;
}

namespace pallimer {

enum class AnalyticsMode { off, test, live };

struct AnalyticsBuildContext {
  bool debug = false;    // a build without NDEBUG
  bool devTest = false;  // configured with PALLIMER_DEV_TEST
  bool testing = false;  // the environment holds PALLIMER_TESTING, as every registered test has
  bool preview = false;  // there are no design-time previews here
  bool dogfood = false;  // Info.json's Boolean "PallimerDogfood"
  std::optional<QString> appID;  // Info.json's text "PallimerAnalyticsAppID"

  // This process: the build, the environment and the application's Info.json (none when missing).
  static AnalyticsBuildContext current();
  // This build and environment with the given bundle's keys.
  static AnalyticsBuildContext forBundle(const platform::BundleInfo* bundle);

  // Off for development-test, test-run, preview and dogfood builds, without a usable identifier and
  // without the opt-in; otherwise test in a debug build and live in any other.
  AnalyticsMode mode(bool sharingEnabled) const;
  // Whether the build alone lets reporting on: the first two of those tests.
  bool allowsReporting() const;

  bool operator==(const AnalyticsBuildContext&) const = default;
};

}  // namespace pallimer
