// A library that lost commits its backup holds: the lineage of two histories, the check that
// refuses such a library, and captures that keep such a backup beside the new one. The library
// goes back by taking the place of an earlier copy of itself, the state a file cut short opens at.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_lineage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;

TEST(LibraryLineageTest, TheLibraryHoldsTheBackupsHeadWentBackOrDiverged) {
  using History = std::vector<std::string>;
  struct Case {
    const char* name;
    History library;
    History backup;
    LibraryLineage lineage;
  };
  const Case cases[] = {
      {"same head", {"c", "b", "a"}, {"c", "b", "a"}, LibraryLineage::current},
      {"library moved on", {"d", "c", "b", "a"}, {"c", "b", "a"}, LibraryLineage::current},
      {"backup without commits", {"a"}, {}, LibraryLineage::current},
      {"library at an older commit", {"b", "a"}, {"c", "b", "a"}, LibraryLineage::wentBack},
      {"library without commits", {}, {"a"}, LibraryLineage::wentBack},
      {"library went back and on", {"x", "b", "a"}, {"c", "b", "a"}, LibraryLineage::diverged},
      {"unrelated histories", {"y"}, {"z"}, LibraryLineage::diverged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(libraryLineage(c.library, c.backup), c.lineage);
  }
}

using testing::stillCurrent;

// A committed library, an earlier copy of it, and its backup storage ".recovery".
class WentBackTest : public ::testing::Test {
 protected:
  WentBackTest() {
    platform::testing::coreApplication();
    live = folder.path() + "/notes.vaskmere";
    earlier = folder.path() + "/earlier.vaskmere";
    testing::writeVersion2Library(live, 3);
    testing::onlineBackup(live, earlier);
    commit(4, "Fourth note");
  }

  void commit(int note, const std::string& message) {
    testing::LibraryConnection connection(live);
    connection.exec(testing::noteRow(note));
    connection.commit(message);
  }
  // The library as the copy taken before the fourth note: what opening a file cut short gives.
  void goBack() {
    ASSERT_TRUE(QFile::remove(live));
    ASSERT_TRUE(QFile::copy(earlier, live));
  }
  LibraryBackupCopy capture() {
    LibraryBackupStorage::Snapshot snapshot = [this](QUrl destination) -> QCoro::Task<LibrarySnapshot> {
      testing::onlineBackup(live, destination.toLocalFile());
      co_return LibrarySnapshot{QUrl::fromLocalFile(live), LibraryRecoveryValidator::fingerprint(destination)};
    };
    return awaitBlocking(storage.capture(source, fromSecondsSinceRecordEpoch(100.5), snapshot, stillCurrent));
  }
  QStringList keptFolders() const {
    return QDir(root).entryList({QString::fromStdString(identity.storageKey()) + ".kept.*"}, QDir::Dirs | QDir::Hidden);
  }

  QTemporaryDir folder;
  QString live;
  QString earlier;
  QString root = folder.path() + "/.recovery";
  LibraryBackupIdentity identity{"local:notes.vaskmere", "notes.vaskmere", std::nullopt};
  LibraryBackupSource source{identity, QUrl::fromLocalFile(folder.path() + "/notes.vaskmere")};
  LibraryBackupStorage storage{root};
};

enum class After { movedOn, wentBack, wentBackAndOn };
struct AfterCase {
  const char* name;
  After after;
  bool refused;  // the library is refused as damaged
  bool kept;     // a capture keeps the backup beside the new one
};
class WentBackRoads : public WentBackTest, public ::testing::WithParamInterface<AfterCase> {};

TEST_P(WentBackRoads, ALibraryThatLostCommitsIsRefusedAndItsBackupNeverReplaced) {
  const LibraryBackupCopy first = capture();
  const std::string firstNotes = testing::noteIDs(first.databaseURL.toLocalFile());
  switch (GetParam().after) {
    case After::movedOn: commit(5, "Fifth note"); break;
    case After::wentBack: goBack(); break;
    case After::wentBackAndOn:
      goBack();
      commit(5, "After the cut");
      break;
  }

  std::exception_ptr refusal;
  try {
    awaitBlocking(refuseLibraryThatWentBack(storage, source));
  } catch (...) {
    refusal = std::current_exception();
  }
  EXPECT_EQ(static_cast<bool>(refusal), GetParam().refused);
  if (refusal) {
    try {
      std::rethrow_exception(refusal);
    } catch (const LibraryValidationFailure& failure) {
      EXPECT_EQ(failure.diagnosis(), LibraryFailureDiagnosis::corruption(LibraryCorruption::storage));
    }
  }
  // The check reads only: the backup is the one captured first.
  EXPECT_EQ(awaitBlocking(storage.accepted(identity))->metadata, first.metadata);

  const LibraryBackupCopy second = capture();
  EXPECT_EQ(awaitBlocking(storage.accepted(identity))->metadata, second.metadata);
  const QStringList kept = keptFolders();
  ASSERT_EQ(kept.size(), GetParam().kept ? 1 : 0);
  awaitBlocking(storage.cleanupInterruptedCandidates());
  EXPECT_EQ(keptFolders(), kept);
  if (GetParam().kept) {
    const QString keptCopy = root + "/" + kept.front() + "/notes.vaskmere";
    EXPECT_EQ(LibraryBackupStorage::digest(keptCopy), first.metadata.digest);
    EXPECT_EQ(testing::noteIDs(keptCopy), firstNotes);
  }
}

INSTANTIATE_TEST_SUITE_P(, WentBackRoads,
                         ::testing::Values(AfterCase{"movedOn", After::movedOn, false, false},
                                           AfterCase{"wentBack", After::wentBack, true, true},
                                           AfterCase{"wentBackAndOn", After::wentBackAndOn, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every start asks this of the open library: while the library holds the head the backup's record
// names, the backup's copy is never read, so a start costs no read of the whole backup.
TEST_F(WentBackTest, TheBackupsCopyIsReadOnlyOnceTheLibraryLacksItsHead) {
  capture();
  const QString copy = root + "/" + QString::fromStdString(identity.storageKey()) + "/notes.vaskmere";
  ASSERT_TRUE(QFile::rename(copy, copy + ".away"));
  EXPECT_EQ(storage.lineage(source), LibraryLineage::current);
  commit(5, "Fifth note");
  EXPECT_EQ(storage.lineage(source), LibraryLineage::current);

  goBack();
  EXPECT_ANY_THROW(storage.lineage(source));
  ASSERT_TRUE(QFile::rename(copy + ".away", copy));
  EXPECT_EQ(storage.lineage(source), LibraryLineage::wentBack);
}

TEST_F(WentBackTest, ALibraryWithoutABackupOrWithAnUnreadableOneIsNotRefused) {
  goBack();
  awaitBlocking(refuseLibraryThatWentBack(storage, source));
  capture();
  commit(5, "Fifth note");
  capture();
  goBack();
  QFile record(root + "/" + QString::fromStdString(identity.storageKey()) + "/metadata.json");
  ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
  record.write("{}");
  record.close();
  awaitBlocking(refuseLibraryThatWentBack(storage, source));
}

}  // namespace
}  // namespace pallimer
