// The backup path as the application runs it, headless: a scheduler on a fake clock runs a capture
// whose snapshot validates the live library, copies it with the engine's online backup of "main"
// and fingerprints the copy; the published backup is then found, checked and refused when damaged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/library_backup/backup_file_operations.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_scheduler.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "platform/testing/fake_clock.h"

namespace pallimer {
namespace {

using namespace std::chrono_literals;
using platform::testing::awaitBlocking;
using D = LibraryFailureDiagnosis;

// The note store's snapshot operation: refuse an existing destination, validate the live library,
// copy it in one step of the online backup, fingerprint the copy.
QCoro::Task<LibrarySnapshot> snapshotOf(QString live, QUrl destination) {
  if (pathExists(destination.toLocalFile())) throw LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath);
  try {
    LibraryRecoveryValidator::validate(QUrl::fromLocalFile(live));
  } catch (const LibraryValidationFailure&) {
    throw LibrarySnapshotSourceFailure(std::current_exception());
  }
  testing::onlineBackup(live, destination.toLocalFile());
  co_return LibrarySnapshot{QUrl::fromLocalFile(live), LibraryRecoveryValidator::fingerprint(destination)};
}

using testing::sha256sum;
using testing::stillCurrent;

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() {
    platform::testing::coreApplication();
    const QString libraryFolder = QFileInfo(folder.path()).canonicalFilePath();
    live = libraryFolder + "/notes.vaskmere";
    testing::writeVersion2Library(live, 12);
    storage = std::make_unique<LibraryBackupStorage>(libraryFolder + "/.recovery");
  }

  // The fake clock never ends a wait by itself: stopping cancels the last one, which then ends.
  ~EndToEnd() override {
    scheduler.stop();
    QCoreApplication::processEvents();
  }

  static QCoro::Task<void> backUp(EndToEnd* test, platform::CancellationToken token) {
    ++test->captures;
    const QString live = test->live;
    // Arguments as named values: GCC 12 destroys class-type temporaries of a co_await's call twice.
    const LibraryBackupSource source{test->identity, QUrl::fromLocalFile(live)};
    const LibraryBackupStorage::Snapshot snapshot = [live](QUrl destination) { return snapshotOf(live, destination); };
    const LibraryBackupStorage::StillCurrent current = [] { return stillCurrent(); };
    const LibraryDate now(std::chrono::system_clock::now());
    co_await test->storage->capture(source, now, snapshot, current, token);
  }

  void runUntilIdle() {
    const QDeadlineTimer deadline(30000);
    while (scheduler.isRunning() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_FALSE(scheduler.isRunning());
  }

  QTemporaryDir folder;
  QString live;
  std::unique_ptr<LibraryBackupStorage> storage;
  LibraryBackupIdentity identity{"local:notes.vaskmere", "notes.vaskmere", std::nullopt};
  platform::testing::FakeClock clock;
  int captures = 0;
  LibraryBackupScheduler scheduler{
      120, [this] { return LibraryDate(std::chrono::duration<double>(clock.now().time_since_epoch())); },
      [this](double seconds, platform::CancellationToken token) {
        return platform::sleep(clock, std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)),
                               std::move(token));
      }};
};

TEST_F(EndToEnd, ChangesAreCapturedOnceAndTheBackupIsProvenAndRefusedWhenDamaged) {
  scheduler.start(std::nullopt, [this](platform::CancellationToken token) { return backUp(this, std::move(token)); });
  for (int i = 0; i < 5; ++i) scheduler.markChanged();
  clock.advance(0ms);
  runUntilIdle();
  EXPECT_EQ(captures, 1);
  ASSERT_EQ(scheduler.lastError(), nullptr);
  EXPECT_FALSE(scheduler.hasPendingWork());

  const QString backupFolder = storage->root() + "/" + QString::fromStdString(identity.storageKey());
  EXPECT_EQ(identity.storageKey(), "4b1e800da9a1a3ed3a55f6861e6f5a1897178b66b02aa845b9d3bc9229ac277e");
  struct stat status;
  ASSERT_EQ(::stat(QFile::encodeName(backupFolder).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  const QStringList entries = QDir(backupFolder).entryList(QDir::Files);
  EXPECT_TRUE(entries.contains("notes.vaskmere"));
  EXPECT_TRUE(entries.contains("metadata.json"));
  const auto metadata = LibraryBackupMetadata::decode(readWholeFile(backupFolder + "/metadata.json").toStdString());
  EXPECT_EQ(metadata.digest, sha256sum(backupFolder + "/notes.vaskmere"));
  EXPECT_EQ(metadata.identity, identity);
  EXPECT_EQ(metadata.fingerprint, LibraryRecoveryValidator::fingerprint(QUrl::fromLocalFile(live)));

  const auto accepted = awaitBlocking(storage->accepted(identity));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->metadata, metadata);
  EXPECT_EQ(accepted->validation.noteCount, 12);

  // A damaged live library is diagnosed, the backup stays accepted, and the next run fails with the
  // live library's diagnosis.
  {
    testing::LibraryConnection connection(live);
    connection.exec("UPDATE notes SET id = 'bad' WHERE id = '" + testing::storedNoteID(3) + "'");
  }
  try {
    LibraryRecoveryValidator::validate(QUrl::fromLocalFile(live));
    ADD_FAILURE() << "a note id 'bad' validated";
  } catch (const LibraryValidationFailure& failure) {
    EXPECT_EQ(failure.diagnosis(), D::corruption(LibraryCorruption::noteIdentity));
  }
  EXPECT_TRUE(awaitBlocking(storage->accepted(identity)).has_value());
  scheduler.markChanged();
  clock.advance(120s);
  runUntilIdle();
  EXPECT_EQ(captures, 2);
  EXPECT_EQ(D::classify(scheduler.lastError()), D::corruption(LibraryCorruption::noteIdentity));
  EXPECT_TRUE(awaitBlocking(storage->accepted(identity)).has_value());

  // One changed byte in the backup.
  {
    QFile copy(backupFolder + "/notes.vaskmere");
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    copy.seek(copy.size() / 2);
    char byte;
    copy.getChar(&byte);
    copy.seek(copy.size() / 2);
    copy.putChar(static_cast<char>(byte ^ 0x10));
  }
  try {
    awaitBlocking(storage->accepted(identity));
    ADD_FAILURE() << "a changed backup was accepted";
  } catch (const LibraryBackupFailure& failure) {
    EXPECT_EQ(failure.kind(), LibraryBackupFailure::Kind::changedCandidate);
  }
}

}  // namespace
}  // namespace pallimer
