// The sync transports' one error: thirteen cases in a fixed order, each with its fixed English
// description. The coordinator, the sync controller and the library recovery match on the cases,
// so their order, payloads and texts are part of the interface. The engine transport class names
// it AccountSyncTransport::Failure.
#pragma once

#include <exception>
#include <optional>
#include <ostream>
#include <string>

#include "app/vaskmere/vaskmere_sync_error.h"

namespace pallimer {

class AccountSyncTransportFailure : public std::exception {
 public:
  enum class Kind {
    intendedCommitChanged,  // expected, actual (optional)
    database,               // the engine's message
    sync,                   // native, intendedCommit (optional)
    publicationUnknown,     // native, intendedCommit
    invalidEnvironment,
    invalidAccount,
    invalidRoute,
    mismatchedSession,
    expiredSession,
    providerUnavailable,
    routeNotInstalled,
    routeNotBound,
    routeDraining,
  };

  static AccountSyncTransportFailure intendedCommitChanged(std::string expected, std::optional<std::string> actual);
  static AccountSyncTransportFailure database(std::string message);
  static AccountSyncTransportFailure sync(VaskmereSyncError native, std::optional<std::string> intendedCommit);
  static AccountSyncTransportFailure publicationUnknown(VaskmereSyncError native, std::string intendedCommit);
  static AccountSyncTransportFailure invalidEnvironment() { return AccountSyncTransportFailure(Kind::invalidEnvironment); }
  static AccountSyncTransportFailure invalidAccount() { return AccountSyncTransportFailure(Kind::invalidAccount); }
  static AccountSyncTransportFailure invalidRoute() { return AccountSyncTransportFailure(Kind::invalidRoute); }
  static AccountSyncTransportFailure mismatchedSession() { return AccountSyncTransportFailure(Kind::mismatchedSession); }
  static AccountSyncTransportFailure expiredSession() { return AccountSyncTransportFailure(Kind::expiredSession); }
  static AccountSyncTransportFailure providerUnavailable() { return AccountSyncTransportFailure(Kind::providerUnavailable); }
  static AccountSyncTransportFailure routeNotInstalled() { return AccountSyncTransportFailure(Kind::routeNotInstalled); }
  static AccountSyncTransportFailure routeNotBound() { return AccountSyncTransportFailure(Kind::routeNotBound); }
  static AccountSyncTransportFailure routeDraining() { return AccountSyncTransportFailure(Kind::routeDraining); }

  Kind kind() const noexcept { return kind_; }
  // intendedCommitChanged: the commit the push was to publish.
  const std::string& expected() const noexcept { return text_; }
  // intendedCommitChanged: the head found instead, if any.
  const std::optional<std::string>& actual() const noexcept { return actual_; }
  // database: the engine's message.
  const std::string& message() const noexcept { return text_; }
  // sync and publicationUnknown: the engine's record of the failed remote operation.
  const std::optional<VaskmereSyncError>& native() const noexcept { return native_; }
  // sync (optional) and publicationUnknown (always): the commit that was being published.
  const std::optional<std::string>& intendedCommit() const noexcept { return intendedCommit_; }

  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const AccountSyncTransportFailure& a, const AccountSyncTransportFailure& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.actual_ == b.actual_ && a.native_ == b.native_ &&
           a.intendedCommit_ == b.intendedCommit_;
  }

 private:
  explicit AccountSyncTransportFailure(Kind kind) : AccountSyncTransportFailure(kind, {}, {}, {}, {}) {}
  AccountSyncTransportFailure(Kind kind, std::string text, std::optional<std::string> actual,
                              std::optional<VaskmereSyncError> native, std::optional<std::string> intendedCommit);

  Kind kind_;
  std::string text_;
  std::optional<std::string> actual_;
  std::optional<VaskmereSyncError> native_;
  std::optional<std::string> intendedCommit_;
  std::string description_;
};

// For test failures.
void PrintTo(const AccountSyncTransportFailure& failure, std::ostream* out);

}  // namespace pallimer
