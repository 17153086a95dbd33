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

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>

#include "app/library_backup/library_backup_identity.h"
#include "app/note_store/library_backup_hand_over.h"

namespace pallimer {

class AccountRegistry;
class LibraryBackupStorage;

class NoteStoreLibraryBackups final : public LibraryBackupHandOver {
 public:
  void configureLibraryBackups(NoteStore& store, std::shared_ptr<AccountRegistry> registry) override;
  void savedLibraryChanged(NoteStore& store) override;

 private:
  friend class NoteStore;

  // Finds the open library's source and starts or nudges its schedule.
  static QCoro::Task<void> followSource(QPointer<NoteStore> self, std::shared_ptr<AccountRegistry> registry,
                                        std::shared_ptr<LibraryBackupStorage> storage, QUrl url,
                                        std::uint64_t generation, platform::CancellationToken cancel);
  // The scheduled operation: one backup of source while the store exists.
  static QCoro::Task<void> backUp(QPointer<NoteStore> self, LibraryBackupSource source,
                                  std::shared_ptr<LibraryBackupStorage> storage,
                                  std::shared_ptr<AccountRegistry> registry, platform::CancellationToken cancel);
  // Whether a finished capture may still be published.
  static QCoro::Task<bool> stillCurrent(QPointer<NoteStore> self, LibraryBackupSource source, std::uint64_t generation,
                                        std::shared_ptr<AccountRegistry> registry);
};

}  // namespace pallimer
