// The message of a failed account operation, one at a time, and the usage error that showing it
// reports in the analytics account slot.
#pragma once

#include <optional>
#include <ostream>

#include <QString>

#include "app/analytics/analytics_vocabulary.h"

namespace pallimer {

enum class AccountSettingsNotice {
  configurationUnavailable,
  signInFailed,
  appleAuthorizationRejected,
  deletionInProgress,
  serviceUnavailable,
  profileUnavailable,
  signOutFailed,
  deleteRetryLater,
  deletionOutcomeUnknown,
  deleteFailed,
};

QString message(AccountSettingsNotice notice);
// Nothing for deletionInProgress, which is no failure of this device.
std::optional<AnalyticsError> accountErrorSlot(AccountSettingsNotice notice);

// For test failures.
void PrintTo(AccountSettingsNotice notice, std::ostream* out);

}  // namespace pallimer
