// A default library cut short between two runs, as a crash in the middle of a commit leaves it:
// "first" and "second" in two commits with a backup of both, then the file cut in the middle of the
// second commit, so that it went back behind its backup and the application hands it to recovery.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/account_state/account_registry.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/note_database/tests/note_database_fixture.h"
#include "platform/testing/await_blocking.h"
#include "ui/app/tests/app_folders.h"

namespace pallimer::testing {

// The default library of folders with "first" and "second" in two commits and a backup taken as the
// application takes one, captured long ago so that the application's next one is due at once.
// Returns the library's size before the second commit.
inline qint64 backedUpLibrary(const AppFolders& folders) {
  const QString library = folders.library();
  QDir().mkpath(QFileInfo(library).absolutePath());
  qint64 beforeSecond = 0;
  {
    NoteDatabase database(library.toStdString());
    commitNotes(database, {textNote(1, "first")}, "First");
    beforeSecond = QFileInfo(library).size();
    commitNotes(database, {textNote(1, "first"), textNote(2, "second")}, "Second");
    AccountRegistry registry(QUrl::fromLocalFile(QFileInfo(library).absolutePath()));
    const AccountRegistrySnapshot snapshot = platform::testing::awaitBlocking(registry.load());
    const LibraryBackupSource source =
        platform::testing::awaitBlocking(registry.backupSource(QUrl::fromLocalFile(library), snapshot));
    LibraryBackupStorage backups(registry.layout().root() + "/.recovery");
    LibraryBackupStorage::Snapshot copy = [&database](QUrl destination) -> QCoro::Task<LibrarySnapshot> {
      co_return database.recoverySnapshot(destination);
    };
    LibraryBackupStorage::StillCurrent current = []() -> QCoro::Task<bool> { co_return true; };
    platform::testing::awaitBlocking(backups.capture(source, fromSecondsSinceRecordEpoch(100.5), copy, current));
  }
  return beforeSecond;
}

// The backed-up library of folders cut in the middle of its second commit.
inline bool cutShortLibrary(const AppFolders& folders) {
  const qint64 beforeSecond = backedUpLibrary(folders);
  const qint64 full = QFileInfo(folders.library()).size();
  return QFile::resize(folders.library(), beforeSecond + (full - beforeSecond) / 2);
}

}  // namespace pallimer::testing
