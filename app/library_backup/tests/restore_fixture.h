// A library folder for restore tests: its account registry, a live library of twelve notes made
// with SQL through the engine, a backup captured by the backup storage, damage by SQL, and the
// consent, restore and start-up resume as the note store drives them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "app/account_state/account_registry.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/library_restore_failure.h"
#include "library_fixture.h"

namespace pallimer::testing {

// A backup storage snapshot of `live`: its online backup into destination.
QCoro::Task<LibrarySnapshot> snapshotOf(QString live, QUrl destination);
mode_t permissions(const QString& path);
// Removes a file, link or folder (with what it holds) if there is one.
void removeEntry(const QString& path);
// The kind of the LibraryRestoreFailure that run throws; a test failure when it throws none.
LibraryRestoreFailure::Kind restoreFailureOf(const std::function<void()>& run);
// Whether error is exactly this backup failure.
bool isBackupFailure(const std::exception_ptr& error, const LibraryBackupFailure& expected);

inline const LibraryRecoveryStorage::ApplicationVersion kApplication{"1.0", "7"};

class RestoreFixture : public ::testing::Test {
 public:
  RestoreFixture();

  LibraryBackupCopy captureBackup();
  // Puts back a fresh valid library of twelve notes with its backup, without side files, and
  // forgets every attempt.
  void resetLibrary();
  // Renumbers note 3 to "bad": a note identity failure.
  void damageBySQL();
  LibraryRestoreConsent consent();
  std::unique_ptr<LibraryRecoveryStorage> storage(LibraryRecoveryStorage::Hook hook = {});
  LibraryRestoration restore(LibraryRecoveryStorage& on, LibraryRestoreConsent given);
  // A restore stopped by a crash right after its ready journal; returns its attempt folder.
  QString crashedReadyAttempt();
  std::vector<LibraryRestoration> resume();
  QString corrupted() const { return libraryFolder + "/.recovery/corrupted"; }
  QStringList attempts() const;

  QTemporaryDir folder;
  QString libraryFolder;
  QString live;
  std::unique_ptr<AccountRegistry> registry;
  LibraryBackupSource source;
  std::string backupIDs;
  LibraryBackupCopy backup;
  document::Uuid incident = *document::Uuid::parse("A1B2C3D4-E5F6-4789-8ABC-DEF012345678");
};

}  // namespace pallimer::testing
