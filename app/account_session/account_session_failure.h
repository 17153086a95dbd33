// The account session's own failures. No case carries a text for the user: whoever shows one
// chooses the words; what() only names the case, for logs and test failures.
#pragma once

#include <exception>
#include <ostream>

namespace pallimer {

class AccountSessionFailure : public std::exception {
 public:
  enum class Kind {
    operationInProgress,     // an operation that excludes this one runs
    signedOut,               // the operation needs a signed-in account
    staleOperation,          // the generation or the sign-in attempt moved on while it waited
    invalidSession,          // no bound identity, or a session answer failed its checks
    profileAccountMismatch,  // a profile of another user than the session's
    deviceBoundToOtherUser,  // enrollment keeps refusing: the device belongs to another user
  };

  AccountSessionFailure(Kind kind) : kind_(kind) {}  // implicit: each case is its kind

  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;
  friend bool operator==(const AccountSessionFailure& a, const AccountSessionFailure& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

// For test failures.
void PrintTo(const AccountSessionFailure& failure, std::ostream* out);

}  // namespace pallimer
