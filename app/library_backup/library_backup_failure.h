// The errors of backup and restore file work. None carries a message for the user: the recovery
// dialog words them after the failure diagnosis has classified them.
#pragma once

#include <exception>

#include "app/library_backup/library_restoration.h"

namespace pallimer {

class LibraryBackupFailure : public std::exception {
 public:
  enum class Kind {
    posix,             // a system call failed; errnoValue() says why
    unsafePath,        // a path outside the storage root, a root that is not free of links, or a snapshot destination that exists
    invalidMetadata,   // a record with another format than 1 or a capture time that is not finite
    wrongLibrary,      // a record or a snapshot of another library
    changedCandidate,  // a copy whose bytes no longer have the recorded digest
    staleSource,       // the library being captured stopped being the current one
    busy,              // a capture already runs on this storage
  };

  static LibraryBackupFailure posix(int errnoValue) { return LibraryBackupFailure(Kind::posix, errnoValue); }
  LibraryBackupFailure(Kind kind) : kind_(kind) {}  // implicit: each case but posix is its kind

  Kind kind() const noexcept { return kind_; }
  int errnoValue() const noexcept { return errno_; }  // 0 unless posix
  const char* what() const noexcept override;

  bool operator==(const LibraryBackupFailure& other) const { return kind_ == other.kind_ && errno_ == other.errno_; }

 private:
  LibraryBackupFailure(Kind kind, int errnoValue) : kind_(kind), errno_(errnoValue) {}

  Kind kind_;
  int errno_ = 0;
};

// The live library failed validation before a snapshot could copy it; cause is that failure.
class LibrarySnapshotSourceFailure : public std::exception {
 public:
  explicit LibrarySnapshotSourceFailure(std::exception_ptr cause) : cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const noexcept { return cause_; }
  const char* what() const noexcept override { return "library snapshot source failed validation"; }

 private:
  std::exception_ptr cause_;
};

// A restore was installed (the replacement lies at the live path) but could not be activated;
// cause says why.
class LibraryActivationIncomplete : public std::exception {
 public:
  explicit LibraryActivationIncomplete(std::exception_ptr cause) : cause_(std::move(cause)) {}
  LibraryActivationIncomplete(LibraryRestoration restoration, std::exception_ptr cause)
      : restoration_(std::move(restoration)), cause_(std::move(cause)) {}
  const LibraryRestoration& restoration() const noexcept { return restoration_; }
  const std::exception_ptr& cause() const noexcept { return cause_; }
  const char* what() const noexcept override { return "library activation incomplete"; }

 private:
  LibraryRestoration restoration_;
  std::exception_ptr cause_;
};

}  // namespace pallimer
