// The credential store's own failures. No case carries a message for the user; keychain failures
// (EnrollmentError::keychain) and undecodable records (CredentialDecodingError) pass through the
// store unchanged.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <ostream>

namespace pallimer {

class AccountCredentialError : public std::exception {
 public:
  enum class Kind {
    invalidNamespace,             // empty, or holds a control or format character
    invalidAccount,               // an account key or Apple user id that is not valid; no unexpired session
    sessionAccountMismatch,       // a session of another user than the account
    sessionIdentityMismatch,      // a device id that disagrees with the key or identities it must match
    noPendingIdentity,            // the operation needs the pending identity and there is none
    pendingIdentityMayBeBound,    // discarding while the uncertain marker is present
    pendingIdentityChanged,       // the pending identity is not the one the caller expected
    pendingIdentityNotUncertain,  // rotating while the uncertain marker is absent
  };

  AccountCredentialError(Kind kind) : kind_(kind) {}  // implicit: each case is its kind

  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;
  friend bool operator==(const AccountCredentialError&, const AccountCredentialError&) = default;

 private:
  Kind kind_;
};

// For test failures.
void PrintTo(const AccountCredentialError& error, std::ostream* out);

}  // namespace pallimer

template <>
struct std::hash<pallimer::AccountCredentialError> {
  std::size_t operator()(const pallimer::AccountCredentialError& error) const noexcept {
    return std::hash<int>()(int(error.kind()));
  }
};
