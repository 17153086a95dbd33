// What library recovery reads of the account session: the status of its published snapshot, and
// the session's failures, whose signed-out case the recovery messages single out. No user texts.
#pragma once

#include <exception>

namespace pallimer {

enum class AccountSessionStatus {
  signedOut,
  signingIn,
  restoring,
  signedIn,
  temporarilyUnavailable,
  deletionInProgress,
  deletionCompleted,
};

struct AccountSessionSnapshot {
  AccountSessionStatus status = AccountSessionStatus::signedOut;
};

class AccountSessionFailure : public std::exception {
 public:
  enum class Kind {
    operationInProgress,
    signedOut,
    staleOperation,
    invalidSession,
    profileAccountMismatch,
    deviceBoundToOtherUser,
  };

  AccountSessionFailure(Kind kind) : kind_(kind) {}  // implicit: each case is its kind
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

}  // namespace pallimer
