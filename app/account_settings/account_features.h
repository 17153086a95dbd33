// Whether this build turns the account features on: only the Boolean true under the bundle key
// "PallimerAccountFeatures" does. The integer 1, the text "true" or a missing key leave them off,
// as a property list's typed Boolean would.
#pragma once

#include <QJsonObject>

namespace pallimer {

class AccountFeatures {
 public:
  AccountFeatures() = delete;

  static constexpr const char* kBundleKey = "PallimerAccountFeatures";

  // The application's Info.json, read once per process; off when it has none.
  static bool isEnabled();
  static bool enabled(const QJsonObject& bundleValues);
};

}  // namespace pallimer
