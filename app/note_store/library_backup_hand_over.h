// Where the note store tells the library backup flow that the library changed: after every
// successful job of its persistence chain, every successful checkpoint and every completed load.
#pragma once

namespace pallimer {

class LibraryBackupHandOver {
 public:
  virtual ~LibraryBackupHandOver() = default;
  virtual void savedLibraryChanged() = 0;
};

// Backs nothing up; the store's default until library backups are wired in.
class NoLibraryBackupHandOver final : public LibraryBackupHandOver {
 public:
  void savedLibraryChanged() override {}
};

}  // namespace pallimer
