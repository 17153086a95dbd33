// The errors of the restore flow. None carries a message for the user: the recovery dialogs word
// them.
#pragma once

#include <exception>

namespace pallimer {

class LibraryRestoreFailure : public std::exception {
 public:
  enum class Kind {
    notCorruption,           // the live file validates: nothing to restore
    noLocalCopy,             // no accepted local backup of the library
    staleConsent,            // what the user agreed to no longer holds
    busy,                    // another restore or recovery operation is running
    evidenceIncomplete,      // the damaged library could not be preserved completely and verifiably
    invalidJournal,          // a restore journal does not describe its attempt
    localCopyAvailable,      // a remote restore refused because a local backup exists
    authenticationRequired,  // a remote restore needs a signed-in session of the library's account
    remoteUnavailable,       // the account's remote copy cannot be obtained
    staleRemote,             // the downloaded copy no longer matches the account
  };

  LibraryRestoreFailure(Kind kind) : kind_(kind) {}  // implicit: each case is its kind

  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override;

  bool operator==(const LibraryRestoreFailure& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace pallimer
