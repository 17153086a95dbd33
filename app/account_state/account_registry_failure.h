// The account registry's errors. No case carries a message for the user; what() is for logs and
// names the case, the file concerned and errno.
#pragma once

#include <exception>
#include <string>

#include <QString>

namespace pallimer {

class AccountRegistryFailure : public std::exception {
 public:
  enum class Kind {
    io,                  // a system call failed; errnoValue() is its errno
    invalidRegistry,     // the file is too large, undecodable or breaks a rule; a malformed commit hash
    unsupportedVersion,  // another format version than 1
    unsafePath,          // a path outside the root, through a link or outside the allowed area
    unknownAccount,      // no record for the account
    switchInProgress,    // a switch begun while another is pending
    staleSwitch,         // the journal is no longer the pending or the finished one
    missingCandidate,    // a candidate database or local copy is missing
    accountMismatch,     // an invalid key, or a route, path or journal of another account
  };

  static AccountRegistryFailure io(int errnoValue, const QString& file = {});
  AccountRegistryFailure(Kind kind, const QString& file = {});  // implicit: each case but io is its kind

  Kind kind() const noexcept { return kind_; }
  int errnoValue() const noexcept { return errno_; }  // 0 unless io
  const char* what() const noexcept override { return description_.c_str(); }

  // The file is only for the logs: two failures are equal when their cases and errnos are.
  bool operator==(const AccountRegistryFailure& other) const { return kind_ == other.kind_ && errno_ == other.errno_; }

 private:
  AccountRegistryFailure(Kind kind, int errnoValue, const QString& file);

  Kind kind_;
  int errno_ = 0;
  std::string description_;
};

}  // namespace pallimer
