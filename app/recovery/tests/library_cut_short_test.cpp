// A library file cut short between two runs of the application: it opens at an earlier commit of
// itself, valid in every row. Through the store's own start-up, backups and recovery, on real
// files: the library whose head is an older commit of its backup's is handed to recovery and
// neither file is written; one that took a commit after the cut opens, and its backup, which holds
// the lost commits, stays beside the next capture and is offered when the published one cannot be;
// one cut back to before its notes schema is offered its backup too.
#include <QFile>
#include <QFileInfo>

#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_lineage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/library_backup/tests/library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "recovery_fixture.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using testing::settle;
using testing::zeroBytes;

struct CutCase {
  const char* name;
  bool commitAfterCut;
};

class CutShortStore : public testing::RecoveryFixture {
 protected:
  // A store started as the notes window starts it, with the store's own backups.
  std::unique_ptr<NoteStore> startStore() {
    NoteStoreEnvironment environment = harness.environment(noteDatabaseWorkerOpener());
    environment.now = [this] { return wall; };
    environment.backups = std::make_shared<NoteStoreLibraryBackups>();
    auto store = std::make_unique<NoteStore>(std::move(environment), std::nullopt, false);
    const std::optional<QUrl> requested = liveURL;
    const std::optional<QUrl> root;
    awaitBlocking(store->restoreCurrentLocalDatabase(requested, false, root));
    settle();
    return store;
  }
  std::string liveDigest() const { return LibraryBackupStorage::digest(live); }

  // A store's library with two notes in it and backed up, the store gone; the backed-up note ids.
  std::string backedUpLibrary(qint64* beforeSecond = nullptr) {
    const std::string ids = [&] {
      auto store = startStore();
      EXPECT_TRUE(store->isDatabaseReady());
      addNote(*store, "first");
      awaitBlocking(store->checkpoint("First"));
      if (beforeSecond) *beforeSecond = QFileInfo(live).size();
      addNote(*store, "second");
      awaitBlocking(store->checkpoint("Second"));
      const std::string backedUp = testing::noteIDs(live);
      advance(121);
      waitFor([&] { return backedUpNoteIDs() == backedUp; });
      return backedUp;
    }();
    settle();
    return ids;
  }
};

class LibraryCutShort : public CutShortStore, public ::testing::WithParamInterface<CutCase> {};

TEST_P(LibraryCutShort, TheBackupOfTheLostCommitsIsNeverReplacedAndOfferedWhenTheLibraryWentBack) {
  qint64 beforeSecond = 0;
  const std::string backedUp = backedUpLibrary(&beforeSecond);
  const std::string backupFingerprint = acceptedFingerprint();
  const qint64 full = QFileInfo(live).size();
  ASSERT_TRUE(QFile::resize(live, beforeSecond + (full - beforeSecond) / 2));
  ASSERT_EQ(libraryLineage(LibraryRecoveryValidator::history(liveURL), acceptedBackup()->validation.commitHashes),
            LibraryLineage::wentBack);
  if (GetParam().commitAfterCut) {
    testing::LibraryConnection connection(live);
    connection.exec(testing::noteRow(9));
    connection.commit("After the cut");
  }
  const std::string cut = liveDigest();

  auto store = startStore();
  if (!GetParam().commitAfterCut) {
    ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis, LibraryFailureDiagnosis::corruption(LibraryCorruption::storage));
    EXPECT_FALSE(store->isDatabaseReady());
    // Quitting writes nothing either.
    bool flushed = false;
    store->flushForTermination("Edits on quit", false, [&](bool) { flushed = true; });
    waitFor([&] { return flushed; });
    advance(121);
    EXPECT_EQ(liveDigest(), cut);
    EXPECT_EQ(acceptedFingerprint(), backupFingerprint);

    // The next start offers the backup, and restoring it brings the lost commits back.
    store.reset();
    settle();
    store = startStore();
    ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
    awaitBlocking(store->refreshLibraryDiagnosis());
    EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis, LibraryFailureDiagnosis::corruption(LibraryCorruption::storage));
    const LibraryRestoreProposal proposal = awaitBlocking(store->prepareLocalLibraryRestore());
    EXPECT_EQ(proposal.backup.metadata.fingerprint, backupFingerprint);
    awaitBlocking(store->restoreLocalLibrary(LibraryRestoreConsent{proposal}, nullptr, nullptr));
    EXPECT_EQ(testing::noteIDs(live), backedUp);
    EXPECT_EQ(noteTexts(*store), "second;first;");
    return;
  }

  // Each holds commits the other lacks: the library opens, and the backup stays beside the next.
  ASSERT_TRUE(store->isDatabaseReady());
  EXPECT_FALSE(store->recovery().libraryRecoveryIssue().has_value());
  addNote(*store, "third");
  advance(121);
  waitFor([&] { return acceptedFingerprint() != backupFingerprint; });
  QStringList kept = backupEntries().filter(".kept.");
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(testing::noteIDs(libraryFolder + "/.recovery/" + kept.front() + "/notes.vaskmere"), backedUp);
  EXPECT_EQ(backedUpNoteIDs(), testing::noteIDs(live));

  // Later both the library and its published backup are damaged: recovery offers the kept backup,
  // and restoring it brings the lost commits back.
  store.reset();
  settle();
  zeroBytes(live);
  zeroBytes(acceptedBackup()->databaseURL.toLocalFile());
  store = startStore();
  ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
  const LibraryRestoreProposal proposal = awaitBlocking(store->prepareLocalLibraryRestore());
  EXPECT_EQ(proposal.backup.metadata.fingerprint, backupFingerprint);
  awaitBlocking(store->restoreLocalLibrary(LibraryRestoreConsent{proposal}, nullptr, nullptr));
  EXPECT_EQ(testing::noteIDs(live), backedUp);
  EXPECT_EQ(noteTexts(*store), "second;first;");
}

INSTANTIATE_TEST_SUITE_P(, LibraryCutShort,
                         ::testing::Values(CutCase{"NoCommitAfterTheCut", false}, CutCase{"ACommitAfterTheCut", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cut back to its first commit, before the notes schema was made, the file is no notes library at
// all; its backup still knows the commits it lost, and recovery offers it.
TEST_F(CutShortStore, ALibraryCutBackToBeforeItsSchemaIsOfferedItsBackup) {
  const std::string backedUp = backedUpLibrary();
  const std::string backupFingerprint = acceptedFingerprint();
  const QByteArray whole = [&] {
    QFile file(live);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }();
  // The shortest cut that still holds a commit ends with the first one.
  qint64 firstCommit = 0;
  for (qint64 length = 1; length <= whole.size() && firstCommit == 0; ++length) {
    QFile file(live);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(whole.left(length)), length);
    file.close();
    try {
      if (!LibraryRecoveryValidator::history(liveURL).empty()) firstCommit = length;
    } catch (const LibraryValidationFailure&) {
    }
  }
  ASSERT_GT(firstCommit, 0);
  try {
    LibraryRecoveryValidator::validate(liveURL);
    FAIL() << "a library without its schema validated";
  } catch (const LibraryValidationFailure& failure) {
    ASSERT_EQ(failure.diagnosis(), LibraryFailureDiagnosis::unknown());
  }
  const std::string cut = liveDigest();

  auto store = startStore();
  ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
  awaitBlocking(store->refreshLibraryDiagnosis());
  ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
  EXPECT_EQ(store->recovery().libraryRecoveryIssue()->diagnosis, LibraryFailureDiagnosis::corruption(LibraryCorruption::storage));
  EXPECT_EQ(liveDigest(), cut);
  const LibraryRestoreProposal proposal = awaitBlocking(store->prepareLocalLibraryRestore());
  EXPECT_EQ(proposal.backup.metadata.fingerprint, backupFingerprint);
  awaitBlocking(store->restoreLocalLibrary(LibraryRestoreConsent{proposal}, nullptr, nullptr));
  EXPECT_EQ(testing::noteIDs(live), backedUp);
  EXPECT_EQ(noteTexts(*store), "second;first;");
}

}  // namespace
}  // namespace pallimer
