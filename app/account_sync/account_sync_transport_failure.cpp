/*
 * Builds the failures the sync transports throw, together with the English sentence each one
 * carries. The named factories choose a case and hand its payload to one private constructor,
 * which stores it and has describe compute the sentence once. From then on what() and
 * description() only read the stored text.
 */
#include "app/account_sync/account_sync_transport_failure.h"

namespace pallimer {
namespace {

using Kind = AccountSyncTransportFailure::Kind;

// Only the case's own payload is read: text is the expected commit for intendedCommitChanged and
// the engine's message for database. A missing actual head reads as none, so expected ab12 without
// a head gives "(expected ab12, found none)".
std::string describe(Kind kind, const std::string& text, const std::optional<std::string>& actual,
                     const std::optional<VaskmereSyncError>& native) {
  switch (kind) {
    case Kind::intendedCommitChanged:
      return "The selected branch changed before push (expected " + text + ", found " + actual.value_or("none") + ").";
    case Kind::database: return "VaskMere database operation failed: " + text;
    case Kind::sync:
    // Dereferenced without a check: the sync and publicationUnknown factories always supply the
    // record, and any new way to build these cases must too.
    case Kind::publicationUnknown: return native->text();
    case Kind::invalidEnvironment: return "The configured sync environment is invalid.";
    case Kind::invalidAccount: return "The verified account is invalid.";
    case Kind::invalidRoute: return "The account route is not an exact configured sync route.";
    case Kind::mismatchedSession: return "The enrolled session does not belong to this account.";
    case Kind::expiredSession: return "The enrolled session has expired.";
    case Kind::providerUnavailable: return "VaskMere\u2019s process-wide credential provider is unavailable.";
    case Kind::routeNotInstalled: return "No active credential snapshot exists for this route.";
    case Kind::routeNotBound: return "This route is not bound to the selected local database.";
    case Kind::routeDraining: return "This route is draining a previous account operation.";
  }
  // Reached only by a value outside the enumerators; a new case needs its text above.
  return {};
}

}  // namespace

// Members initialise in declaration order and description_ is declared last, so describe sees the
// filled members. The parameters are already moved from by then and must not be passed to it.
AccountSyncTransportFailure::AccountSyncTransportFailure(Kind kind, std::string text, std::optional<std::string> actual,
                                                         std::optional<VaskmereSyncError> native,
                                                         std::optional<std::string> intendedCommit)
    : kind_(kind),
      text_(std::move(text)),
      actual_(std::move(actual)),
      native_(std::move(native)),
      intendedCommit_(std::move(intendedCommit)),
      description_(describe(kind_, text_, actual_, native_)) {}

AccountSyncTransportFailure AccountSyncTransportFailure::intendedCommitChanged(std::string expected,
                                                                               std::optional<std::string> actual) {
  return {Kind::intendedCommitChanged, std::move(expected), std::move(actual), std::nullopt, std::nullopt};
}

AccountSyncTransportFailure AccountSyncTransportFailure::database(std::string message) {
  return {Kind::database, std::move(message), std::nullopt, std::nullopt, std::nullopt};
}

AccountSyncTransportFailure AccountSyncTransportFailure::sync(VaskmereSyncError native,
                                                              std::optional<std::string> intendedCommit) {
  // The text stays empty because the sentence comes from the native record.
  return {Kind::sync, {}, std::nullopt, std::move(native), std::move(intendedCommit)};
}

AccountSyncTransportFailure AccountSyncTransportFailure::publicationUnknown(VaskmereSyncError native,
                                                                           std::string intendedCommit) {
  return {Kind::publicationUnknown, {}, std::nullopt, std::move(native), std::move(intendedCommit)};
}

void PrintTo(const AccountSyncTransportFailure& failure, std::ostream* out) { *out << failure.what(); }

}  // namespace pallimer
