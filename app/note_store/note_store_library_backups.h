// The note store's library backups: the hand-over the application gives the store, which keeps a
// validated backup of the open library current in ".recovery" beside it. A saved change looks up
// which library is open (through the account registry) and counts one change of its schedule;
// the schedule runs at most one backup every 120 seconds, which copies nothing when the library's
// fingerprint is the one of its newest backup.
//
// Nothing here runs while the store is drained, recovering, or shows a library issue, and a
// capture is published only while the store still has the same library open (same database
// generation, same source in a fresh registry read).
#pragma once

#include <memory>

#include "app/note_store/library_backup_hand_over.h"

namespace pallimer {

class AccountRegistry;

class NoteStoreLibraryBackups final : public LibraryBackupHandOver {
 public:
  void configureLibraryBackups(NoteStore& store, std::shared_ptr<AccountRegistry> registry) override;
  void savedLibraryChanged(NoteStore& store) override;
};

}  // namespace pallimer
