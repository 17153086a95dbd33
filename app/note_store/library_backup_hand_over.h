// Where the note store tells the library backup flow that the library changed: after every
// successful job of its persistence chain, every successful checkpoint and every completed load.
// The application hands the store app/recovery's NoteStoreLibraryBackups, which keeps the
// library's backup current.
#pragma once

namespace pallimer {

class NoteStore;

class LibraryBackupHandOver {
 public:
  virtual ~LibraryBackupHandOver() = default;
  virtual void savedLibraryChanged(NoteStore& store) = 0;
};

// Backs nothing up; the store's default.
class NoLibraryBackupHandOver final : public LibraryBackupHandOver {
 public:
  void savedLibraryChanged(NoteStore&) override {}
};

}  // namespace pallimer
