// The account database coordinator's refusals. The cases carry no text for the user: callers tell
// them apart by case and word them themselves; what() names the case for the logs.
#pragma once

#include <exception>
#include <functional>

namespace pallimer {

class AccountDatabaseCoordinatorFailure : public std::exception {
 public:
  enum class Kind {
    invalidRoute,                  // a route unusable for this environment and account
    sessionAccountMismatch,        // the session or account cannot be used here
    unavailableRemote,             // the sync service reports no usable remote
    bootstrapInProgress,           // the account's remote is being seeded by another device
    anonymousSourceClaimed,        // the local library already feeds a pending publication
    missingCheckpoint,             // a checkpoint or head commit was needed and none exists
    invalidCheckpoint,             // a checkpoint's hash is not a commit hash
    bootstrapDidNotComplete,       // completing a publication left the remote not ready
    unpublishedBootstrap,          // a publication's commit is not confirmed on the remote
    incompatibleIncomingDatabase,  // a database to bring in exists already or cannot be used
    operationInProgress,           // another exclusive operation or a library recovery runs
    otherAccountRequiresDecision,  // the library belongs to another account: the user decides
  };

  AccountDatabaseCoordinatorFailure(Kind kind) : kind_(kind) {}  // implicit: a failure is its case

  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;

  bool operator==(const AccountDatabaseCoordinatorFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace pallimer

template <>
struct std::hash<pallimer::AccountDatabaseCoordinatorFailure> {
  std::size_t operator()(const pallimer::AccountDatabaseCoordinatorFailure& failure) const noexcept {
    return std::hash<int>()(static_cast<int>(failure.kind()));
  }
};
