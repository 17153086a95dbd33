/*
 * Maps each account notice to the sentence shown to the user and to the analytics error it stands
 * for. The two switches are independent, so a new notice needs a case in both;
 * AccountSettingsModel::setNotice() uses the second one to fill the account error slot.
 */
#include "app/account_settings/account_settings_notice.h"

namespace pallimer {

// No default case, so compilers that check enum switches can point out a notice without text.
QString message(AccountSettingsNotice notice) {
  switch (notice) {
    case AccountSettingsNotice::configurationUnavailable:
      return QStringLiteral("Account features are temporarily unavailable.");
    case AccountSettingsNotice::signInFailed:
      return QStringLiteral("Sign in could not be completed. Please try again.");
    case AccountSettingsNotice::appleAuthorizationRejected:
      return QStringLiteral("Apple authorization expired or was rejected. Please sign in again.");
    case AccountSettingsNotice::deletionInProgress:
      return QStringLiteral("Account deletion is still in progress. Try signing in later.");
    case AccountSettingsNotice::serviceUnavailable:
      return QStringLiteral("The account service is temporarily unavailable. Please try again.");
    case AccountSettingsNotice::profileUnavailable:
      return QStringLiteral("Account details are temporarily unavailable.");
    case AccountSettingsNotice::signOutFailed:
      return QStringLiteral("Sign out could not be completed. Please try again.");
    case AccountSettingsNotice::deleteRetryLater:
      return QStringLiteral("Account deletion is temporarily unavailable. Please try again later.");
    case AccountSettingsNotice::deletionOutcomeUnknown:
      return QStringLiteral("The account may have been deleted. You have been signed out.");
    case AccountSettingsNotice::deleteFailed:
      return QStringLiteral("Account deletion could not be completed. Please try again.");
  }
  // Reached only by a value outside the enumerators, which yields a null QString.
  return {};
}

// An empty result means the notice is shown but is not an error. Because setNotice() passes it on,
// such a notice also clears an error already in the slot.
std::optional<AnalyticsError> accountErrorSlot(AccountSettingsNotice notice) {
  switch (notice) {
    case AccountSettingsNotice::configurationUnavailable:
      return AnalyticsError::accountConfigurationUnavailable;
    // Both sign-in notices share one error, so going from signInFailed to
    // appleAuthorizationRejected changes the text but leaves the slot's value the same.
    case AccountSettingsNotice::signInFailed:
    case AccountSettingsNotice::appleAuthorizationRejected:
      return AnalyticsError::accountSignInFailed;
    // Deletion still running is an expected state, so it has text but no error.
    case AccountSettingsNotice::deletionInProgress:
      return std::nullopt;
    case AccountSettingsNotice::serviceUnavailable:
      return AnalyticsError::accountServiceUnavailable;
    case AccountSettingsNotice::profileUnavailable:
      return AnalyticsError::accountProfileUnavailable;
    case AccountSettingsNotice::signOutFailed:
      return AnalyticsError::accountSignOutFailed;
    case AccountSettingsNotice::deleteRetryLater:
      return AnalyticsError::accountDeleteRetryLater;
    case AccountSettingsNotice::deletionOutcomeUnknown:
      return AnalyticsError::accountDeletionOutcomeUnknown;
    case AccountSettingsNotice::deleteFailed:
      return AnalyticsError::accountDeleteFailed;
  }
  return std::nullopt;
}

// GoogleTest finds this by argument-dependent lookup and prints the sentence instead of the enum's
// raw value in failure messages. out must not be null.
void PrintTo(AccountSettingsNotice notice, std::ostream* out) { *out << message(notice).toStdString(); }

}  // namespace pallimer
