/*
 * Builds a temporary library with a backup and drives restores on it, blocking on each
 * asynchronous call so that tests read as straight code. The constructor fills the shared members
 * in order, since each step uses the ones before: folder, live library, registry, source, backup.
 * Tests then damage the live file, restore with a fresh consent(), or stop a restore midway and
 * call resume().
 */
#include "restore_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_recovery_validator.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer::testing {

using platform::testing::awaitBlocking;


QCoro::Task<LibrarySnapshot> snapshotOf(QString live, QUrl destination) {
  // The copy has to be finished first, because the fingerprint is read from the destination and
  // not from the live file.
  onlineBackup(live, destination.toLocalFile());
  co_return LibrarySnapshot{QUrl::fromLocalFile(live), LibraryRecoveryValidator::fingerprint(destination)};
}

mode_t permissions(const QString& path) {
  // Zeroed, so a failed lstat records the test failure and then returns 0 rather than stray bits.
  // lstat looks at a link itself, not at its target.
  struct stat info{};
  EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &info), 0) << path.toStdString();
  return info.st_mode & 0777;
}

void removeEntry(const QString& path) {
  const QFileInfo entry(path);
  // isDir() follows links, so without the second check a link to a folder would have its target's
  // contents deleted.
  if (entry.isDir() && !entry.isSymLink()) {
    QDir(path).removeRecursively();
  } else {
    QFile::remove(path);
  }
}

LibraryRestoreFailure::Kind restoreFailureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const LibraryRestoreFailure& failure) {
    return failure.kind();
  }
  ADD_FAILURE() << "no restore failure";
  // A value is needed to return after the recorded failure; it does not mean that the library was
  // busy.
  return LibraryRestoreFailure::Kind::busy;
}

bool isBackupFailure(const std::exception_ptr& error, const LibraryBackupFailure& expected) {
  try {
    // `error` must hold an exception, as rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const LibraryBackupFailure& failure) {
    return failure == expected;
  } catch (...) {
    return false;
  }
}

RestoreFixture::RestoreFixture() {
  platform::testing::coreApplication();
  libraryFolder = QFileInfo(folder.path()).canonicalFilePath();
  live = libraryFolder + "/notes.vaskmere";
  writeVersion2Library(live, 12);
  registry = std::make_unique<AccountRegistry>(QUrl::fromLocalFile(libraryFolder));
  const AccountRegistrySnapshot snapshot = awaitBlocking(registry->load());
  const QUrl url = QUrl::fromLocalFile(live);
  source = awaitBlocking(registry->backupSource(url, snapshot));
  // Taken while the library is still undamaged, so tests can compare restored notes with it.
  backupIDs = noteIDs(live);
  backup = captureBackup();
}

LibraryBackupCopy RestoreFixture::captureBackup() {
  LibraryBackupStorage backups(libraryFolder + "/.recovery");
  const QString path = live;
  const LibraryBackupStorage::Snapshot snapshot = [path](QUrl destination) { return snapshotOf(path, destination); };
  const LibraryBackupStorage::StillCurrent current = [] { return stillCurrent(); };
  const LibraryDate now(std::chrono::system_clock::now());
  const LibraryBackupSource from = source;
  return awaitBlocking(backups.capture(from, now, snapshot, current));
}

void RestoreFixture::resetLibrary() {
  QDir(corrupted()).removeRecursively();
  // The empty suffix is the library itself. Side files go with it, since a leftover -wal would
  // belong to the database just deleted.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) removeEntry(live + suffix);
  removeEntry(libraryFolder + "/.notes.vaskmere-lock");
  writeVersion2Library(live, 12);
  backup = captureBackup();
}

void RestoreFixture::damageBySQL() {
  LibraryConnection connection(live);
  // The row is found by its original ID, so a second call without a reset changes nothing.
  connection.exec("UPDATE notes SET id = 'bad' WHERE id = '" + storedNoteID(3) + "'");
}

LibraryRestoreConsent RestoreFixture::consent() {
  // The file stamp is read at the time of the call, so a consent made before the live file changes
  // keeps the older stamp.
  return LibraryRestoreConsent{LibraryRestoreProposal{*document::Uuid::parse("11111111-2222-4333-8444-555555555555"),
                                                      incident, source, 1, LibraryFileStamp::read(QUrl::fromLocalFile(live)),
                                                      backup}};
}

std::unique_ptr<LibraryRecoveryStorage> RestoreFixture::storage(LibraryRecoveryStorage::Hook hook) {
  return std::make_unique<LibraryRecoveryStorage>(QUrl::fromLocalFile(libraryFolder), std::move(hook), kApplication);
}

LibraryRestoration RestoreFixture::restore(LibraryRecoveryStorage& on, LibraryRestoreConsent given) {
  const LibraryRecoveryStorage::Operation close = [] { return nothing(); };
  return awaitBlocking(on.restore(given, LibraryCorruption::noteIdentity, *registry, close));
}

QString RestoreFixture::crashedReadyAttempt() {
  auto crashing = storage([](LibraryRecoveryStorage::Point point, const QString&) {
    if (point == LibraryRecoveryStorage::Point::readyToInstall) throw std::runtime_error("crash");
  });
  // Earlier attempts may still be in the folder; the new one is found as the name missing from
  // this list.
  const QStringList before = attempts();
  EXPECT_THROW(restore(*crashing, consent()), std::runtime_error);
  for (const QString& name : attempts()) {
    if (!before.contains(name)) return corrupted() + "/" + name;
  }
  ADD_FAILURE() << "no attempt folder";
  return {};
}

std::vector<LibraryRestoration> RestoreFixture::resume() {
  // A new storage without the crashing hook stands for the next start: it shares no object with
  // the stopped attempt, just the folder.
  auto fresh = storage();
  const LibraryBackupSource from = source;
  return awaitBlocking(fresh->resumeInstalledOrReady(*registry, from));
}

QStringList RestoreFixture::attempts() const { return QDir(corrupted()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

}  // namespace pallimer::testing
