// Where the note store hands its library backups: the account registry of the library folder it
// chose at start-up, and the news that the library changed after every successful job of its
// persistence chain, every successful checkpoint and every completed load. The application hands
// the store NoteStoreLibraryBackups (note_store_library_backups.h), which keeps the library's backup current.
#pragma once

#include <memory>

namespace pallimer {

class AccountRegistry;
class NoteStore;

class LibraryBackupHandOver {
 public:
  virtual ~LibraryBackupHandOver() = default;
  // Backups from now on follow this registry's active library; kept for as long as they need it.
  virtual void configureLibraryBackups(NoteStore& store, std::shared_ptr<AccountRegistry> registry) = 0;
  virtual void savedLibraryChanged(NoteStore& store) = 0;
};

// Backs nothing up; the store's default.
class NoLibraryBackupHandOver final : public LibraryBackupHandOver {
 public:
  void configureLibraryBackups(NoteStore&, std::shared_ptr<AccountRegistry>) override {}
  void savedLibraryChanged(NoteStore&) override {}
};

}  // namespace pallimer
